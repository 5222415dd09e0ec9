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

// A run loop's receive, timed here in the task rather than by the kernel: one that
// times out stays with the kernel, and the thread's next receive on the same name
// takes it up again, so waking for a timer costs the kernel nothing. A receive on
// another name first takes the waiting one back (a message it brought waits for
// the thread's next receive on its name). The calling thread's own; the timeout in
// microseconds (kNoTimeout: none).
mach_msg_return_t lingeringReceive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcvSize,
                                   mach_port_name_t rcvName, uint64_t timeoutUs);

// Whether this process has a kernel to talk to.
bool hasKernel();
// Changes whenever the process attaches anew: names from before mean nothing now.
uint64_t kernelGeneration();

}  // namespace plat::mach
