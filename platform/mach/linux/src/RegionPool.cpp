#include "RegionPool.h"

#include <mach/mach.h>

#include <sys/mman.h>

#include <pthread.h>

namespace plat::mach {

namespace {

// What the pool may hold at once: a few replies' worth, a large one included.
constexpr size_t kMaxKeptBytes = RegionPool::kMaxCopied;

RegionPool* g_instance = nullptr;

struct AtFork {
    // A child keeps its copies of the pages but not the parent's lock.
    AtFork() {
        pthread_atfork(nullptr, nullptr, [] { g_instance = nullptr; });
    }
} g_atFork;

}  // namespace

RegionPool& RegionPool::instance() {
    static std::mutex mu;
    if (!g_instance) {
        std::lock_guard lock(mu);
        if (!g_instance) g_instance = new RegionPool;
    }
    return *g_instance;
}

void* RegionPool::take(size_t size) {
    if (size == 0 || size % vm_page_size) return nullptr;
    std::unique_lock lock(mu_);
    uintptr_t a = 0;
    if (auto it = kept_.find(size); it != kept_.end() && !it->second.empty()) {
        a = it->second.back();
        it->second.pop_back();
        keptBytes_ -= size;
    } else {
        // Faulting a fresh mapping in is the slow part: not while other threads wait for the pool.
        lock.unlock();
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        a = reinterpret_cast<uintptr_t>(p);
        lock.lock();
    }
    out_[a] = size;
    return reinterpret_cast<void*>(a);
}

bool RegionPool::giveBack(uintptr_t start, size_t length) {
    std::lock_guard lock(mu_);
    if (out_.empty()) return false;
    auto it = out_.lower_bound(start);
    if (it != out_.end() && it->first == start && it->second == length) {
        out_.erase(it);
        if (length > kMaxKeptBytes - keptBytes_) return false;
        kept_[length].push_back(start);
        keptBytes_ += length;
        return true;
    }
    // A range that is not one whole region: whatever it covers is no longer ours.
    if (it != out_.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second > start) it = prev;
    }
    while (it != out_.end() && it->first < start + length) it = out_.erase(it);
    return false;
}

bool RegionPool::clear(uintptr_t start, size_t length) {
    std::lock_guard lock(mu_);
    bool any = false;
    for (auto& [size, kept] : kept_)
        for (size_t i = 0; i < kept.size();) {
            if (kept[i] < start + length && start < kept[i] + size) {
                ::munmap(reinterpret_cast<void*>(kept[i]), size);
                keptBytes_ -= size;
                kept[i] = kept.back();
                kept.pop_back();
                any = true;
            } else {
                ++i;
            }
        }
    return any;
}

}  // namespace plat::mach
