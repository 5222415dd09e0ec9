// Sending and receiving one frame on a task's channel, with the descriptors that
// travel beside it (SCM_RIGHTS): the one place both sides, tests and fuzzing do so.
#pragma once

#include <plat/mach/Wire.h>

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plat::mach::wire {

// Room for the descriptors one frame may carry.
struct FdControl {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int) * kMaxFds)];
};

// Puts `fds` (at most kMaxFds) beside the frame `m` describes.
inline void attachFds(msghdr& m, FdControl& control, const int* fds, size_t nfds) {
    if (nfds == 0) return;
    m.msg_control = control.bytes;
    m.msg_controllen = CMSG_SPACE(sizeof(int) * nfds);
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * nfds);
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * nfds);
}

// One frame gathered from `parts`, whole or not at all (the socket keeps frames
// apart), `fds` attached. sendmsg's result; errno as it left it.
inline ssize_t sendFrame(int fd, const iovec* parts, size_t count, const int* fds, size_t nfds, int flags) {
    if (nfds > kMaxFds) {
        errno = EINVAL;
        return -1;
    }
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = count;
    FdControl control;
    attachFds(m, control, fds, nfds);
    ssize_t n;
    do n = ::sendmsg(fd, &m, flags | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR && !(flags & MSG_DONTWAIT));
    return n;
}

inline ssize_t sendFrame(int fd, const void* bytes, size_t size, const std::vector<int>& fds = {}, int flags = 0) {
    iovec iov{const_cast<void*>(bytes), size};
    return sendFrame(fd, &iov, 1, fds.data(), fds.size(), flags);
}

struct Received {
    ssize_t size = 0;        // bytes of the frame; 0 when the other end closed; -1 with errno
    bool truncated = false;  // the frame or its descriptors did not fit: nothing an honest peer sends
};

// One frame into `parts`; the descriptors that came with it (close-on-exec) are
// appended to `fds`, whatever else happened.
inline Received receiveFrame(int fd, const iovec* parts, size_t count, std::vector<int>& fds, int flags) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(parts);
    m.msg_iovlen = count;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    Received r;
    r.size = ::recvmsg(fd, &m, flags | MSG_CMSG_CLOEXEC);
    if (r.size < 0) return r;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const int* p = reinterpret_cast<const int*>(CMSG_DATA(c));
        fds.insert(fds.end(), p, p + n);
    }
    r.truncated = m.msg_flags & (MSG_TRUNC | MSG_CTRUNC);
    return r;
}

}  // namespace plat::mach::wire
