// Simulator only: connects this process to its device's kernel. Hosts, tests and
// tools call it; the system's own code never sees it.
//
// Call order: attach once (inherited or to a device), then use Mach; detach (or
// exit) ends the task, and the kernel destroys its rights.
#pragma once

#include <plat/Result.h>
#include <plat/mach/TaskTypes.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::mach::sim {

// launchd names the inherited channel's descriptor in this environment variable.
inline constexpr const char* kInheritedFdVariable = "MV_KERNEL_FD";
// The kernel's socket inside a device folder.
inline constexpr const char* kKernelSocket = ".simulator/kernel.sock";

// Becomes the task whose channel launchd handed down at `fd`.
plat::Result<void> attachInherited(int fd);
// Becomes a new task of a running device's kernel, with `privilege` or less: a tool
// from outside the device is ordinary at most, one started on the device (or by one
// of its processes) what launchd started that process with.
plat::Result<void> attachToDevice(const std::string& deviceRoot, Privilege privilege);
// Ends the task: the kernel sees its channel close.
void detach();
bool attached();
Privilege privilege();

plat::Result<KernelStats> kernelStats();

// Asks the kernel to start a program as a task of this device. A sandboxed task
// may not; an ordinary one may start ordinary and sandboxed tasks.
plat::Result<pid_t> spawn(const SpawnRequest& request);

plat::Result<std::vector<TaskInfo>> tasks();

}  // namespace plat::mach::sim
