#include "Connection.h"
#include "Rights.h"

#include <plat/mach/Frame.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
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

// How long a caller looks for a prompt answer before it sleeps: a few reads, for an
// answer a kernel already awake writes at once; longer spins cost a small machine's
// cores more than the wake-up they save.
constexpr uint64_t kPromptPollNs = 3000;

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

bool Connection::readOne(Answer& into, uint32_t& seq, bool prompt) {
    into.reserve();
    const uint64_t pollUntil = prompt ? nowNs() + kPromptPollNs : 0;
    for (;;) {
        wire::FrameHeader h{};
        iovec iov[2] = {{&h, sizeof h}, {into.data.get(), wire::kMaxFrame}};
        const bool polling = pollUntil != 0 && nowNs() < pollUntil;
        into.fds.clear();
        const wire::Received got = wire::receiveFrame(fd_, iov, 2, into.fds, polling ? MSG_DONTWAIT : 0);
        if (got.size < 0 && (errno == EINTR || (polling && errno == EAGAIN))) continue;
        if (got.size < static_cast<ssize_t>(sizeof h)) return false;
        into.size = static_cast<size_t>(got.size) - sizeof h;
        seq = h.seq;
        return true;
    }
}

int Connection::send(const wire::FrameHeader& h, const iovec* parts, int count, const int* fds, int nfds) {
    if (count > 11) return EINVAL;
    iovec iov[12];
    iov[0] = {const_cast<wire::FrameHeader*>(&h), sizeof h};
    for (int i = 0; i < count; ++i) iov[i + 1] = parts[i];
    if (wire::sendFrame(fd_, iov, static_cast<size_t>(count) + 1, fds, static_cast<size_t>(nfds), 0) < 0)
        return errno == EFAULT ? EFAULT : -1;
    return 0;
}

int Connection::post(uint32_t op, const iovec* parts, int count) {
    if (abandoned_ || count > 11) return -1;
    std::lock_guard lock(writeMu_);
    if (dead_) return -1;
    return send(wire::FrameHeader{op | wire::kOneWay, 0}, parts, count, nullptr, 0) == 0 ? 0 : -1;
}

int Connection::call(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, Answer& out, bool prompt) {
    if (abandoned_) return -1;
    uint32_t seq;
    {
        std::lock_guard lock(writeMu_);
        if (dead_) return -1;
        seq = nextSeq_++;
        if (int r = send(wire::FrameHeader{op, seq}, parts, count, fds, nfds); r != 0) return r;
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
