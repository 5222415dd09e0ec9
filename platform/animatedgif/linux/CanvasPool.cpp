/*
 * Recycles canvas pixel buffers: a released one waits in a shared, locked pool until a request for
 * exactly the same pixel count takes it. Small buffers, and those that would overfill the pool,
 * are freed instead.
 */
#include <plat/gif/CanvasPool.h>

#include <mutex>
#include <vector>

namespace plat::gif {
namespace {

struct Kept {
    uint32_t* pixels;
    size_t count;
};
struct Pool {
    std::mutex m;
    std::vector<Kept> kept;
    size_t bytes = 0;
};
Pool& pool() {
    // Never deleted, so a canvas released during static destruction still finds the pool.
    static auto* p = new Pool;
    return *p;
}

}  // namespace

void CanvasRelease::operator()(uint32_t* p) const {
    if (!p) return;
    Pool& pl = pool();
    if (pixels * 4 >= CanvasPool::kSmallestKept) {
        std::lock_guard g(pl.m);
        const size_t bytes = pixels * 4;
        if (pl.kept.size() < CanvasPool::kMaxCanvases && pl.bytes + bytes <= CanvasPool::kMaxBytes) {
            pl.kept.push_back({p, pixels});
            pl.bytes += bytes;
            return;
        }
    }
    delete[] p;
}

CanvasPixels CanvasPool::take(size_t pixels) {
    Pool& pl = pool();
    if (pixels * 4 >= kSmallestKept) {
        std::lock_guard g(pl.m);
        for (size_t i = pl.kept.size(); i-- > 0;) {
            if (pl.kept[i].count != pixels) continue;
            uint32_t* p = pl.kept[i].pixels;
            pl.kept.erase(pl.kept.begin() + long(i));
            pl.bytes -= pixels * 4;
            return CanvasPixels(p, CanvasRelease{pixels});
        }
    }
    // Fresh pixels are uninitialised and reused ones hold old contents, so the caller must write
    // them before reading.
    return CanvasPixels(new uint32_t[pixels], CanvasRelease{pixels});
}

size_t CanvasPool::keptBytes() {
    std::lock_guard g(pool().m);
    return pool().bytes;
}

}  // namespace plat::gif
