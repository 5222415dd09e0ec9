// The temporary device with theme folders and a settings file, for the engine's tests.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/render/Bitmap.h>

#include <morvane/Shared.h>
#include <morvane/engine/Snapshot.h>
#include <mvtest/TempDevice.h>
#include <plat/gif/GifWriter.h>

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace morvane::testing {

// What a test stores under one theme for one app: a number, or some other value.
using Choice = std::variant<long long, std::string>;

// What EngineDevice::settings writes. The defaults are the master switch on and dark off, so a
// test names only what it changes.
struct Settings {
    std::vector<std::string> enabledThemes;
    bool master = true;
    bool dark = false;
    std::map<std::string, std::map<std::string, Choice>> choices;  // theme -> bundle id -> choice
};

// Frames are 2 by 2, so 16 bytes of RGBA. Frame i is filled with 60 * i + 40, which makes the
// default two differ: 40, then 100.
inline std::vector<uint8_t> tinyGif(int frames = 2) {
    std::vector<plat::gif::RGBAFrame> list;
    for (int i = 0; i < frames; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = 2;
        f.rgba.assign(16, static_cast<uint8_t>(60 * i + 40));
        // Sets bytes 3, 7, 11 and 15, the alpha of the four pixels, to opaque.
        for (size_t a = 3; a < f.rgba.size(); a += 4) f.rgba[a] = 255;
        list.push_back(std::move(f));
    }
    return plat::gif::encodeGif(list).value();
}

struct EngineDevice : TempDevice {
    // The default is a system on which dark files can apply; a test that needs another version
    // sets it before taking a snapshot.
    EngineDevice() { setSystemVersion("13.0"); }

    // "/var/mobile/Library/<Morvane|Brisken>/<theme>/Icons/<file>"
    static std::string icon(const char* root, const std::string& theme, const std::string& file) {
        // The theme's name follows the root directly, so the root must end in a slash.
        return std::string(root) + theme + "/Icons/" + file;
    }
    // Returns the path as the device sees it, not the host's, so it can be compared with what a
    // view reports.
    std::string gif(const std::string& theme, const std::string& file, const char* r = kThemeRootFirst) const {
        std::string path = icon(r, theme, file);
        writeBytes(path, tinyGif());
        return path;
    }
    std::string png(const std::string& theme, const std::string& file, const char* r = kThemeRootFirst) const {
        std::string path = icon(r, theme, file);
        // savePNG gets a host path, so the theme's Icons folder is created first.
        std::filesystem::create_directories(std::filesystem::path(host(path)).parent_path());
        plat::render::Bitmap::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF2040A0u))->savePNG(host(path));
        return path;
    }

    // Writes the settings file and, as a fresh load would, takes the snapshot from it.
    void settings(const Settings& s, bool takeSnapshot = true) const {
        auto d = NSMutableDictionary::dictionary();
        auto themes = NSMutableArray::array();
        for (auto& t : s.enabledThemes) themes->addObject(NSString::string(t));
        d->setObject(themes, kEnabledThemesKey);
        d->setObject(NSNumber::numberWithBool(s.master), kMorvaneEnabledKey);
        d->setObject(NSNumber::numberWithBool(s.dark), kDarkModeEnabledKey);
        for (auto& [theme, apps] : s.choices) {
            auto perTheme = NSMutableDictionary::dictionary();
            for (auto& [bundle, choice] : apps) {
                // The variant's type is kept in the file, so a test can store a string where a
                // number is expected.
                if (auto* n = std::get_if<long long>(&choice))
                    perTheme->setObject(NSNumber::numberWithInteger(*n), bundle);
                else perTheme->setObject(NSString::string(std::get<std::string>(choice)), bundle);
            }
            // Themes are top-level keys beside the fixed ones, so a theme named like one of those
            // would replace it.
            d->setObject(perTheme, theme);
        }
        d->writeToFile(ns::str(kSettingsPath), true);
        // Comes after the write, since the snapshot is read from the file. With false the engine
        // keeps its earlier snapshot.
        if (takeSnapshot) engine::takeSnapshot();
    }
};

}  // namespace morvane::testing
