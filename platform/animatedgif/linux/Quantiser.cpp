#include <plat/gif/Quantiser.h>

#include <algorithm>
#include <array>
#include <limits>

namespace plat::gif {
namespace {

constexpr int kHistBits = 5;
constexpr uint32_t kHistSize = 1u << (3 * kHistBits);
constexpr int kAxisCells = 1 << kHistBits;
constexpr uint32_t kNearestBits = 18;  // the dithered lookup's 6-bit-per-channel grid
constexpr uint32_t kStampLimit = 1u << 24;

// A histogram cell: pixels in it and the sums of their channels.
struct Cell {
    uint32_t count = 0;
    uint64_t sum[3] = {0, 0, 0};
};

// A non-empty cell as the median cut moves it around; `sq` is the sum over its
// pixels of the squared cell mean, which with the sums gives any box's error.
struct Bin {
    uint32_t key;
    uint32_t count;
    uint64_t sum[3];
    double sq;
};

int coordOf(uint32_t key, int axis) { return int(key >> (kHistBits * (2 - axis))) & (kAxisCells - 1); }

// Totals over a set of bins: count, channel sums, and squared means.
struct Moments {
    double n = 0, s[3] = {0, 0, 0}, ss = 0;
    void add(const Bin& b) {
        n += b.count;
        for (int c = 0; c < 3; ++c) s[c] += double(b.sum[c]);
        ss += b.sq;
    }
    void add(const Moments& m) {
        n += m.n;
        for (int c = 0; c < 3; ++c) s[c] += m.s[c];
        ss += m.ss;
    }
    Moments minus(const Moments& m) const {
        Moments r;
        r.n = n - m.n;
        for (int c = 0; c < 3; ++c) r.s[c] = s[c] - m.s[c];
        r.ss = ss - m.ss;
        return r;
    }
    // Weighted squared error around the mean.
    double error() const { return n <= 0 ? 0 : ss - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / n; }
};

struct Box {
    size_t begin, end;  // range in the bin array
    Moments m;
    double error;
};

// Splits the box with the largest error until there are maxColours or nothing
// left to split. Each split looks at every cut between cells along each axis
// (their moments summed per cell row, so the cost is the box's bins, not a sort)
// and keeps the one that leaves the least total error.
std::vector<Rgb> medianCut(std::vector<Bin>& bins, size_t maxColours) {
    Moments all;
    for (const Bin& b : bins) all.add(b);
    std::vector<Box> boxes{{0, bins.size(), all, all.error()}};
    while (boxes.size() < maxColours) {
        size_t pick = boxes.size();
        double best = 0;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].end - boxes[i].begin > 1 && boxes[i].error > best) best = boxes[i].error, pick = i;
        if (pick == boxes.size()) break;
        const Box box = boxes[pick];
        double bestErr = std::numeric_limits<double>::infinity();
        int bestAxis = 0, bestCut = 0;
        Moments bestLeft;
        for (int axis = 0; axis < 3; ++axis) {
            std::array<Moments, kAxisCells> rows{};
            for (size_t i = box.begin; i < box.end; ++i) rows[size_t(coordOf(bins[i].key, axis))].add(bins[i]);
            Moments left;
            for (int cut = 1; cut < kAxisCells; ++cut) {
                left.add(rows[size_t(cut - 1)]);
                if (left.n <= 0 || left.n >= box.m.n) continue;
                const double e = left.error() + box.m.minus(left).error();
                if (e < bestErr) bestErr = e, bestAxis = axis, bestCut = cut, bestLeft = left;
            }
        }
        if (bestCut == 0) break;
        auto mid = std::partition(bins.begin() + long(box.begin), bins.begin() + long(box.end),
                                  [&](const Bin& b) { return coordOf(b.key, bestAxis) < bestCut; });
        const size_t m = size_t(mid - bins.begin());
        const Moments right = box.m.minus(bestLeft);
        boxes[pick] = {box.begin, m, bestLeft, bestLeft.error()};
        boxes.push_back({m, box.end, right, right.error()});
    }
    std::vector<Rgb> pal;
    pal.reserve(boxes.size());
    for (const Box& box : boxes) {
        uint64_t n = 0, s[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            n += bins[i].count;
            for (int c = 0; c < 3; ++c) s[c] += bins[i].sum[c];
        }
        pal.push_back({uint8_t((s[0] + n / 2) / n), uint8_t((s[1] + n / 2) / n), uint8_t((s[2] + n / 2) / n)});
    }
    return pal;
}

// Weights roughly follow perceived brightness so greens stay smooth.
inline int distance(const Rgb& c, int r, int g, int b) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return 3 * dr * dr + 4 * dg * dg + 2 * db * db;
}

inline size_t slotOf(uint32_t word, size_t slots) { return size_t((word * 2654435761u) >> 7) & (slots - 1); }

}  // namespace

struct QuantiserScratch::State {
    std::vector<Cell> hist;         // all empty between palettes
    std::vector<uint32_t> touched;  // cells the palette being made filled
    std::vector<Bin> bins;
    std::vector<uint32_t> nearest;  // stamp << 8 | index; 0 is never a live stamp
    uint32_t nextStamp = 1;
};

QuantiserScratch::QuantiserScratch() : s_(std::make_unique<State>()) {}
QuantiserScratch::~QuantiserScratch() = default;

size_t QuantiserScratch::bytes() const {
    return s_->hist.capacity() * sizeof(Cell) + s_->touched.capacity() * 4 + s_->bins.capacity() * sizeof(Bin) +
           s_->nearest.capacity() * 4;
}

Palette::Palette(const std::vector<std::pair<const uint32_t*, size_t>>& runs, size_t maxColours,
                 QuantiserScratch& scratch)
    : scratch_(&scratch) {
    maxColours = std::clamp<size_t>(maxColours, 1, 256);
    exactKeys_.assign(kExactSlots, 0);
    exactIndex_.assign(kExactSlots, 0);
    bool fits = true;
    uint32_t last = 0;
    for (const auto& [px, n] : runs) {
        for (size_t i = 0; i < n && fits; ++i) {
            const uint32_t w = px[i];
            if (!w || w == last) continue;
            last = w;
            size_t s = slotOf(w, kExactSlots);
            while (exactKeys_[s] && exactKeys_[s] != w) s = (s + 1) & (kExactSlots - 1);
            if (exactKeys_[s]) continue;
            if (colours_.size() == maxColours) {
                fits = false;
                break;
            }
            exactKeys_[s] = w;
            exactIndex_[s] = uint8_t(colours_.size());
            colours_.push_back({uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)});
        }
        if (!fits) break;
    }
    if (fits) return;

    cut_ = true;
    colours_.clear();
    exactKeys_.clear();
    exactIndex_.clear();
    QuantiserScratch::State& st = *scratch.s_;
    if (st.hist.empty()) st.hist.resize(kHistSize);
    st.touched.clear();
    for (const auto& [px, n] : runs) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t w = px[i];
            if (!w) continue;
            const uint32_t r = (w >> 16) & 0xFF, g = (w >> 8) & 0xFF, b = w & 0xFF;
            const uint32_t key = (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3);
            Cell& cell = st.hist[key];
            if (cell.count++ == 0) st.touched.push_back(key);
            cell.sum[0] += r, cell.sum[1] += g, cell.sum[2] += b;
        }
    }
    // Cells in key order, so that the cut does not depend on the order pixels came in.
    std::sort(st.touched.begin(), st.touched.end());
    st.bins.clear();
    for (uint32_t key : st.touched) {
        Cell& cell = st.hist[key];
        double sq = 0;
        for (int c = 0; c < 3; ++c) sq += double(cell.sum[c]) * double(cell.sum[c]) / cell.count;
        st.bins.push_back({key, cell.count, {cell.sum[0], cell.sum[1], cell.sum[2]}, sq});
        cell = Cell{};
    }
    colours_ = medianCut(st.bins, maxColours);

    byGreen_.resize(colours_.size());
    for (size_t i = 0; i < byGreen_.size(); ++i) byGreen_[i] = uint8_t(i);
    std::stable_sort(byGreen_.begin(), byGreen_.end(),
                     [this](uint8_t a, uint8_t b) { return colours_[a].g < colours_[b].g; });
    if (st.nearest.empty() || st.nextStamp == kStampLimit) {
        st.nearest.assign(size_t(1) << kNearestBits, 0);
        st.nextStamp = 1;
    }
    stamp_ = st.nextStamp++;
}

Palette::~Palette() = default;

int Palette::exactIndex(uint32_t word) const {
    size_t s = slotOf(word, kExactSlots);
    while (exactKeys_[s] != word) s = (s + 1) & (kExactSlots - 1);
    return exactIndex_[s];
}

// The colour at the least weighted distance, the lowest index among equals. The
// search walks out from the probe's green in both directions and stops where the
// green difference alone is past the best distance found.
int Palette::nearest(int r, int g, int b) const {
    const size_t n = byGreen_.size();
    size_t hi =
        size_t(std::partition_point(byGreen_.begin(), byGreen_.end(), [&](uint8_t i) { return colours_[i].g < g; }) -
               byGreen_.begin());
    size_t lo = hi;
    int best = std::numeric_limits<int>::max(), bestIndex = 0;
    auto consider = [&](uint8_t i) {
        const int d = distance(colours_[i], r, g, b);
        if (d < best || (d == best && i < bestIndex)) best = d, bestIndex = i;
    };
    for (bool up = true, down = true; up || down;) {
        if (up) {
            if (hi < n && 4 * (colours_[byGreen_[hi]].g - g) * (colours_[byGreen_[hi]].g - g) <= best)
                consider(byGreen_[hi++]);
            else up = false;
        }
        if (down) {
            if (lo > 0 && 4 * (g - colours_[byGreen_[lo - 1]].g) * (g - colours_[byGreen_[lo - 1]].g) <= best)
                consider(byGreen_[--lo]);
            else down = false;
        }
    }
    return bestIndex;
}

void Palette::map(const uint32_t* px, int w, int h, int x0, int y0, int transparent, uint8_t* out) {
    // Light 4x4 ordered dither against banding; the nearest colour is cached on a
    // 6-bit-per-channel grid.
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    uint32_t lastWord = 0;
    uint8_t lastIndex = 0;
    uint32_t* cache = cut_ ? scratch_->s_->nearest.data() : nullptr;
    for (int y = 0; y < h; ++y) {
        const int* bayer = kBayer[(y0 + y) & 3];
        for (int x = 0; x < w; ++x, ++px, ++out) {
            const uint32_t v = *px;
            if (!v) {
                *out = uint8_t(transparent);
                continue;
            }
            if (!cut_) {
                // Exact colours: runs of one colour look it up once.
                if (v != lastWord) lastWord = v, lastIndex = uint8_t(exactIndex(v));
                *out = lastIndex;
                continue;
            }
            const int d = (bayer[(x0 + x) & 3] - 8) / 2;  // -4..3, about one grid step
            auto ch = [d](int c) { return uint32_t(std::clamp(c + d, 0, 255) >> 2); };
            const uint32_t key = ch(int(v >> 16) & 0xFF) << 12 | ch(int(v >> 8) & 0xFF) << 6 | ch(int(v) & 0xFF);
            uint32_t& slot = cache[key];
            if (slot >> 8 != stamp_)
                slot = stamp_ << 8 | uint32_t(nearest(int((key >> 12) << 2 | 2), int(((key >> 6) & 63) << 2 | 2),
                                                      int((key & 63) << 2 | 2)));
            *out = uint8_t(slot);
        }
    }
}

}  // namespace plat::gif
