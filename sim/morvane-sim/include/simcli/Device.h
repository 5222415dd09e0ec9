// Device folders: making them, installing the deliverables, sample content.
#pragma once

#include <plat/Result.h>
#include <plat/plist/Value.h>
#include <plat/sim/DeviceSettings.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace simcli {

// Pixels per point of the screen every device `create` makes (its settings' default).
inline constexpr int kSampleScreenScale = plat::sim::device_settings::kDefaultScreenScale;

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

// Succeeds when `root` is a device; otherwise fails with the one-line reason.
plat::Result<void> checkDevice(const std::filesystem::path& root);
// A folder holding the device's own settings, as every device `create` makes.
bool isDevice(const std::filesystem::path& root);
// "not a device (...): ROOT", for a folder without the device's own settings.
std::string notADevice(const std::filesystem::path& root);
plat::Result<void> createDevice(const CreateOptions& options);
plat::Result<void> installDeliverables(const std::filesystem::path& root, const std::filesystem::path& libDir);
plat::Result<void> addSample(const std::filesystem::path& root);
// The iOS version the device's SystemVersion.plist gives; empty when it gives none.
std::string deviceVersion(const std::filesystem::path& root);
// Succeeds when the device has a dark appearance (iOS 13.0 and later, by the
// engine's own version test); otherwise fails with the reason, naming it `shown`.
plat::Result<void> darkRefused(const std::filesystem::path& root, const std::string& shown);
// Succeeds when `version` is an iOS version a device can be made with (11.0 and
// later, digits and dots); otherwise fails with the one-line reason.
plat::Result<void> checkIosVersion(const std::string& version);

plat::Result<void> setDeviceSettings(const std::filesystem::path& root,
                                     const std::map<std::string, plat::plist::Value>& changes);

}  // namespace simcli
