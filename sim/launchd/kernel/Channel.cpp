// A task's channel: frames read and checked against the table of calls, then
// dispatched to their handlers; answers written, held while the task does not read
// (and then no more of its calls are read), and flushed when it does.
#include "KernelImpl.h"

#include <plat/mach/Frame.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <cstring>

namespace launchd {

namespace {

void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

ssize_t sendOut(int fd, const OutFrame& f) {
    return wire::sendFrame(fd, f.bytes.data(), f.bytes.size(), f.fds, MSG_DONTWAIT);
}

}  // namespace

void Kernel::Impl::readChannel(Task& t, bool hungUp) {
    // One call per turn: the channel stays readable while more wait (the poll is
    // level-triggered), so no task starves the others and no read comes back empty.
    // Frames of unanswered calls only (releases, own-named allocations) are read on
    // in the same turn, a bounded run of them: the task's next call is usually
    // right behind.
    // A task that hung up sends nothing more: what it left is read in one go, and
    // its end is seen before any other task's next call.
    constexpr int kOneWayRun = 16;
    bool more = true;
    for (int run = 0; more && !t.dead && !t.cut && !t.readPaused; ++run) {
        iovec iov{inbuf.data(), inbuf.size()};
        std::vector<int> fds;
        const wire::Received got = wire::receiveFrame(t.fd, &iov, 1, fds, MSG_DONTWAIT);
        if (got.size < 0 && (errno == EAGAIN || errno == EINTR)) return closeAll(fds);
        if (got.size <= 0 || got.truncated) {
            closeAll(fds);
            return cutOff(t);  // closed, broken, or a frame no honest task sends
        }
        const bool answered = handleFrame(t, inbuf.data(), static_cast<size_t>(got.size), fds);
        closeAll(fds);
        more = hungUp || (!answered && run + 1 < kOneWayRun);
    }
}

bool Kernel::Impl::handleFrame(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds) {
    // Calls the kernel does not answer may come ahead of the frame's last call, each
    // exactly its line's fixed part; the last call takes the rest, and the files.
    for (uint32_t calls = 1; !t.dead && !t.cut; ++calls) {
        wire::FrameHeader h;
        if (n < sizeof h || calls > wire::kMaxCallsPerFrame) {
            cutOff(t);
            break;
        }
        std::memcpy(&h, p, sizeof h);
        const size_t size = wire::oneWayCallSize(h.op);
        if (size == 0 || size >= n - sizeof h) {
            handleCall(t, p, n, fds);
            return !(h.op & wire::kOneWay);
        }
        std::vector<int> none;
        handleCall(t, p, sizeof h + size, none);
        p += sizeof h + size;
        n -= sizeof h + size;
    }
    return true;
}

void Kernel::Impl::handleCall(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds) {
    wire::FrameHeader h;
    if (n < sizeof h) return cutOff(t);
    std::memcpy(&h, p, sizeof h);
    p += sizeof h;
    n -= sizeof h;
    const bool oneWay = h.op & wire::kOneWay;
    const uint32_t op = h.op & ~wire::kOneWay;
    // The greeting first and once; then anything but the greeting.
    if (t.greeted == (op == wire::kHello)) return cutOff(t);
    switch (op) {
#define MV_KERNEL_DISPATCH(name, Call, Reply, how, files)                                                   \
    case wire::k##name: {                                                                                   \
        using S = wire::CallTraits<wire::k##name>;                                                          \
        if (n < S::callSize || (oneWay != (S::mode != wire::kAnswered) && S::mode != wire::kMayGoOneWay) || \
            (!fds.empty() && !files))                                                                       \
            return cutOff(t);                                                                               \
        Incoming<wire::Call> in{h.seq, oneWay, {}, p, n, fds};                                              \
        if constexpr (S::callSize > 0) std::memcpy(&in.call, p, S::callSize);                               \
        return on##name(t, in);                                                                             \
    }
        MV_KERNEL_CALLS(MV_KERNEL_DISPATCH)
#undef MV_KERNEL_DISPATCH
        default:
            return cutOff(t);
    }
}

void Kernel::Impl::writeFrame(Task& t, OutFrame f) {
    if (t.dead || t.fd < 0) return closeAll(f.fds);
    if (t.outbox.empty()) {
        if (sendOut(t.fd, f) >= 0) return closeAll(f.fds);
        if (errno != EAGAIN) {
            closeAll(f.fds);
            return cutOff(t);
        }
    }
    // The task is not reading: hold its answers, and read no more of its calls.
    if (t.outbox.size() >= kMaxOutbox) {
        closeAll(f.fds);
        return cutOff(t);
    }
    t.outbox.push_back(std::move(f));
    if (!t.readPaused) {
        t.readPaused = true;
        setWatchEvents(t.fd, EPOLLOUT);
    }
}

void Kernel::Impl::writeParts(Task& t, const iovec* parts, int count, std::vector<int> fds) {
    if (t.dead || t.fd < 0) return closeAll(fds);
    if (t.outbox.empty()) {
        if (wire::sendFrame(t.fd, parts, static_cast<size_t>(count), fds.data(), fds.size(), MSG_DONTWAIT) >= 0)
            return closeAll(fds);
        if (errno != EAGAIN) {
            closeAll(fds);
            return cutOff(t);
        }
    }
    OutFrame f;
    for (int i = 0; i < count; ++i) {
        auto* b = static_cast<const uint8_t*>(parts[i].iov_base);
        f.bytes.insert(f.bytes.end(), b, b + parts[i].iov_len);
    }
    f.fds = std::move(fds);
    writeFrame(t, std::move(f));
}

void Kernel::Impl::flush(Task& t) {
    while (!t.outbox.empty()) {
        if (sendOut(t.fd, t.outbox.front()) < 0) {
            if (errno != EAGAIN) cutOff(t);
            return;
        }
        closeAll(t.outbox.front().fds);
        t.outbox.pop_front();
    }
    t.readPaused = false;
    setWatchEvents(t.fd, EPOLLIN | EPOLLRDHUP);
    // Calls that arrived while paused are waiting in the socket.
    readChannel(t);
}

void Kernel::Impl::reply(Task& t, uint32_t op, uint32_t seq, const void* body, size_t size, std::vector<int> fds) {
    wire::FrameHeader h{op | wire::kReply, seq};
    const iovec parts[] = {{&h, sizeof h}, {const_cast<void*>(body), size}};
    writeParts(t, parts, 2, std::move(fds));
}

}  // namespace launchd
