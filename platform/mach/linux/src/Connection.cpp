#include "Connection.h"
#include "Rights.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat::mach {

namespace {

std::atomic<Connection*> g_connection{nullptr};
std::atomic<uint64_t> g_generation{0};
// Closed connections stay allocated: a thread may still be inside one.
std::mutex g_retiredMu;
std::vector<Connection*>* g_retired = nullptr;

void forkChild() {
    // The child's copy of the channel is the parent's task; it must not speak for it.
    if (auto* c = g_connection.exchange(nullptr)) {
        ::close(c->fd());
        c->abandon();
    }
    Rights::afterFork();
}

struct AtFork {
    AtFork() { pthread_atfork(nullptr, nullptr, &forkChild); }
} g_atFork;

}  // namespace

Connection* connection() { return g_connection.load(std::memory_order_acquire); }

uint64_t generation() { return g_generation.load(std::memory_order_acquire); }

void setConnection(Connection* c) {
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    Rights::instance().reset();
    Connection* old = g_connection.exchange(c, std::memory_order_acq_rel);
    if (old) {
        old->close();
        std::lock_guard lock(g_retiredMu);
        if (!g_retired) g_retired = new std::vector<Connection*>;
        g_retired->push_back(old);
    }
}

void Connection::close() {
    std::lock_guard lock(mu_);
    if (dead_) return;
    dead_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    cv_.notify_all();
}

namespace {

// How long a caller polls for a prompt answer before it sleeps: the kernel's own
// handling takes a few microseconds, a sleep and its wake-up as long again or more.
constexpr uint64_t kPromptPollNs = 30000;

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool Connection::readOne(Answer& into, uint32_t& seq, bool prompt) {
    into.reserve();
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    const uint64_t pollUntil = prompt ? nowNs() + kPromptPollNs : 0;
    for (;;) {
        wire::FrameHeader h{};
        iovec iov[2] = {{&h, sizeof h}, {into.data.get(), wire::kMaxFrame}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const bool polling = pollUntil != 0 && nowNs() < pollUntil;
        ssize_t n = ::recvmsg(fd_, &m, MSG_CMSG_CLOEXEC | (polling ? MSG_DONTWAIT : 0));
        if (n < 0 && (errno == EINTR || (polling && errno == EAGAIN))) continue;
        if (n < static_cast<ssize_t>(sizeof h)) return false;
        into.fds.clear();
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
            into.fds.insert(into.fds.end(), fds, fds + count);
        }
        into.size = static_cast<size_t>(n) - sizeof h;
        seq = h.seq;
        return true;
    }
}

namespace {

std::atomic_ref<uint64_t> word64(uint8_t* bulk, uint32_t at) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(bulk + at));
}
std::atomic_ref<uint32_t> word32(uint8_t* bulk, uint32_t at) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk + at));
}

// The ring's bytes from `offset` (taken modulo its size) for `size` bytes: one piece, or two where it wraps.
int ringSpan(uint8_t* ring, uint64_t offset, size_t size, iovec out[2]) {
    size_t at = static_cast<size_t>(offset % wire::kRingBytes);
    size_t first = std::min(size, wire::kRingBytes - at);
    out[0] = {ring + at, first};
    if (first == size) return 1;
    out[1] = {ring, size - first};
    return 2;
}

// Copies `from` into the spans, piece by piece.
void scatter(const iovec* to, int toCount, const uint8_t* from, size_t size) {
    for (int i = 0; i < toCount && size; ++i) {
        size_t n = std::min(size, to[i].iov_len);
        std::memcpy(to[i].iov_base, from, n);
        from += n;
        size -= n;
    }
}

}  // namespace

ssize_t Connection::toSocket(msghdr& m) {
    ssize_t n;
    do n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n >= 0) ++socketFrames_;
    return n;
}

int Connection::toRing(const wire::FrameHeader& h, const iovec* parts, int count, int untrustedFrom) {
    size_t size = sizeof h;
    for (int i = 0; i < count; ++i) size += parts[i].iov_len;
    if (size > wire::kRingMaxFrame) return 0;
    const uint32_t record = wire::ringRecordBytes(static_cast<uint32_t>(size));
    const uint64_t tail = word64(bulk, wire::kRingTailAt).load(std::memory_order_relaxed);
    const uint64_t head = word64(bulk, wire::kRingHeadAt).load(std::memory_order_acquire);
    if (tail - head > wire::kRingBytes - record) return 0;  // full: the socket keeps the order by the stamps
    uint8_t* ring = bulk + wire::kRingAt;
    wire::RingRecord r{static_cast<uint32_t>(size), 0, socketFrames_};
    iovec span[2];
    uint64_t at = tail;
    scatter(span, ringSpan(ring, at, sizeof r, span), reinterpret_cast<const uint8_t*>(&r), sizeof r);
    at += sizeof r;
    scatter(span, ringSpan(ring, at, sizeof h, span), reinterpret_cast<const uint8_t*>(&h), sizeof h);
    at += sizeof h;
    int i = 0;
    for (; i < count && i < untrustedFrom; ++i) {
        scatter(span, ringSpan(ring, at, parts[i].iov_len, span), static_cast<const uint8_t*>(parts[i].iov_base),
                parts[i].iov_len);
        at += parts[i].iov_len;
    }
    if (i < count) {
        // The caller's own memory, read without trusting it, in one go.
        size_t rest = size - (at - tail - sizeof r);
        iovec local[2];
        int nlocal = ringSpan(ring, at, rest, local);
        ssize_t got;
        do
            got = ::process_vm_readv(pid_, local, static_cast<unsigned long>(nlocal), parts + i,
                                     static_cast<unsigned long>(count - i), 0);
        while (got < 0 && errno == EINTR);
        if (got < 0 && (errno == ENOSYS || errno == EPERM)) return 0;  // the socket reads it instead
        if (got != static_cast<ssize_t>(rest)) return EFAULT;
    }
    word64(bulk, wire::kRingTailAt).store(tail + record, std::memory_order_release);
    // Against the kernel's clearing of the polling word before it sleeps: one of the
    // two sides sees the other's store.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (word32(bulk, wire::kRingPollingAt).load(std::memory_order_relaxed) == 0) {
        wire::FrameHeader bell{wire::kDoorbell | wire::kOneWay, 0};
        iovec iov{&bell, sizeof bell};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        if (toSocket(m) < 0) return -1;
    }
    return 1;
}

int Connection::send(const wire::FrameHeader& h, const iovec* parts, int count, int untrustedFrom, const int* fds,
                     int nfds) {
    if (count > 11) return EINVAL;
    if (bulk && nfds == 0) {
        int r = toRing(h, parts, count, untrustedFrom);
        if (r != 0) return r == 1 ? 0 : r;
    }
    iovec iov[12];
    iov[0] = {const_cast<wire::FrameHeader*>(&h), sizeof h};
    for (int i = 0; i < count; ++i) iov[i + 1] = parts[i];
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<size_t>(count) + 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    if (nfds > 0) {
        if (nfds > static_cast<int>(wire::kMaxFds)) return EINVAL;
        m.msg_control = control;
        m.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<size_t>(nfds));
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<size_t>(nfds));
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<size_t>(nfds));
    }
    if (toSocket(m) < 0) return errno == EFAULT ? EFAULT : -1;
    return 0;
}

int Connection::post(uint32_t op, const iovec* parts, int count) {
    if (abandoned_ || count > 11) return -1;
    std::lock_guard lock(writeMu_);
    if (dead_) return -1;
    return send(wire::FrameHeader{op | wire::kOneWay, 0}, parts, count, count, nullptr, 0) == 0 ? 0 : -1;
}

int Connection::call(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, Answer& out, bool prompt,
                     int untrustedFrom) {
    if (abandoned_) return -1;
    uint32_t seq;
    {
        std::lock_guard lock(writeMu_);
        if (dead_) return -1;
        seq = nextSeq_++;
        if (int r = send(wire::FrameHeader{op, seq}, parts, count, untrustedFrom, fds, nfds); r != 0) return r;
    }
    std::unique_lock lock(mu_);
    for (;;) {
        if (auto it = arrived_.find(seq); it != arrived_.end()) {
            out = std::move(it->second);
            arrived_.erase(it);
            return 0;
        }
        if (dead_) return -1;
        if (reading_) {
            cv_.wait(lock);
            continue;
        }
        reading_ = true;
        lock.unlock();
        uint32_t got = 0;
        bool ok = readOne(out, got, prompt);
        lock.lock();
        reading_ = false;
        if (!ok) {
            dead_ = true;
            cv_.notify_all();
            return -1;
        }
        if (got == seq) {
            cv_.notify_all();  // someone else takes over the reading
            return 0;
        }
        arrived_[got] = std::move(out);
        out = Answer{};
        cv_.notify_all();
    }
}

}  // namespace plat::mach
