/*
 * Looks up one string in the simulator's device property list, falling back to the caller's
 * default at each step that can fail: unreadable file, bytes that do not parse, missing key, a
 * value that is not a string, or an empty string.
 */
#include "DeviceSettings.h"

#include <plat/Device.h>
#include <plat/plist/Codec.h>

namespace ns::detail {

namespace {
std::string deviceSetting(const char* key, const char* fallback) {
    auto bytes = plat::device::readFile("/.simulator/device.plist", plat::plist::limits::kMaxInputBytes);
    if (!bytes) return fallback;
    auto settings = plat::plist::parse(std::span<const uint8_t>(*bytes));
    if (!settings) return fallback;
    const plat::plist::Value* v = settings->find(key);
    const std::string* s = v ? v->getIf<std::string>() : nullptr;
    return s && !s->empty() ? *s : fallback;
}
}  // namespace

std::string deviceLocaleIdentifier() { return deviceSetting("locale", "en_US"); }
std::string deviceTimeZoneName() { return deviceSetting("timeZone", "UTC"); }

}  // namespace ns::detail
