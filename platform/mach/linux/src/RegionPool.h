// Pages for the out-of-line regions a task receives. Making and faulting in a
// fresh mapping costs more than copying the region's bytes, so a region the task
// gives back with vm_deallocate is kept, pages and all, for the next region of
// its size. Kept regions stay mapped: a task that touches a region after giving it
// back reads another message's bytes instead of faulting, as it would once the
// kernel reused the address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace plat::mach {

class RegionPool {
public:
    static RegionPool& instance();
    // Regions up to this size are received as copies into the pool's pages.
    static constexpr size_t kMaxCopied = 8u << 20;

    // A private mapping of `size` bytes (whole pages) with its pages in place, or nullptr.
    void* take(size_t size);
    // vm_deallocate of [start, start + length): true when that was exactly one region
    // handed out here and it is kept; otherwise the caller unmaps the range, and
    // any handed-out region it overlaps is forgotten.
    bool giveBack(uintptr_t start, size_t length);
    // Unmaps the kept regions that overlap the range, so that a fixed allocation there
    // finds it free.
    bool clear(uintptr_t start, size_t length);

private:
    RegionPool() = default;

    std::mutex mu_;
    std::map<uintptr_t, size_t> out_;                // handed out, by address
    std::map<size_t, std::vector<uintptr_t>> kept_;  // given back, by size
    size_t keptBytes_ = 0;
};

}  // namespace plat::mach
