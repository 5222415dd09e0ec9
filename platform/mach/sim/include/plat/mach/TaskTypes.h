// What the kernel, launchd and the simulator's tools say about tasks: privilege,
// the kernel's figures, a request to start a program, a task as listed. One
// definition each; the wire carries the fixed-layout ones as they are.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace plat::mach::sim {

// From launchd alone: a job's privilege is what launchd started it with, and every
// process descended from it, and every further connection of those, has the same.
enum class Privilege : uint32_t { ordinary = 0, privileged = 1, sandboxed = 2 };

// Whether a task of privilege `have` may take on `want` (only ever less).
inline bool mayTakeOn(Privilege have, Privilege want) {
    if (want == have || want == Privilege::sandboxed) return true;
    return want == Privilege::ordinary && have == Privilege::privileged;
}

// The kernel's figures; every field counts something a task can make the kernel hold.
struct KernelStats {
    uint32_t tasks = 0;
    uint32_t ports = 0;  // live ports, whoever holds them
    uint32_t names = 0;  // entries of every name space
    uint32_t queuedMessages = 0;
    uint32_t memoryFiles = 0;  // out-of-line regions the kernel holds for queued messages
    uint32_t parkedCalls = 0;  // receives and sends waiting
    uint32_t services = 0;     // bootstrap names registered
    uint32_t timedWaits = 0;   // waiting calls whose deadline the kernel keeps
    uint64_t queuedBytes = 0;  // what queued messages cost their senders' quotas
    bool operator==(const KernelStats&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const KernelStats& s) {
    return o << "{tasks " << s.tasks << ", ports " << s.ports << ", names " << s.names << ", queued "
             << s.queuedMessages << ", files " << s.memoryFiles << ", parked " << s.parkedCalls << ", services "
             << s.services << ", timed " << s.timedWaits << ", bytes " << s.queuedBytes << "}";
}

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is the program (searched in PATH without a slash)
    std::vector<std::string> env;   // NAME=value, over the kernel's own environment
    Privilege privilege = Privilege::ordinary;
    std::string label;  // the task's name in lists and logs; argv[0]'s file name when empty
};

// A live task, as launchd and its tools list it.
struct TaskInfo {
    pid_t pid = 0;
    std::string label;
    Privilege privilege = Privilege::ordinary;
    bool spawned = false;      // started by the kernel (not a tool that attached)
    uint32_t parkedCalls = 0;  // its receives and sends waiting in the kernel
};

}  // namespace plat::mach::sim
