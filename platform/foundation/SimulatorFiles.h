// Files of the simulator's own state folder of the device (.simulator/).
#pragma once

#include <string>

namespace ns::detail {

// Appends one whole line to `name` in the state folder; false without a device.
bool appendToSimulatorFile(const char* name, const std::string& line);
// The host path of `name` in the state folder; empty without a device.
std::string simulatorFile(const char* name);

}  // namespace ns::detail
