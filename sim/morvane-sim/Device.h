// Device folders: making them, installing the deliverables, sample content.
#pragma once

#include <plat/Result.h>
#include <plat/plist/Value.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace simcli {

// The screen of every device `create` makes: points, and pixels per point.
inline constexpr int kSampleScreenWidth = 390, kSampleScreenHeight = 844;
inline constexpr int kSampleScreenScale = 3;

struct CreateOptions {
    std::filesystem::path root;
    std::filesystem::path libDir;  // where the built Morvane.dylib is
    std::string iosVersion = "16.0";
    bool sample = false;
    bool force = false;
    // The engine and the settings bundle installed; a device the theme tools only
    // read (their sample) goes without.
    bool deliverables = true;
};

// Makes `root` the device of this process: what follows reads and writes through its file system.
plat::Result<void> useDevice(const std::filesystem::path& root);

// Nothing when `root` is a device; otherwise the one-line reason.
std::optional<std::string> checkDevice(const std::filesystem::path& root);
bool createDevice(const CreateOptions& options, std::string& error);
bool installDeliverables(const std::filesystem::path& root, const std::filesystem::path& libDir, std::string& error);
bool addSample(const std::filesystem::path& root, std::string& error);
// The iOS version the device's SystemVersion.plist gives; empty when it gives none.
std::string deviceVersion(const std::filesystem::path& root);
// Nothing when the device has a dark appearance (iOS 13.0 and later, by the
// engine's own version test); otherwise the one-line reason, naming it `shown`.
std::optional<std::string> darkRefused(const std::filesystem::path& root, const std::string& shown);
// Nothing when `version` is an iOS version a device can be made with (11.0 and
// later, digits and dots); otherwise the one-line reason.
std::optional<std::string> checkIosVersion(const std::string& version);

bool setDeviceSettings(const std::filesystem::path& root, const std::map<std::string, plat::plist::Value>& changes,
                       std::string& error);

}  // namespace simcli
