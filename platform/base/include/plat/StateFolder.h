// The simulator's own state folder of a device (DEVICE/.simulator: device
// settings, logs, the launchd lock and pid file, the sockets), for the hosts and
// tools that hold a device by its host folder. The folder is reached through the
// same jail as every device path (openat2 with RESOLVE_IN_ROOT), so a link in its
// place resolves within the device, and its files are opened without following a
// link in their own place: nothing put there can send a write outside the device.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace plat::state {

// The state folder's descriptor (O_PATH), made first when `make`; -1 with errno.
inline int openFolder(const std::string& deviceRoot, bool make) {
    int root = ::open(deviceRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    auto scoped = [&](const char* rel, int flags) {
        open_how how{};
        how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, root, rel, &how, sizeof how));
    };
    int dir = scoped(".simulator", O_PATH | O_DIRECTORY);
    if (dir < 0 && errno == ENOENT && make) {
        // A dangling link in its place stays: the folder is then not made.
        (void)::mkdirat(root, ".simulator", 0755);
        dir = scoped(".simulator", O_PATH | O_DIRECTORY);
    }
    int saved = errno;
    ::close(root);
    errno = saved;
    return dir;
}

// A file of the state folder: never through a link in its place, never blocking
// on a FIFO, and only a regular file. -1 with errno.
inline int openFile(int folder, const char* name, int flags, mode_t mode = 0644) {
    // O_PATH descriptors serve openat as a starting point.
    int fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return -1;
    }
    // Plain blocking I/O from here: a regular file never waits.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The same for a device named by its host folder.
inline int openFile(const std::string& deviceRoot, const char* name, int flags, mode_t mode = 0644) {
    int folder = openFolder(deviceRoot, (flags & O_CREAT) != 0);
    if (folder < 0) return -1;
    int fd = openFile(folder, name, flags, mode);
    int saved = errno;
    ::close(folder);
    errno = saved;
    return fd;
}

// The path by which a socket named `name` in the folder is bound or reached
// ("/proc/self/fd/N/name": short whatever the device's path, and resolved
// through the folder the jail gave).
inline std::string socketPath(int folder, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d/%s", folder, name);
    return path;
}

// True when `name` in the folder is a socket itself (not a link to one elsewhere).
inline bool isSocket(int folder, const char* name) {
    struct stat st {};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode);
}

// The peer of a connection accepted on one of the state folder's sockets, when it
// is a process of this user (only the device owner's processes speak to its
// services); false otherwise, and the connection should be closed.
inline bool peerIsThisUser(int fd, ucred& peer) {
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

}  // namespace plat::state
