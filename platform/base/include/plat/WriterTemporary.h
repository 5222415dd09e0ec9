// Temporaries that a writer makes beside the file (or folder) it is about to put
// in place: ".NAME.TAG-PID-RANDOM", named for their writer so that whoever comes
// next can tell a writer that still works from one that was killed half-way, and
// remove what the dead one left. The random part makes the name one nobody can
// guess ahead (a link planted at the next pid is never where we write); O_EXCL
// and O_NOFOLLOW make sure the name is ours.
//
// Call order for a writer: removeAbandoned(folder, name, tag) (optional), then
// createTemporaryFile or a mkdirat of temporaryName(...), fill it, rename it
// over NAME.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace plat::temporary {

// The part before the pid: ".NAME.TAG-".
inline std::string prefixFor(std::string_view name, std::string_view tag) {
    std::string p = ".";
    p.append(name);
    p += '.';
    p.append(tag);
    p += '-';
    return p;
}

// A fresh name for this process's temporary of NAME.
inline std::string temporaryName(std::string_view name, std::string_view tag) {
    thread_local std::mt19937_64 random{std::random_device{}() ^ (static_cast<uint64_t>(::getpid()) << 32)};
    char tail[48];
    std::snprintf(tail, sizeof tail, "%d-%016llx", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(random()));
    return prefixFor(name, tag) + tail;
}

// Creates a temporary file of NAME in `folder` for writing: a fresh name, never
// an existing file and never through a link. Its name in `made`; -1 with errno.
inline int createTemporaryFile(int folder, std::string_view name, std::string_view tag, std::string& made,
                               mode_t mode = 0644) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        made = temporaryName(name, tag);
        int fd = ::openat(folder, made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The writer's pid in a temporary's name, or 0 when the entry is no temporary of NAME.
inline pid_t writerOf(std::string_view entry, std::string_view name, std::string_view tag) {
    const std::string prefix = prefixFor(name, tag);
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return 0;
    std::string_view rest = entry.substr(prefix.size());
    long pid = 0;
    size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10; ++i) pid = pid * 10 + (rest[i] - '0');
    if (i == 0 || i >= rest.size() || rest[i] != '-' || pid <= 0 || pid > (1L << 30)) return 0;
    return static_cast<pid_t>(pid);
}

// A process of this pid runs (or one we may not signal: taken as running).
inline bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporaries of NAME in `folder` whose writer no longer runs, each
// with `remove` (a file: unlinkat; a folder: the caller's tree removal). A pid
// that was used again keeps its leftover until that process too is gone.
inline void removeAbandoned(int folder, std::string_view name, std::string_view tag,
                            const std::function<void(int folder, const char* entry)>& remove = {}) {
    int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        pid_t writer = writerOf(e->d_name, name, tag);
        if (writer == 0 || writer == ::getpid() || running(writer)) continue;
        if (remove) remove(folder, e->d_name);
        else ::unlinkat(folder, e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace plat::temporary
