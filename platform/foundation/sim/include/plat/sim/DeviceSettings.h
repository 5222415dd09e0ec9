// The device's own settings (language, time zone, a fixed clock, the display),
// kept by the simulator beside the device's files. Nothing of the system reads
// the file: Foundation's locale and time zone, the hosts' screens and clocks and
// morvane-sim's `create`, `erase` and `settings` take its name, keys and
// defaults from here.
#pragma once

#include <plat/plist/Value.h>

#include <string>

namespace plat::sim {

namespace device_settings {
inline constexpr const char* kPath = "/.simulator/device.plist";
// Host-relative, for a tool that has a device's folder and no configured device.
inline constexpr const char* kRelativePath = ".simulator/device.plist";

inline constexpr const char* kLocale = "locale";
inline constexpr const char* kTimeZone = "timeZone";
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM" in the device's time zone; empty or missing: the host's clock.
inline constexpr const char* kDate = "date";
inline constexpr const char* kRefreshRate = "refreshRate";
inline constexpr const char* kScreenWidth = "screenWidth";
inline constexpr const char* kScreenHeight = "screenHeight";
inline constexpr const char* kScreenScale = "screenScale";

// What a device runs with where its file says nothing (the sample device's screen).
inline constexpr const char* kDefaultLocale = "en_US";
inline constexpr const char* kDefaultTimeZone = "UTC";
inline constexpr int kDefaultRefreshRate = 60;
inline constexpr int kDefaultScreenWidth = 390, kDefaultScreenHeight = 844;
inline constexpr int kDefaultScreenScale = 3;
}  // namespace device_settings

struct DeviceSettings {
    std::string locale = device_settings::kDefaultLocale;
    std::string timeZone = device_settings::kDefaultTimeZone;
    std::string date;  // empty: the host's clock
    double refreshRate = device_settings::kDefaultRefreshRate;
    double screenWidth = device_settings::kDefaultScreenWidth;
    double screenHeight = device_settings::kDefaultScreenHeight;
    double screenScale = device_settings::kDefaultScreenScale;
};

// The configured device's settings, read at each call (they may change between
// two). A missing or unreadable file, one that is not a dictionary, a value of
// another type, an empty string or a number not above 0 give the default.
DeviceSettings readDeviceSettings();

// The same, from the file's dictionary.
DeviceSettings deviceSettingsFrom(const plist::Dictionary& file);

// The file a new device gets: every key with its default.
plist::Dictionary defaultDeviceSettingsFile();

}  // namespace plat::sim
