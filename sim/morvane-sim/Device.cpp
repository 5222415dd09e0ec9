#include "Device.h"

#include <sim/sample/samplegen.h>
#include <plat/plist/codec.hpp>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli {

namespace {

bool writeText(const fs::path& p, const std::string& text) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    std::ofstream f(p, std::ios::binary);
    return bool(f << text);
}

bool writePlist(const fs::path& p, const Value& v) { return writeText(p, plat::plist::toXML(v)); }

plat::plist::Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    plat::plist::Dictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return d;
}

plat::plist::Array strings(const std::vector<std::string>& items) {
    plat::plist::Array a;
    for (auto& s : items) a.emplace_back(s);
    return a;
}

// The sample home screen: one page with a folder, and a dock.
const std::vector<std::string> kPage = {"com.apple.mobilecal",   "com.apple.mobileslideshow", "com.apple.camera",
                                        "com.apple.Maps",        "com.apple.weather",         "com.apple.mobiletimer",
                                        "com.apple.mobilenotes", "com.apple.reminders",       "com.apple.Music",
                                        "com.apple.podcasts",    "com.apple.AppStore",        "com.apple.Health",
                                        "com.quarry.tidepool",   "net.lanterns.nightjar"};
const std::vector<std::string> kFolder = {"com.apple.calculator", "com.apple.Preferences"};
const std::vector<std::string> kDock = {"com.apple.mobilephone", "com.apple.mobilesafari", "com.apple.MobileSMS",
                                        "com.apple.mobilemail"};

// Themed by Neon (first root): GIFs with dark variants, and still PNGs.
const std::vector<std::string> kNeonGifs = {"com.apple.mobilecal",   "com.apple.camera",      "com.apple.weather",
                                            "com.apple.Music",       "com.apple.mobilephone", "com.apple.MobileSMS",
                                            "com.apple.mobiletimer", "com.apple.Maps",        "com.apple.calculator"};
const std::vector<std::string> kNeonPngs = {"com.apple.AppStore", "com.apple.mobilenotes"};
// Themed by Aurora (second root): plain GIFs only.
const std::vector<std::string> kAuroraGifs = {"com.apple.mobileslideshow", "com.apple.reminders", "com.apple.podcasts",
                                              "com.apple.mobilesafari",    "com.apple.Health",    "com.apple.weather"};

}  // namespace

std::optional<std::string> checkDevice(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return "no such device: " + root.string();
    if (!fs::is_directory(root, ec) || !fs::exists(root / ".simulator/device.plist", ec))
        return "not a device (no .simulator/device.plist): " + root.string();
    return std::nullopt;
}

bool installDeliverables(const fs::path& root, const fs::path& libDir, std::string& error) {
    std::error_code ec;
    fs::path dylibs = root / "Library/MobileSubstrate/DynamicLibraries";
    fs::create_directories(dylibs, ec);
    fs::path engine = libDir / "Morvane.dylib";
    if (!fs::exists(engine, ec)) {
        error = "the engine is not built: " + engine.string();
        return false;
    }
    fs::copy_file(engine, dylibs / "Morvane.dylib", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot install the engine: " + ec.message();
        return false;
    }
    writePlist(dylibs / "Morvane.plist",
               Value(dict({{"Filter", Value(dict({{"Bundles", Value(strings({"com.apple.springboard"}))}}))}})));
    return true;
}

bool createDevice(const CreateOptions& o, std::string& error) {
    std::error_code ec;
    if (fs::exists(o.root / ".simulator/device.plist", ec) && !o.force) {
        error = "a device already exists there (use --force to make it anew): " + o.root.string();
        return false;
    }
    if (fs::exists(o.root, ec) && !fs::is_directory(o.root, ec)) {
        error = "not a folder: " + o.root.string();
        return false;
    }
    if (o.force) {
        for (const char* sub : {"Applications", "System", "Library", "var", ".simulator"})
            fs::remove_all(o.root / sub, ec);
    }
    for (const char* sub : {"Applications", "System/Library/CoreServices", "var/mobile/Library/SpringBoard",
                            "var/mobile/Library/Preferences", "var/mobile/Library/Morvane",
                            "var/mobile/Library/Brisken", "Library/MobileSubstrate/DynamicLibraries",
                            "Library/PreferenceBundles", "Library/PreferenceLoader/Preferences", ".simulator"}) {
        fs::create_directories(o.root / sub, ec);
        if (ec) {
            error = "cannot create " + (o.root / sub).string() + ": " + ec.message();
            return false;
        }
    }
    writePlist(o.root / "System/Library/CoreServices/SystemVersion.plist",
               Value(dict({{"ProductName", "iPhone OS"}, {"ProductVersion", Value(o.iosVersion)}})));
    writePlist(o.root / ".simulator/device.plist", Value(dict({{"locale", "en_US"},
                                                               {"timeZone", "UTC"},
                                                               {"refreshRate", 60},
                                                               {"screenWidth", 390},
                                                               {"screenHeight", 844},
                                                               {"screenScale", 3}})));
    if (!installDeliverables(o.root, o.libDir, error)) return false;
    writePlist(o.root / "var/mobile/Library/SpringBoard/IconState.plist",
               Value(dict({{"iconLists", Value(plat::plist::Array{})}, {"buttonBar", Value(plat::plist::Array{})}})));
    if (o.sample && !addSample(o.root, error)) return false;
    return true;
}

bool addSample(const fs::path& root, std::string& error) {
    namespace S = sim::sample;
    std::map<std::string, std::string> names;
    for (auto& app : S::sampleApps()) {
        names[app.bundleId] = app.displayName;
        std::string folder = app.displayName;
        for (char& c : folder)
            if (c == ' ') c = '-';
        fs::path bundle = root / "Applications" / (folder + ".app");
        writePlist(bundle / "Info.plist", Value(dict({{"CFBundleIdentifier", Value(app.bundleId)},
                                                      {"CFBundleDisplayName", Value(app.displayName)},
                                                      {"CFBundleIconFile", "AppIcon.png"}})));
        if (!S::writeAppIconPNG(app.bundleId, (bundle / "AppIcon.png").string(), 180)) {
            error = "cannot write the icon of " + app.bundleId;
            return false;
        }
    }
    fs::path sb = root / "var/mobile/Library/SpringBoard";
    S::writeWallpaperPNG((sb / "HomeBackground.png").string(), 1170, 2532, false);
    S::writeWallpaperPNG((sb / "HomeBackgroundDark.png").string(), 1170, 2532, true);

    plat::plist::Array page = strings(kPage);
    page.insert(page.begin() + 12, Value(dict({{"displayName", "Utilities"},
                                               {"listType", "folder"},
                                               {"iconLists", Value(plat::plist::Array{Value(strings(kFolder))})}})));
    writePlist(
        sb / "IconState.plist",
        Value(dict({{"iconLists", Value(plat::plist::Array{Value(page)})}, {"buttonBar", Value(strings(kDock))}})));

    // Neon, under the first root: plain and dark GIFs, still PNGs, and a calendar layout.
    fs::path neon = root / "var/mobile/Library/Morvane/Neon.theme";
    for (auto& id : kNeonGifs) {
        if (!S::writeThemeGIF("neon", id, false, (neon / "Icons" / (id + ".gif")).string()) ||
            !S::writeThemeGIF("neon", id, true, (neon / "Icons" / (id + "-dark.gif")).string())) {
            error = "cannot write the theme icon of " + id;
            return false;
        }
    }
    for (auto& id : kNeonPngs) {
        S::writeThemeStillPNG("neon", id, false, (neon / "Icons" / (id + ".png")).string());
        S::writeThemeStillPNG("neon", id, true, (neon / "Icons" / (id + "-dark.png")).string());
    }
    S::writeThemePreviewPNG("neon", (neon / "Preview.png").string());
    writePlist(neon / "Info.plist", Value(dict({{"displayName", "Neon"},
                                                {"icon", "Preview.png"},
                                                {"dateX", "0"},
                                                {"dateY", "height/5.5"},
                                                {"dateFontSize", "10"},
                                                {"dateColor", "#FF4FD8"},
                                                {"dayX", "0"},
                                                {"dayY", "height/3.3"},
                                                {"dayFontSize", "width/2.4"},
                                                {"dayColor", "E8FBFF"}})));

    // Aurora, under the second root: plain GIFs only.
    fs::path aurora = root / "var/mobile/Library/Brisken/Aurora.theme";
    for (auto& id : kAuroraGifs) S::writeThemeGIF("aurora", id, false, (aurora / "Icons" / (id + ".gif")).string());
    S::writeThemePreviewPNG("aurora", (aurora / "Preview.png").string());
    writePlist(aurora / "Info.plist", Value(dict({{"displayName", "Aurora"}, {"icon", "Preview.png"}})));

    // Settings as the settings pages would have written them: both themes enabled,
    // Neon consulted first (it stands last in the stored list), every app checked
    // but one, which keeps its own icon.
    plat::plist::Dictionary neonChoices, auroraChoices;
    for (auto& id : kNeonGifs) neonChoices.set(id, 3);
    for (auto& id : kNeonPngs) neonChoices.set(id, 3);
    for (auto& id : kAuroraGifs) auroraChoices.set(id, 3);
    auroraChoices.set("com.apple.Health", 0);
    writePlist(root / "var/mobile/Library/Preferences/com.quellix.morvane.plist",
               Value(dict({{"enabledThemes", Value(strings({"Aurora.theme", "Neon.theme"}))},
                           {"disabledThemes", Value(plat::plist::Array{})},
                           {"morvaneEnabled", true},
                           {"darkModeEnabled", true},
                           {"Neon.theme", Value(neonChoices)},
                           {"Aurora.theme", Value(auroraChoices)}})));
    return true;
}

bool setDeviceSettings(const fs::path& root, const std::map<std::string, Value>& changes, std::string& error) {
    fs::path file = root / ".simulator/device.plist";
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto parsed = plat::plist::parse(std::span<const uint8_t>(bytes));
    plat::plist::Dictionary d;
    if (parsed && parsed->isDictionary()) d = *parsed->getIf<plat::plist::Dictionary>();
    for (auto& [k, v] : changes) d.set(k, v);
    if (!writePlist(file, Value(d))) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace simcli
