// A booted device's processes as the tools see them without asking launchd: the
// launchd lock tells a booted device (launchd holds it for its whole life, and
// no client can keep it from doing so), launchd.pid and the process record say
// which processes are the device's, and a device is ended by those pids whether
// or not its launchd answers.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace simcli {

// Whether a launchd holds the device's lock: the device is booted (or booting).
bool launchdHoldsLock(const std::filesystem::path& root);

// launchd.pid's pid when it names a process that runs; 0 otherwise.
pid_t recordedLaunchd(const std::filesystem::path& root);

// Ends launchd `pid` (SIGTERM, SIGKILL after `grace`), then every process it
// recorded that still runs; true when none is left.
bool endDevice(const std::filesystem::path& root, pid_t launchd, std::chrono::milliseconds grace);

// Serialises boots of one device (.simulator/boot.lock): held from the check
// that the device is not booted to the end of the boot.
class BootLock {
public:
    explicit BootLock(const std::filesystem::path& root);
    ~BootLock();
    BootLock(const BootLock&) = delete;
    BootLock& operator=(const BootLock&) = delete;
    // Why the lock could not be had, or nothing.
    const std::optional<std::string>& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::optional<std::string> problem_;
};

// What a log of the state folder gained after `from` bytes (from its start when
// it was rotated or truncated meanwhile), at most its last `most` bytes.
std::string logSince(const std::filesystem::path& root, const char* name, off_t from, size_t most = 1 << 16);
// A log's size now (0 when there is none).
off_t logSize(const std::filesystem::path& root, const char* name);

}  // namespace simcli
