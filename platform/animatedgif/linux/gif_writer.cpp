/*
 * Encodes equally sized RGBA frames into a GIF in memory through giflib. encodeGif checks the
 * input, writes the header and the optional loop extension, then has quantize turn each frame into
 * palette indices and writes it with its own palette. quantize keeps exact colours where they fit;
 * otherwise medianCut builds the palette and nearest maps pixels to it. Rejected input or a failed
 * giflib call that is checked gives an empty vector, not a partial file.
 */
#include "gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

namespace plat::gif {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// One palette per frame. Frames with few colours get them exactly; the rest go
// through a variance-driven median cut over a 5-bit-per-channel histogram, with
// palette entries at the true mean of the colours they stand for.
struct Quantized {
    std::vector<Rgb> palette;  // opaque colours; the transparent index follows them
    int transparent = -1;
    std::vector<uint8_t> indices;
};

constexpr int kHistBits = 5;
constexpr int kHistSize = 1 << (3 * kHistBits);

// sum adds up the full 8-bit values, so sum / count is the true mean and not the centre of the
// bin. count must be nonzero wherever a mean is taken, which is why quantize drops empty bins
// first.
struct Bin {
    uint32_t key;
    uint32_t count;
    uint64_t sum[3];
};

// Order by mean along one channel; the key breaks ties so sorting is deterministic.
bool binLess(const Bin& a, const Bin& b, int axis) {
    double ma = double(a.sum[axis]) / a.count, mb = double(b.sum[axis]) / b.count;
    return ma != mb ? ma < mb : a.key < b.key;
}

struct Box {
    size_t begin, end;  // range in the bin array
    double error;       // weighted squared error around the mean
};

// Sum of squares minus squared sum over count. Two single-pixel bins with red 10 and 20 and no
// green or blue give 500 - 900 / 2 = 50, the same as 25 + 25 around the mean 15.
double boxError(const Bin* bins, size_t b, size_t e) {
    double n = 0, s[3] = {0, 0, 0}, ss = 0;
    for (size_t i = b; i < e; ++i) {
        n += bins[i].count;
        for (int c = 0; c < 3; ++c) {
            double m = double(bins[i].sum[c]) / bins[i].count;
            s[c] += double(bins[i].sum[c]);
            ss += m * m * bins[i].count;
        }
    }
    if (n == 0) return 0;
    return ss - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n;
}

// Keeps splitting the box with the largest error. Boxes are separate contiguous ranges of bins, so
// sorting inside one leaves the others intact. bins must not be empty, or the mean at the end
// would divide by zero.
std::vector<Rgb> medianCut(std::vector<Bin>& bins, size_t maxColours) {
    std::vector<Box> boxes{{0, bins.size(), boxError(bins.data(), 0, bins.size())}};
    while (boxes.size() < maxColours) {
        size_t pick = boxes.size();
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].end - boxes[i].begin > 1 && boxes[i].error > best) best = boxes[i].error, pick = i;
        // No box has both several bins and a positive error, so the palette may come out shorter
        // than maxColours.
        if (pick == boxes.size()) break;
        Box box = boxes[pick];
        // Try each axis; keep the split that leaves the least total error.
        double bestErr = std::numeric_limits<double>::infinity();
        int bestAxis = 0;
        size_t bestCut = 0;
        std::vector<Bin> scratch(bins.begin() + box.begin, bins.begin() + box.end);
        for (int axis = 0; axis < 3; ++axis) {
            std::sort(scratch.begin(), scratch.end(),
                      [axis](const Bin& a, const Bin& b) { return binLess(a, b, axis); });
            // Prefix sums give each cut's error in O(1).
            size_t m = scratch.size();
            std::vector<double> pn(m + 1, 0), pss(m + 1, 0);
            std::vector<std::array<double, 3>> ps(m + 1, {0, 0, 0});
            for (size_t i = 0; i < m; ++i) {
                const Bin& bn = scratch[i];
                pn[i + 1] = pn[i] + bn.count;
                double sq = 0;
                for (int c = 0; c < 3; ++c) {
                    ps[i + 1][c] = ps[i][c] + double(bn.sum[c]);
                    double mean = double(bn.sum[c]) / bn.count;
                    sq += mean * mean * bn.count;
                }
                pss[i + 1] = pss[i] + sq;
            }
            auto err = [&](size_t a, size_t b) {
                double n = pn[b] - pn[a];
                double s2 = 0;
                for (int c = 0; c < 3; ++c) {
                    double s = ps[b][c] - ps[a][c];
                    s2 += s * s;
                }
                return (pss[b] - pss[a]) - s2 / n;
            };
            // Cuts run from 1 to m - 1 so that neither half is empty; an empty half would make err
            // divide by zero.
            for (size_t cut = 1; cut < m; ++cut) {
                double e = err(0, cut) + err(cut, m);
                if (e < bestErr) bestErr = e, bestAxis = axis, bestCut = cut;
            }
        }
        // bestCut is a position in the order of the winning axis, while scratch was last sorted by
        // blue. The key tie-break makes this sort reproduce that order exactly.
        std::sort(bins.begin() + box.begin, bins.begin() + box.end,
                  [bestAxis](const Bin& a, const Bin& b) { return binLess(a, b, bestAxis); });
        size_t mid = box.begin + bestCut;
        boxes[pick] = {box.begin, mid, boxError(bins.data(), box.begin, mid)};
        boxes.push_back({mid, box.end, boxError(bins.data(), mid, box.end)});
    }
    std::vector<Rgb> pal;
    for (const Box& box : boxes) {
        uint64_t n = 0, s[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            n += bins[i].count;
            for (int c = 0; c < 3; ++c) s[c] += bins[i].sum[c];
        }
        // Adding n / 2 rounds to the nearest value: a sum of 11 over 4 pixels gives (11 + 2) / 4 =
        // 3, not 2.
        pal.push_back({uint8_t((s[0] + n / 2) / n), uint8_t((s[1] + n / 2) / n), uint8_t((s[2] + n / 2) / n)});
    }
    return pal;
}

int nearest(const std::vector<Rgb>& pal, int r, int g, int b) {
    int best = 0, bestD = std::numeric_limits<int>::max();
    for (size_t i = 0; i < pal.size(); ++i) {
        // Weights roughly follow perceived brightness so greens stay smooth.
        int dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
        int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestD) bestD = d, best = int(i);
    }
    return best;
}

Quantized quantize(const RGBAFrame& f) {
    const size_t n = size_t(f.width) * size_t(f.height);
    const uint8_t* px = f.rgba.data();
    Quantized q;
    q.indices.resize(n);
    bool anyTransparent = false;
    for (size_t i = 0; i < n; ++i)
        if (px[4 * i + 3] < 128) {
            anyTransparent = true;
            break;
        }
    // A palette holds 256 entries in all, so one is kept free for the transparent index.
    const size_t maxColours = anyTransparent ? 255 : 256;

    // Exact palette when the frame has few enough distinct colours.
    std::unordered_map<uint32_t, uint8_t> exact;
    bool fits = true;
    for (size_t i = 0; i < n && fits; ++i) {
        const uint8_t* p = px + 4 * i;
        if (p[3] < 128) continue;
        uint32_t key = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        if (exact.count(key)) continue;
        if (exact.size() == maxColours) fits = false;
        else {
            exact.emplace(key, uint8_t(q.palette.size()));
            q.palette.push_back({p[0], p[1], p[2]});
        }
    }
    if (fits) {
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = px + 4 * i;
            if (p[3] < 128) continue;
            q.indices[i] = exact[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
        }
    } else {
        std::vector<Bin> hist(kHistSize);
        for (uint32_t k = 0; k < kHistSize; ++k) hist[k] = {k, 0, {0, 0, 0}};
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = px + 4 * i;
            if (p[3] < 128) continue;
            // Keeps the top five bits of each channel: (200, 100, 50) gives 25, 12 and 6, so the
            // key is 25 * 1024 + 12 * 32 + 6 = 25990.
            uint32_t key = uint32_t(p[0] >> 3) << 10 | uint32_t(p[1] >> 3) << 5 | (p[2] >> 3);
            Bin& b = hist[key];
            ++b.count;
            b.sum[0] += p[0], b.sum[1] += p[1], b.sum[2] += p[2];
        }
        std::vector<Bin> bins;
        for (const Bin& b : hist)
            if (b.count) bins.push_back(b);
        q.palette = medianCut(bins, maxColours);

        // Light 4x4 ordered dither against banding; the nearest colour is cached on a
        // 6-bit-per-channel grid.
        static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
        std::vector<int16_t> lookup(1 << 18, -1);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                size_t i = size_t(y) * f.width + x;
                const uint8_t* p = px + 4 * i;
                if (p[3] < 128) continue;
                int d = kBayer[y & 3][x & 3] - 8;  // -8..7, about one grid step
                // d / 2 shifts a channel by -4 to 3. The clamp keeps the result within 0 to 63, so
                // that it cannot spill into the neighbouring channel's bits of the key: 254 + 3
                // becomes 255 and then 63.
                auto ch = [d](int v) { return std::clamp(v + d / 2, 0, 255) >> 2; };
                uint32_t key = uint32_t(ch(p[0])) << 12 | uint32_t(ch(p[1])) << 6 | uint32_t(ch(p[2]));
                int16_t& slot = lookup[key];
                if (slot < 0)
                    slot = int16_t(nearest(q.palette, int((key >> 12) << 2 | 2), int(((key >> 6) & 63) << 2 | 2),
                                           int((key & 63) << 2 | 2)));
                q.indices[i] = uint8_t(slot);
            }
        }
    }
    if (anyTransparent) {
        // The index right after the opaque colours; a wholly transparent frame has an empty
        // palette and uses index 0.
        q.transparent = int(q.palette.size());
        for (size_t i = 0; i < n; ++i)
            if (px[4 * i + 3] < 128) q.indices[i] = uint8_t(q.transparent);
    }
    return q;
}

// Output callback for giflib: UserData is the vector given to EGifOpen, and returning len reports
// the bytes as written.
int writeToVector(GifFileType* gif, const GifByteType* bytes, int len) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + len);
    return len;
}

struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        EGifCloseFile(g, &err);
    }
};

}  // namespace

std::vector<uint8_t> encodeGif(const std::vector<RGBAFrame>& frames, int loopCount) {
    if (frames.empty() || loopCount < -1 || loopCount > 0xFFFF) return {};
    const int w = frames[0].width, h = frames[0].height;
    if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) return {};
    bool anyTransparent = false;
    for (const RGBAFrame& f : frames) {
        if (f.width != w || f.height != h || f.rgba.size() != size_t(w) * size_t(h) * 4) return {};
        for (size_t i = 3; i < f.rgba.size() && !anyTransparent; i += 4) anyTransparent = f.rgba[i] < 128;
    }

    std::vector<uint8_t> out;
    int err = 0;
    // out is declared before gif and so outlives it, because closing the handle on an early return
    // still writes through the callback.
    std::unique_ptr<GifFileType, GifCloser> gif(EGifOpen(&out, writeToVector, &err));
    if (!gif) return {};
    EGifSetGifVersion(gif.get(), true);
    if (EGifPutScreenDesc(gif.get(), w, h, 8, 0, nullptr) != GIF_OK) return {};

    if (loopCount >= 0) {
        static const char kApp[] = "NETSCAPE2.0";
        const GifByteType loop[3] = {1, GifByteType(loopCount & 0xFF), GifByteType(loopCount >> 8)};
        if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(gif.get(), 11, kApp) != GIF_OK ||
            EGifPutExtensionBlock(gif.get(), 3, loop) != GIF_OK || EGifPutExtensionTrailer(gif.get()) != GIF_OK)
            return {};
    }

    for (const RGBAFrame& f : frames) {
        Quantized q = quantize(f);
        size_t used = q.palette.size() + (q.transparent >= 0 ? 1 : 0);
        // GifMakeMapObject needs a power of two. Five colours plus the transparent entry make 6,
        // so bits ends at 3 and the map has 8 entries.
        int bits = 1;
        while ((size_t(1) << bits) < used) ++bits;
        ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
        if (!map) return {};
        for (size_t i = 0; i < q.palette.size(); ++i) map->Colors[i] = {q.palette[i].r, q.palette[i].g, q.palette[i].b};

        // Full-canvas frames: clearing between frames keeps transparent pixels from
        // showing the previous frame through.
        GraphicsControlBlock gcb{};
        // One transparent pixel in any frame switches the disposal of all frames, since it is the
        // frame before the transparent one that has to be cleared.
        gcb.DisposalMode = anyTransparent ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = std::clamp(f.delayCentiseconds, 0, 0xFFFF);
        gcb.TransparentColor = q.transparent >= 0 ? q.transparent : NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        size_t extLen = EGifGCBToExtension(&gcb, ext);
        bool ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, int(extLen), ext) == GIF_OK &&
                  EGifPutImageDesc(gif.get(), 0, 0, w, h, false, map) == GIF_OK;
        // EGifPutImageDesc makes its own copy of the map, so this one is freed on success and
        // failure alike.
        GifFreeMapObject(map);
        if (!ok) return {};
        for (int y = 0; y < h; ++y)
            if (EGifPutLine(gif.get(), q.indices.data() + size_t(y) * w, w) != GIF_OK) return {};
    }
    // Released first, because EGifCloseFile frees the handle and the deleter must not close it
    // again. Its result matters: this call writes the trailer.
    GifFileType* raw = gif.release();
    if (EGifCloseFile(raw, &err) != GIF_OK) return {};
    return out;
}

}  // namespace plat::gif
