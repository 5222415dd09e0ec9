/*
 * Shared fixtures for the render tests: premultiplied pixel words to fill bitmaps with, ready-made
 * nodes, and scans that reduce a rendered bitmap to the extent of its ink. The printer sits in
 * plat::render so that GoogleTest finds it by argument-dependent lookup when an assertion on a
 * colour fails.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "plat/render/Bitmap.h"
#include "plat/render/Node.h"

namespace plat::render {
inline void PrintTo(const RGBA8& c, std::ostream* os) {
    *os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}
}  // namespace plat::render

namespace plat::render::test {

// Opaque or translucent colour as a premultiplied ARGB word.
inline uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // Adding 127 before dividing rounds to nearest: c = 3 at a = 128 is 384 / 255 = 1.5 and gives
    // 2, not 1.
    auto pm = [a](uint8_t c) { return uint32_t((c * a + 127) / 255); };
    return (uint32_t(a) << 24) | (pm(r) << 16) | (pm(g) << 8) | pm(b);
}

inline constexpr Color kRed{1, 0, 0, 1}, kGreen{0, 1, 0, 1}, kBlue{0, 0, 1, 1}, kWhite{1, 1, 1, 1};

inline std::shared_ptr<Node> box(Rect frame, std::optional<Color> bg = std::nullopt) {
    auto n = std::make_shared<Node>();
    n->frame = frame;
    n->background = bg;
    return n;
}

// First and last column holding any pixel with alpha above `threshold`; {-1,-1} when none.
inline std::pair<int, int> inkColumns(const Bitmap& b, int threshold = 0) {
    // -1 marks "nothing found yet": first is set once, last moves on with each inked column, and
    // the break ends only that column's scan.
    int first = -1, last = -1;
    for (int x = 0; x < b.width(); ++x)
        for (int y = 0; y < b.height(); ++y)
            if (b.pixel(x, y).a > threshold) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

inline std::pair<int, int> inkRows(const Bitmap& b, int threshold = 0) {
    int first = -1, last = -1;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y).a > threshold) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

}  // namespace plat::render::test
