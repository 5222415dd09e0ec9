// Simulator only: connects this process to its device's kernel. Hosts, tests and
// tools call it; the system's own code never sees it.
//
// Call order: attach once (inherited or to a device), then use Mach; detach (or
// exit) ends the task, and the kernel destroys its rights.
#pragma once

#include <plat/Result.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::mach::sim {

// launchd names the inherited channel's descriptor in this environment variable.
inline constexpr const char* kInheritedFdVariable = "MV_KERNEL_FD";
// The kernel's socket inside a device folder.
inline constexpr const char* kKernelSocket = ".simulator/kernel.sock";

enum class Privilege : uint32_t { ordinary = 0, privileged = 1, sandboxed = 2 };

// Becomes the task whose channel launchd handed down at `fd`.
plat::Result<void> attachInherited(int fd);
// Becomes a new task of a running device's kernel. A tool from outside the device
// may be ordinary or sandboxed, never privileged.
plat::Result<void> attachToDevice(const std::string& deviceRoot, Privilege privilege);
// Ends the task: the kernel sees its channel close.
void detach();
bool attached();
Privilege privilege();

struct KernelStats {
    uint32_t tasks = 0;
    uint32_t ports = 0;  // live ports, whoever holds them
    uint32_t names = 0;  // entries of every name space
    uint32_t queuedMessages = 0;
    uint32_t memoryFiles = 0;  // out-of-line regions the kernel holds for queued messages
    uint32_t parkedCalls = 0;  // receives and sends waiting
    uint64_t queuedBytes = 0;
};
plat::Result<KernelStats> kernelStats();
// Whether the kernel is polling for this task's calls, as the word it writes in the
// file they share says; false once it has gone to sleep (or with no such file). A
// look at that word only: no call, so the kernel is not woken.
bool kernelPolling();

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // NAME=value; the kernel adds its own variable
    Privilege privilege = Privilege::ordinary;
    std::string label;  // the task's name in lists and logs; argv[0]'s file name when empty
};
// Asks the kernel to start a program as a task of this device. A sandboxed task
// may not; an ordinary one may start ordinary and sandboxed tasks.
plat::Result<pid_t> spawn(const SpawnRequest& request);

struct TaskInfo {
    pid_t pid = 0;
    Privilege privilege = Privilege::ordinary;
    std::string label;
    uint32_t parkedCalls = 0;  // its receives and sends waiting in the kernel
};
plat::Result<std::vector<TaskInfo>> tasks();

}  // namespace plat::mach::sim
