// The apps installed on the current device, as the home screen's application
// controller lists them (each app folder's Info.plist), and the one a name written
// by hand most likely meant.
#pragma once

#include <map>
#include <string>

namespace simcli::theme {

class DeviceApps {
public:
    // The current device's; main thread only (it reloads the controller's list).
    static DeviceApps installed();
    // The controller's list as the home screen last loaded it.
    static DeviceApps loaded();

    bool has(const std::string& bundleId) const { return names_.count(bundleId) > 0; }
    // The app's display name; the identifier itself for an app the device lacks.
    std::string name(const std::string& bundleId) const;
    // "Health (com.apple.Health)", or the identifier alone for an app the device lacks.
    std::string described(const std::string& bundleId) const;
    const std::map<std::string, std::string>& all() const { return names_; }

    // The installed app that `written` (an identifier in the wrong case, an app's
    // display name, the last part of an identifier, or one a letter or two off)
    // most likely meant; empty when none is near, or when `written` is installed.
    std::string nearest(const std::string& written) const;

private:
    std::map<std::string, std::string> names_;  // bundle identifier -> display name
};

// Edits from one text to the other: insertions, deletions, substitutions, and two
// neighbours swapped.
size_t editDistance(const std::string& a, const std::string& b);

}  // namespace simcli::theme
