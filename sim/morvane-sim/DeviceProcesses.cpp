/*
 * Keeps track of a device's processes from outside through files in its state folder: whether a
 * launchd holds its lock, which pid it recorded, and how to end it with what it started. It also
 * serialises booting through a lock file and reads the tail of a log. The log functions work as a
 * pair: logSize notes a position, and logSince later returns what was written after it.
 */
#include <simcli/DeviceProcesses.h>

#include <plat/StateFolder.h>
#include <simdevice/ProcessRecord.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace simcli {

namespace {

// A missing file gives an empty string, and text beyond `most` bytes is cut off because there is
// one read.
std::string readStateFile(const fs::path& root, const char* name, size_t most) {
    int fd = plat::state::openFile(root.string(), name, O_RDONLY);
    if (fd < 0) return {};
    std::string text(most, '\0');
    ssize_t n = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// A pidfd becomes readable once its process has exited, so poll can wait on a process that is not
// our child.
bool waitGone(int pidfd, std::chrono::milliseconds timeout) {
    pollfd p{pidfd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

bool launchdHoldsLock(const fs::path& root) {
    int fd = plat::state::openFile(root.string(), "launchd.lock", O_RDONLY);
    if (fd < 0) return false;
    // A shared lock is refused only while launchd holds its exclusive one; taken for
    // an instant, it never keeps a launchd from starting (launchd tries for a while).
    bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

pid_t recordedLaunchd(const fs::path& root) {
    long pid = std::strtol(readStateFile(root, "launchd.pid", 32).c_str(), nullptr, 10);
    // Empty or non-numeric text parses as 0 and stops here; 0 or a negative number passed to kill
    // would address a process group instead.
    if (pid <= 0 || pid >= (1L << 30)) return 0;
    // Signal 0 only tests for existence. EPERM still means the process exists, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM ? static_cast<pid_t>(pid) : 0;
}

bool endDevice(const fs::path& root, pid_t launchd, std::chrono::milliseconds grace) {
    // What launchd started, read before launchd goes (it removes the record at its end).
    auto recorded = simdevice::readProcessRecord(root.string());
    if (launchd > 0) {
        // The pidfd stays bound to this one process, so the later signals cannot reach another
        // that was given the same pid.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, launchd, 0));
        if (pidfd >= 0) {
            // A stopped launchd is woken to take its SIGTERM.
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGCONT, nullptr, 0);
            if (!waitGone(pidfd, grace)) {
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
                waitGone(pidfd, 5s);
            }
            ::close(pidfd);
        }
    }
    // Whatever launchd could not end, or a launchd killed did not take with it.
    for (int round = 0; round < 100; ++round) {
        // A result of 0 ends the wait as success; otherwise the signal is repeated every 50 ms,
        // 100 times, or about 5 seconds.
        if (simdevice::signalRecorded(recorded, SIGKILL) == 0) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

BootLock::BootLock(const fs::path& root) {
    fd_ = plat::state::openFile(root.string(), "boot.lock", O_RDWR | O_CREAT, 0600);
    if (fd_ < 0) {
        problem_ = "cannot open the device's boot.lock: " + std::string(std::strerror(errno));
        return;
    }
    // Blocks until the current holder lets go; a signal that interrupts the wait only starts it
    // again.
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) {
            problem_ = "cannot lock the device's boot.lock: " + std::string(std::strerror(errno));
            return;
        }
}

BootLock::~BootLock() {
    // There is no explicit unlock: closing the descriptor gives up the lock.
    if (fd_ >= 0) ::close(fd_);
}

off_t logSize(const fs::path& root, const char* name) {
    int fd = plat::state::openFile(root.string(), name, O_RDONLY);
    if (fd < 0) return 0;
    struct stat st {};
    off_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    ::close(fd);
    return size;
}

std::string logSince(const fs::path& root, const char* name, off_t from, size_t most) {
    int fd = plat::state::openFile(root.string(), name, O_RDONLY);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return {};
    }
    if (st.st_size < from) from = 0;  // rotated or truncated since
    // Keeps the newest bytes when there are too many: with size 1000, from 200 and most 500,
    // reading starts at 500.
    if (st.st_size - from > static_cast<off_t>(most)) from = st.st_size - static_cast<off_t>(most);
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    ssize_t n = ::pread(fd, text.data(), text.size(), from);
    ::close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

}  // namespace simcli
