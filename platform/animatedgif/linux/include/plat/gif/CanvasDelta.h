// A canvas held as what differs from another canvas of the same size, in tiles:
// the writer's "canvas before this frame", which differs from the frame itself
// only where the frame draws. Tiles that equal the other canvas are not stored,
// tiles that are all transparent are marked, the rest are copied.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::gif {

class CanvasDelta {
public:
    static constexpr int kTile = 16;

    // The w x h canvas whose pixel at (x, y) is at(i, x, y) (i = y * w + x), as its
    // differences from `ref` (w * h words).
    template <class At>
    void build(int w, int h, const uint32_t* ref, At at) {
        tilesX_ = (w + kTile - 1) / kTile;
        const int tilesY = (h + kTile - 1) / kTile;
        tile_.assign(size_t(tilesX_) * size_t(tilesY), kSame);
        // Which tiles are stored first, so that the store is allocated once, at its size.
        size_t stored = 0;
        forEachTile(w, h, [&](int32_t& t, int x0, int y0, int x1, int y1) {
            bool differs = false, clear = true;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    const uint32_t v = at(i, x, y);
                    differs |= v != ref[i];
                    clear &= v == 0;
                }
            if (differs) t = clear ? kClear : int32_t(stored++);
        });
        store_.clear();
        store_.shrink_to_fit();
        store_.resize(stored * kTile * kTile);
        forEachTile(w, h, [&](int32_t& t, int x0, int y0, int x1, int y1) {
            if (t < 0) return;
            uint32_t* out = store_.data() + size_t(t) * kTile * kTile;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    out[(y - y0) * kTile + (x - x0)] = at(size_t(y) * size_t(w) + size_t(x), x, y);
        });
    }

    // The pixel at (x, y), given the other canvas's pixel there.
    uint32_t at(int x, int y, uint32_t ref) const {
        const int32_t t = tile_[size_t(y / kTile) * size_t(tilesX_) + size_t(x / kTile)];
        if (t == kSame) return ref;
        if (t == kClear) return 0;
        return store_[size_t(t) * kTile * kTile + size_t(y % kTile) * kTile + size_t(x % kTile)];
    }

    size_t bytes() const { return tile_.capacity() * sizeof(int32_t) + store_.capacity() * 4; }

private:
    static constexpr int32_t kSame = -1, kClear = -2;

    template <class F>
    void forEachTile(int w, int h, F f) {
        for (int y0 = 0, ty = 0; y0 < h; y0 += kTile, ++ty)
            for (int x0 = 0, tx = 0; x0 < w; x0 += kTile, ++tx)
                f(tile_[size_t(ty) * size_t(tilesX_) + size_t(tx)], x0, y0, std::min(w, x0 + kTile),
                  std::min(h, y0 + kTile));
    }

    int tilesX_ = 0;
    std::vector<int32_t> tile_;
    std::vector<uint32_t> store_;
};

}  // namespace plat::gif
