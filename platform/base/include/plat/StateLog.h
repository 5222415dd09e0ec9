// The device's logs in its state folder (system.log, launchd.log,
// notifications.log): appended a line at a time by many processes, each kept
// under a size bound with one older generation beside it ("NAME.1"), as system
// loggers keep theirs.
//
// A log grows past its bound, then whoever appended last copies it to NAME.1
// and truncates it. Truncating (rather than renaming) keeps every writer that
// holds the log open (launchd's output, inherited by its processes) writing to
// the live file: each appends at its new end. A line written between the copy
// and the truncation is lost, as with any copy-and-truncate rotation.
#pragma once

#include <plat/StateFolder.h>
#include <plat/WriterTemporary.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::state {

// The most a log holds before it is rotated.
inline constexpr off_t kLogBound = off_t{4} << 20;

namespace detail {
inline bool copyAll(int from, int to) {
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
}
}  // namespace detail

// Rotates the log `name` of the state folder, open as `fd`, when it holds more
// than `bound` bytes. Two writers that both see it large rotate it once.
inline void rotateIfLarge(int fd, int folder, const char* name, off_t bound = kLogBound) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= bound) return;
    if (::flock(fd, LOCK_EX) != 0) return;
    // The log read through a descriptor of its own (the writer's may be write-only),
    // when that is the same file.
    struct stat again {};
    int reader = openFile(folder, name, O_RDONLY);
    if (reader >= 0 && (::fstat(reader, &again) != 0 || again.st_ino != st.st_ino || again.st_dev != st.st_dev)) {
        ::close(reader);
        reader = -1;
    }
    if (reader >= 0 && ::fstat(fd, &st) == 0 && st.st_size > bound) {
        const std::string older = std::string(name) + ".1";
        plat::temporary::removeAbandoned(folder, older, "tmp");
        std::string temporary;
        int copy = plat::temporary::createTemporaryFile(folder, older, "tmp", temporary);
        if (copy >= 0) {
            bool copied = detail::copyAll(reader, copy);
            copied = ::close(copy) == 0 && copied;
            if (copied && ::renameat(folder, temporary.c_str(), folder, older.c_str()) == 0) {
                (void)::ftruncate(fd, 0);
            } else {
                ::unlinkat(folder, temporary.c_str(), 0);
            }
        }
        // Without room for the older generation the log still stays bounded.
        if (::fstat(fd, &st) == 0 && st.st_size > 2 * bound) (void)::ftruncate(fd, 0);
    }
    if (reader >= 0) ::close(reader);
    ::flock(fd, LOCK_UN);
}

// Appends one line (one write keeps it whole beside other processes' lines),
// then keeps the log within its bound. False when it could not be written.
inline bool appendLine(int folder, const char* name, std::string_view line, off_t bound = kLogBound) {
    int fd = openFile(folder, name, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) return false;
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    rotateIfLarge(fd, folder, name, bound);
    ::close(fd);
    return ok;
}

}  // namespace plat::state
