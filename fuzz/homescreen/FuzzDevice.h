// A device folder for the home-screen targets, made once per process: a few
// installed apps, the iOS version, the device made current. The input is then
// written into it as files and read back by the system's own code.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/sim/Environment.h>
#include <plat/ui/Screen.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzdevice {

inline const char* const kApps[] = {"com.apple.mobilecal", "com.apple.camera", "com.apple.mobiletimer",
                                    "com.apple.weather",   "com.apple.Maps",   "com.apple.Music"};

inline void writeFile(const std::filesystem::path& p, const void* bytes, size_t size) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(static_cast<const char*>(bytes), std::streamsize(size));
}
inline void writeText(const std::filesystem::path& p, const std::string& text) {
    writeFile(p, text.data(), text.size());
}

// Made on first use, removed when the process ends.
inline const std::filesystem::path& root() {
    static const std::filesystem::path r = [] {
        auto dir = std::filesystem::temp_directory_path() / ("mv-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / ".simulator");
        writeText(dir / "System/Library/CoreServices/SystemVersion.plist",
                  "<plist version=\"1.0\"><dict><key>ProductVersion</key><string>16.0</string></dict></plist>");
        for (const char* id : kApps)
            writeText(dir / "Applications" / (std::string(id) + ".app") / "Info.plist",
                      std::string("<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>") + id +
                          "</string><key>CFBundleDisplayName</key><string>" + id + "</string></dict></plist>");
        plat::sim::Environment env;
        env.deviceRoot = dir.string();
        env.processName = "SpringBoard";
        env.fixedDate = 1766000000;  // a fixed day, so a run repeats exactly
        if (!plat::sim::configure(env)) std::abort();
        plat::ui::configureMainScreen(plat::sim::DeviceSettings{});
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("mv-fuzz-" + std::to_string(::getpid())), ec);
        });
        return dir;
    }();
    return r;
}

// The input cut into files: records of [kind][length, 2 bytes little-endian][bytes],
// the last one taking what is left when its length runs past the end.
struct Piece {
    uint8_t kind;
    std::vector<uint8_t> bytes;
};
inline std::vector<Piece> pieces(const uint8_t* data, size_t size) {
    std::vector<Piece> out;
    size_t at = 0;
    while (at + 3 <= size) {
        uint8_t kind = data[at];
        size_t length = data[at + 1] | size_t(data[at + 2]) << 8;
        at += 3;
        length = std::min(length, size - at);
        out.push_back({kind, std::vector<uint8_t>(data + at, data + at + length)});
        at += length;
    }
    return out;
}

}  // namespace fuzzdevice
