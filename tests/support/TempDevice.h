// A throwaway device folder for a test, made the current device.
#pragma once

#include <Foundation/Foundation.h>
#include <platform/device.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// Creates a uniquely named folder, makes it the device root and opens an autorelease pool for the
// test's objects. Destruction goes in reverse: the pool is drained while the root is still set and
// its files exist, then the root is cleared and the folder deleted. Devices must therefore end in
// the reverse order of their making, on the same thread.
struct TempDevice {
    std::filesystem::path root;
    void* pool = nullptr;
    TempDevice() {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("mvdev-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root / "var/mobile/Library/Preferences");
        plat::device::setRoot(root.string());
        pool = objc_autoreleasePoolPush();
    }
    ~TempDevice() {
        objc_autoreleasePoolPop(pool);
        plat::device::clearRoot();
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Plain joining, so the device path must begin with a slash; the path operator / would drop
    // the root before an absolute path.
    std::string host(const std::string& devicePath) const { return root.string() + devicePath; }
    void write(const std::string& devicePath, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(host(devicePath)).parent_path());
        std::ofstream(host(devicePath), std::ios::binary) << content;
    }
};
