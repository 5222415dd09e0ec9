// The processes a device's launchd started, recorded by launchd in its state
// folder (.simulator/launchd.processes) as they start and end, so that a tool
// can end every one of them by pid when launchd itself does not answer, and
// boot can clean up after a launchd that failed. Each is recorded with its start
// time: a pid used again by another process is never taken for it.
//
// One line a process: "PID<TAB>START<TAB>LABEL" (START: clock ticks after boot,
// as /proc/PID/stat gives it). Written whole through a temporary beside it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simdevice {

inline constexpr const char* kProcessRecord = "launchd.processes";

struct RecordedProcess {
    pid_t pid = 0;
    uint64_t start = 0;
    std::string label;
    bool operator==(const RecordedProcess&) const = default;
};

// The start time of a running process, 0 when there is none.
uint64_t startTimeOf(pid_t pid);

// Writes the record into the state folder `folder`; false when it cannot (a full disk).
bool writeProcessRecord(int folder, const std::vector<RecordedProcess>& processes);
std::vector<RecordedProcess> readProcessRecord(const std::string& deviceRoot);

// Whether the recorded process still runs as itself.
bool stillRuns(const RecordedProcess& p);

// Sends `signal` to each recorded process that still runs as itself (through a
// pidfd: never to a pid used again); the number signalled.
size_t signalRecorded(const std::vector<RecordedProcess>& processes, int signal);

}  // namespace simdevice
