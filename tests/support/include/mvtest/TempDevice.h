// A throwaway device for a test or a benchmark: a fresh folder made the current
// device of the process (the environment before it is restored when it goes),
// with an autorelease pool for the objects made meanwhile.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/sim/Environment.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

struct TempDevice {
    std::filesystem::path root;

    TempDevice() {
        std::random_device rd;
        root = std::filesystem::temp_directory_path() / ("mvdev-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root / "var/mobile/Library/Preferences");
        previous_ = plat::sim::current();
        plat::sim::Environment env = previous_;
        env.deviceRoot = root.string();
        // A folder just made that cannot be the device leaves nothing to test.
        if (auto configured = plat::sim::configure(env); !configured) {
            std::fprintf(stderr, "TempDevice: %s\n", configured.error().c_str());
            std::abort();
        }
        pool_ = objc_autoreleasePoolPush();
    }
    ~TempDevice() {
        objc_autoreleasePoolPop(pool_);
        (void)plat::sim::configure(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    // The host path of a device path.
    std::string host(const std::string& devicePath) const { return root.string() + devicePath; }

    void write(const std::string& devicePath, const std::string& content) const {
        writeBytes(devicePath, std::vector<uint8_t>(content.begin(), content.end()));
    }
    void writeBytes(const std::string& devicePath, const std::vector<uint8_t>& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(host(devicePath)).parent_path());
        std::ofstream(host(devicePath), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void remove(const std::string& devicePath) const { std::filesystem::remove(host(devicePath)); }

    // The device's iOS version (SystemVersion.plist).
    void setSystemVersion(const std::string& version) const {
        auto d = NSMutableDictionary::dictionary();
        d->setObject(NSString::string(version), "ProductVersion");
        std::filesystem::create_directories(host("/System/Library/CoreServices"));
        d->writeToFile(ns::str("/System/Library/CoreServices/SystemVersion.plist"), true);
    }

    // Fixes the device's clock at `secondsSince1970`, or gives it back to the host.
    void setDate(std::optional<double> secondsSince1970) const {
        plat::sim::Environment env = plat::sim::current();
        env.fixedDate = secondsSince1970;
        (void)plat::sim::configure(env);
    }

private:
    plat::sim::Environment previous_;
    void* pool_ = nullptr;
};
