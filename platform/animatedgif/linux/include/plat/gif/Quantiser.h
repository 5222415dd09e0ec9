// Colour tables for the GIF writer: at most 256 colours chosen for a frame (or a
// whole file), and how each pixel finds its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace plat::gif {

struct Rgb {
    uint8_t r, g, b;
};

// What a writer keeps between frames so that each frame's table costs what its
// pixels touch, not a clear of the whole colour space: the histogram (emptied by
// the cells it used) and the nearest-colour cache (entries stamped with the table
// that made them, so a new table finds the old ones stale without a refill).
class QuantiserScratch {
public:
    QuantiserScratch();
    ~QuantiserScratch();
    QuantiserScratch(const QuantiserScratch&) = delete;
    QuantiserScratch& operator=(const QuantiserScratch&) = delete;
    // Bytes held for reuse.
    size_t bytes() const;

private:
    friend class Palette;
    struct State;
    std::unique_ptr<State> s_;
};

// Frames with few colours get them exactly; the rest go through a variance-driven
// median cut over a 5-bit-per-channel histogram, with palette entries at the true
// mean of the colours they stand for, and a light ordered dither on the way to
// indices.
class Palette {
public:
    // From every opaque word (0xFFRRGGBB; 0 is transparent and skipped) of the runs.
    Palette(const std::vector<std::pair<const uint32_t*, size_t>>& runs, size_t maxColours, QuantiserScratch& scratch);
    ~Palette();
    Palette(const Palette&) = delete;
    Palette& operator=(const Palette&) = delete;

    const std::vector<Rgb>& colours() const { return colours_; }
    bool exact() const { return !cut_; }

    // Indices of a w x h block whose top left corner is (x0, y0) on the canvas; 0
    // words take `transparent`. Dithering follows canvas positions, so a block cut
    // from a frame gets the same pattern the whole frame would.
    void map(const uint32_t* px, int w, int h, int x0, int y0, int transparent, uint8_t* out);

private:
    int exactIndex(uint32_t word) const;
    int nearest(int r, int g, int b) const;

    std::vector<Rgb> colours_;
    // Exact colours: open addressing on the word (0 marks a free slot).
    static constexpr size_t kExactSlots = 512;
    std::vector<uint32_t> exactKeys_;
    std::vector<uint8_t> exactIndex_;
    // Cut colours: indices ordered by green, for a nearest search that stops early.
    bool cut_ = false;
    std::vector<uint8_t> byGreen_;
    QuantiserScratch* scratch_ = nullptr;
    uint32_t stamp_ = 0;
};

}  // namespace plat::gif
