// The task's side of its kernel channel, for the platform's own libraries (the run
// loop waits through it with a finer timeout than mach_msg's milliseconds).
#pragma once

#include <mach/message.h>

#include <cstdint>

namespace plat::mach {

inline constexpr uint64_t kNoTimeout = UINT64_MAX;

// mach_msg with the timeout in microseconds; kNoTimeout waits without end.
mach_msg_return_t machMsg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t sendSize,
                          mach_msg_size_t rcvSize, mach_port_name_t rcvName, uint64_t timeoutUs);

// Whether this process has a kernel to talk to.
bool hasKernel();
// Changes whenever the process attaches anew: names from before mean nothing now.
uint64_t kernelGeneration();

}  // namespace plat::mach
