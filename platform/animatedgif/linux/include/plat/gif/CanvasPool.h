// Canvases let go of, kept for the next canvas of the same size. A large canvas
// is its own mapping, and a fresh one costs a page fault for every 4 KB written
// (most of a cold capture's decode); one taken from here is already resident.
// Bounded: at most kMaxCanvases and kMaxBytes are kept, and the rest go back to
// the system; canvases under kSmallestKept are the allocator's business alone. Kept canvases are no image's, so no
// budget is charged for them; the bound is what they can cost. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace plat::gif {

struct CanvasRelease {
    size_t pixels = 0;
    void operator()(uint32_t* p) const;
};
using CanvasPixels = std::unique_ptr<uint32_t[], CanvasRelease>;

class CanvasPool {
public:
    static constexpr size_t kMaxCanvases = 8;
    static constexpr size_t kMaxBytes = size_t(24) << 20;
    static constexpr size_t kSmallestKept = size_t(64) << 10;

    // A canvas of `pixels` words, its contents undefined.
    static CanvasPixels take(size_t pixels);
    // Bytes kept now.
    static size_t keptBytes();
};

}  // namespace plat::gif
