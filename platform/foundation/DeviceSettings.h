// The user's language and time zone are settings of the device, kept by the
// simulator beside the device's files (.simulator/device.plist); read at each
// use, as the device's own settings may change between two calls.
#pragma once

#include <string>

namespace ns::detail {

// "en_US" and "UTC" when the device has no such setting.
std::string deviceLocaleIdentifier();
std::string deviceTimeZoneName();

}  // namespace ns::detail
