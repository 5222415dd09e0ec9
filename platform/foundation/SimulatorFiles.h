// Files of the simulator's own state folder of the device (.simulator/), opened
// through the device like every other file of it.
#pragma once

#include <string>

namespace ns::detail {

// Appends one whole line to `name` in the state folder; false without a device,
// and where something other than a regular file stands in its place.
bool appendToSimulatorFile(const char* name, const std::string& line);
// The whole of `name` in the state folder; empty when there is none.
std::string readSimulatorFile(const char* name);

}  // namespace ns::detail
