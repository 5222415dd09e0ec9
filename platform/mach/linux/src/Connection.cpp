#include "Connection.h"
#include "Rights.h"

#include <plat/mach/Frame.h>
#include <plat/mach/SpinBudget.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace plat::mach {

namespace {

std::atomic<Connection*> g_connection{nullptr};
std::atomic<uint64_t> g_generation{0};
// Closed connections stay allocated: a thread may still be inside one.
std::mutex g_retiredMu;
std::vector<Connection*>* g_retired = nullptr;

// Connection::close() must not be used here: its shutdown would cut the socket the parent still
// uses, and mu_ may have been copied while held by a thread that does not exist in the child.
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
    // The counts are emptied before the new connection becomes visible, so the reset cannot wipe
    // rights obtained through it.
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
    // The shutdown ends a blocked recvmsg and the notify wakes the waiters, which then see dead_.
    // The descriptor number stays taken, so a thread still inside cannot land on another file that
    // reused it.
    dead_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    cv_.notify_all();
}

namespace {

uint64_t nowNs() { return wire::SpinBudget::nowNs(); }

// Each thread's looks before it sleeps (see SpinBudget.h): one for the kernel's own
// prompt answers, one for waits on other tasks, whose lengths differ.
wire::SpinBudget& spinBudget(bool prompt) {
    thread_local wire::SpinBudget budgets[2];
    return budgets[prompt ? 1 : 0];
}

}  // namespace

int Connection::readOne(Answer& into, uint32_t& seq, bool prompt, uint64_t deadlineNs) {
    into.reserve();
    wire::SpinBudget& spin = spinBudget(prompt);
    const uint64_t begun = nowNs();
    const uint64_t lookUntil = begun + spin.ns();
    for (;;) {
        const uint64_t now = nowNs();
        const bool looking = now < lookUntil && (!deadlineNs || now < deadlineNs);
        if (!looking && deadlineNs) {
            if (now >= deadlineNs) {
                // Nothing came: only a wait that outlasted a look says looking would not pay.
                if (now - begun > wire::SpinBudget::kMaxNs) spin.ended(now - begun);
                return 0;
            }
            const uint64_t left = deadlineNs - now;
            timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            pollfd p{fd_, POLLIN, 0};
            int r = ::ppoll(&p, 1, &ts, nullptr);
            if (r == 0 || (r < 0 && errno == EINTR)) continue;
        }
        wire::FrameHeader h{};
        iovec iov[2] = {{&h, sizeof h}, {into.data.get(), wire::kMaxFrame}};
        into.fds.clear();
        const wire::Received got = wire::receiveFrame(fd_, iov, 2, into.fds, looking || deadlineNs ? MSG_DONTWAIT : 0);
        if (got.size < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (looking) wire::SpinBudget::pause();
            continue;
        }
        spin.ended(nowNs() - begun);
        if (got.size < static_cast<ssize_t>(sizeof h)) return -1;
        into.size = static_cast<size_t>(got.size) - sizeof h;
        seq = h.seq;
        return 1;
    }
}

namespace {

// Calls held for the next frame at most: they and that frame's own call make one frame.
constexpr uint32_t kMaxHeld = 32;
static_assert(kMaxHeld < wire::kMaxCallsPerFrame);

}  // namespace

int Connection::send(const wire::FrameHeader& h, const iovec* parts, int count, const int* fds, int nfds) {
    if (count > 11 || nfds > static_cast<int>(wire::kMaxFds)) return EINVAL;
    // The held calls first, then this one, in one frame: one system call, one frame
    // for the kernel to read.
    iovec iov[13];
    size_t n = 0;
    if (heldCalls_) iov[n++] = {held_.data(), held_.size()};
    iov[n++] = {const_cast<wire::FrameHeader*>(&h), sizeof h};
    for (int i = 0; i < count; ++i) iov[n++] = parts[i];
    const ssize_t sent = wire::sendFrame(fd_, iov, n, fds, static_cast<size_t>(nfds), 0);
    const int error = sent < 0 ? errno : 0;
    int result = error == 0 ? 0 : error == EFAULT ? EFAULT : -1;
    if (error == EFAULT && heldCalls_) {
        // This call named memory the task does not have: the held ones still go, alone.
        iovec held{held_.data(), held_.size()};
        if (wire::sendFrame(fd_, &held, 1, nullptr, 0, 0) < 0) result = -1;
    }
    held_.clear();
    heldCalls_ = 0;
    return result;
}

int Connection::defer(uint32_t op, const void* body, size_t size) {
    if (abandoned_) return -1;
    std::lock_guard lock(writeMu_);
    if (dead_) return -1;
    wire::FrameHeader h{op | wire::kOneWay, 0};
    if (heldCalls_ == kMaxHeld) {
        // Full: they go now, ahead of this one.
        iovec part{const_cast<void*>(body), size};
        return send(h, &part, 1, nullptr, 0) == 0 ? 0 : -1;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(&h);
    held_.insert(held_.end(), b, b + sizeof h);
    held_.insert(held_.end(), static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + size);
    ++heldCalls_;
    return 0;
}

int Connection::post(uint32_t op, const iovec* parts, int count) {
    if (abandoned_ || count > 11) return -1;
    std::lock_guard lock(writeMu_);
    if (dead_) return -1;
    return send(wire::FrameHeader{op | wire::kOneWay, 0}, parts, count, nullptr, 0) == 0 ? 0 : -1;
}

int Connection::call(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, Answer& out, bool prompt) {
    int error = 0;
    const uint32_t seq = start(op, parts, count, fds, nfds, error);
    if (!seq) return error;
    return wait(seq, out, prompt) == 0 ? 0 : -1;
}

uint32_t Connection::start(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, int& error) {
    error = -1;
    if (abandoned_) return 0;
    std::lock_guard lock(writeMu_);
    if (dead_) return 0;
    uint32_t seq = nextSeq_++;
    if (seq == 0) seq = nextSeq_++;
    if (int r = send(wire::FrameHeader{op, seq}, parts, count, fds, nfds); r != 0) {
        error = r;
        return 0;
    }
    return seq;
}

int Connection::wait(uint32_t seq, Answer& out, bool prompt, uint64_t deadlineNs) {
    std::unique_lock lock(mu_);
    for (;;) {
        if (auto it = arrived_.find(seq); it != arrived_.end()) {
            out = std::move(it->second);
            arrived_.erase(it);
            return 0;
        }
        if (dead_) return -1;
        if (deadlineNs && nowNs() >= deadlineNs) return 1;
        if (reading_) {
            if (deadlineNs) cv_.wait_for(lock, std::chrono::nanoseconds(deadlineNs - std::min(deadlineNs, nowNs())));
            else cv_.wait(lock);
            continue;
        }
        reading_ = true;
        lock.unlock();
        uint32_t got = 0;
        int r = readOne(out, got, prompt, deadlineNs);
        lock.lock();
        reading_ = false;
        if (r < 0) {
            dead_ = true;
            cv_.notify_all();
            return -1;
        }
        if (r == 0) {
            cv_.notify_all();  // someone else may read now
            return 1;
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
