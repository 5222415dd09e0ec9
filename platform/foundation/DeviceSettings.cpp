/*
 * Turns the device's settings file into a DeviceSettings, in which a field keeps its default
 * unless the file holds a usable value for it. readDeviceSettings reads and parses the file on
 * each call and keeps nothing, so each locale or time-zone query at the end costs a read of its
 * own. In the other direction, defaultDeviceSettingsFile builds a dictionary of defaults and
 * leaves writing it to the caller.
 */
#include "DeviceSettings.h"

#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>
#include <plat/sim/DeviceSettings.h>

namespace plat::sim {

namespace {

void takeText(const plist::Dictionary& file, const char* key, std::string& into) {
    const plist::Value* v = file.find(key);
    const std::string* s = v ? v->getIf<std::string>() : nullptr;
    // A missing key, another type or an empty string leaves the default in place.
    if (s && !s->empty()) into = *s;
}

void takeNumber(const plist::Dictionary& file, const char* key, double& into) {
    const plist::Value* v = file.find(key);
    double n = 0;
    // A property list may store the same number as an integer or a real, so 60 and 60.0 both
    // count.
    if (auto* i = v ? v->getIf<plist::Integer>() : nullptr) n = static_cast<double>(i->value);
    else if (auto* r = v ? v->getIf<double>() : nullptr) n = *r;
    // Zero and negative numbers are ignored, as none of these settings can use them.
    if (n > 0) into = n;
}

}  // namespace

DeviceSettings deviceSettingsFrom(const plist::Dictionary& file) {
    namespace k = device_settings;
    DeviceSettings s;
    takeText(file, k::kLocale, s.locale);
    takeText(file, k::kTimeZone, s.timeZone);
    takeText(file, k::kDate, s.date);
    takeNumber(file, k::kRefreshRate, s.refreshRate);
    takeNumber(file, k::kScreenWidth, s.screenWidth);
    takeNumber(file, k::kScreenHeight, s.screenHeight);
    takeNumber(file, k::kScreenScale, s.screenScale);
    return s;
}

DeviceSettings readDeviceSettings() {
    auto parsed = device::readPropertyList(device_settings::kPath, plist::limits::kMaxInputBytes);
    const plist::Dictionary* file = parsed ? parsed->getIf<plist::Dictionary>() : nullptr;
    // An unreadable file, or one whose top level is no dictionary, gives plain defaults and no
    // error.
    return file ? deviceSettingsFrom(*file) : DeviceSettings{};
}

plist::Dictionary defaultDeviceSettingsFile() {
    namespace k = device_settings;
    plist::Dictionary d;
    d.set(k::kLocale, plist::Value(k::kDefaultLocale));
    d.set(k::kTimeZone, plist::Value(k::kDefaultTimeZone));
    d.set(k::kRefreshRate, plist::Value(k::kDefaultRefreshRate));
    d.set(k::kScreenWidth, plist::Value(k::kDefaultScreenWidth));
    d.set(k::kScreenHeight, plist::Value(k::kDefaultScreenHeight));
    d.set(k::kScreenScale, plist::Value(k::kDefaultScreenScale));
    return d;
}

}  // namespace plat::sim

namespace ns::detail {

std::string deviceLocaleIdentifier() { return plat::sim::readDeviceSettings().locale; }
std::string deviceTimeZoneName() { return plat::sim::readDeviceSettings().timeZone; }

}  // namespace ns::detail
