/*
 * Moves the slow work on memory files, closing them and filling new ones with pages, to one
 * detached thread. Callers only leave requests under `mu_`: descriptors in `closing_`, a wanted
 * size in `wantSpare_`; the first request starts the thread. run() serves closes before spares and
 * lets go of the lock around its system calls, so callers don't wait for them. A forked child
 * drops the instance and makes its own on next use.
 */
#include "Reclaimer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mach/vm_map.h>

#include <algorithm>

namespace plat::mach {

namespace {

constexpr size_t kMaxSpareBytes = 16u << 20;
constexpr size_t kSpares = 2;
constexpr size_t kMaxKept = 64;

Reclaimer* g_instance = nullptr;

void forkChild() {
    // The parent's thread is not in the child, and its lock may be held: start afresh.
    g_instance = nullptr;
}

struct AtFork {
    AtFork() { pthread_atfork(nullptr, nullptr, &forkChild); }
} g_atFork;

}  // namespace

Reclaimer& Reclaimer::instance() {
    static std::mutex mu;
    if (!g_instance) {
        std::lock_guard lock(mu);
        if (!g_instance) g_instance = new Reclaimer;
    }
    return *g_instance;
}

// Call with `mu_` held: it guards `started_`, and the new thread waits for it until the caller has
// finished queuing.
void Reclaimer::start() {
    if (started_) return;
    started_ = true;
    std::thread([this] { run(); }).detach();
}

int Reclaimer::takeSpare(size_t size) {
    std::lock_guard lock(mu_);
    if (spares_.empty() || spareSize_ < size) return -1;
    int fd = spares_.front();
    spares_.pop_front();
    return fd;
}

void Reclaimer::prepareSpare(size_t size) {
    if (size > kMaxSpareBytes) return;
    std::lock_guard lock(mu_);
    // The pool's target is two spares, fewer if they would pass 16 MiB, but at least one: 6 MiB
    // gives 2, 10 MiB gives 1.
    if (spareSize_ == size && spares_.size() >= std::max<size_t>(1, std::min(kSpares, kMaxSpareBytes / size))) return;
    wantSpare_ = size;
    start();
    cv_.notify_one();
}

bool Reclaimer::keep(void* address, int fd) {
    std::lock_guard lock(mu_);
    if (kept_.size() >= kMaxKept) return false;
    kept_[address] = fd;
    return true;
}

void Reclaimer::release(void* address) {
    std::lock_guard lock(mu_);
    auto it = kept_.find(address);
    if (it == kept_.end()) return;
    closing_.push_back(it->second);
    kept_.erase(it);
    start();
    cv_.notify_one();
}

void Reclaimer::closeLater(int fd) {
    std::lock_guard lock(mu_);
    closing_.push_back(fd);
    start();
    cv_.notify_one();
}

void Reclaimer::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return !closing_.empty() || wantSpare_ != 0; });
        while (!closing_.empty()) {
            int fd = closing_.front();
            closing_.pop_front();
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
        if (size_t size = wantSpare_) {
            // Cleared before the lock is first released, so a size requested while spares are
            // growing survives for the next round.
            wantSpare_ = 0;
            // Spares of another size go; then the pool is filled up to its count.
            if (spareSize_ != size) {
                for (int fd : spares_) closing_.push_back(fd);
                spares_.clear();
                spareSize_ = size;
            }
            size_t count = std::max<size_t>(1, std::min(kSpares, kMaxSpareBytes / size));
            // The count is checked again after each file, since takeSpare may have removed one
            // while the lock was free.
            while (spares_.size() < count && spareSize_ == size) {
                lock.unlock();
                int fd = ::memfd_create("mach-ool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
                if (fd >= 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(size)) != 0) {
                    ::close(fd);
                    fd = -1;
                }
                lock.lock();
                // Gives up until the next prepareSpare instead of retrying in a loop.
                if (fd < 0) break;
                if (spareSize_ == size) spares_.push_back(fd);
                else closing_.push_back(fd);
            }
            while (!closing_.empty()) {
                int fd = closing_.front();
                closing_.pop_front();
                lock.unlock();
                ::close(fd);
                lock.lock();
            }
        }
    }
}

}  // namespace plat::mach
