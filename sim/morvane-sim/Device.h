// Device folders: making them, installing the deliverables, sample content.
#pragma once

#include <plat/plist/Value.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace simcli {

struct CreateOptions {
    std::filesystem::path root;
    std::filesystem::path libDir;  // where the built Morvane.dylib is
    std::string iosVersion = "16.0";
    bool sample = false;
    bool force = false;
};

// Nothing when `root` is a device; otherwise the one-line reason.
std::optional<std::string> checkDevice(const std::filesystem::path& root);
bool createDevice(const CreateOptions& options, std::string& error);
bool installDeliverables(const std::filesystem::path& root, const std::filesystem::path& libDir, std::string& error);
bool addSample(const std::filesystem::path& root, std::string& error);
bool setDeviceSettings(const std::filesystem::path& root, const std::map<std::string, plat::plist::Value>& changes,
                       std::string& error);

}  // namespace simcli
