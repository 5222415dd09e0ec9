// Animated GIF encoder: straight-alpha RGBA frames in, a GIF89a file out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <plat/Result.h>

namespace plat::gif {

struct RGBAFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; /* straight (not premultiplied) alpha, row-major, 4 bytes per pixel */
    int delayCentiseconds = 10;
};

struct GifWriteOptions {
    int loopCount = 0;  // 0 = loop forever, -1 = write no loop extension, N = play N times
    // Each frame after the first is cut to the rectangle that changed, with a
    // disposal chosen for the frame after it (keep, clear or restore-to-previous,
    // whichever leaves the least to draw); unchanged pixels inside the rectangle
    // become transparent where that makes the file smaller. Off: every frame is
    // the whole canvas, cleared between frames when the animation has transparency.
    bool cropToChanges = true;
    bool globalPalette = false;  // one colour table for all frames instead of one per frame
    bool interlaced = false;
};

// Every frame must have the same non-zero size (at most 65535 a side) and a matching
// buffer; loopCount must be -1..65535. Pixels with alpha < 128 become the
// transparent index, the rest are written opaque. The composed result of every
// frame shows each pixel as its frame has it, up to quantisation to 256 colours.
Result<std::vector<uint8_t>> encodeGif(const std::vector<RGBAFrame>& frames, const GifWriteOptions& options = {});

// The same encoder for animations too long to hold: frames are handed over one at
// a time and written to `sink` as soon as the frame after them is known, so only
// two frames are ever held. Call order: create, add() for every frame, finish()
// once; nothing is accepted after finish(), and a file without finish() has no
// last frame and no trailer. A global palette needs every frame first, so
// options.globalPalette is refused. Without cropping, frames are cleared between
// them only where the next one has transparency.
class GifStreamWriter {
public:
    // Takes the bytes in order; false stops the writer with a failure.
    using Sink = std::function<bool(const uint8_t* bytes, size_t size)>;
    static Result<std::unique_ptr<GifStreamWriter>> create(int width, int height, Sink sink,
                                                           const GifWriteOptions& options = {});
    ~GifStreamWriter();
    // Same size as the writer's; the frame before it is encoded and written now.
    Result<void> add(const RGBAFrame& frame);
    // The same for a frame given as the writer keeps it, one word a pixel: 0 for a
    // transparent pixel, else 0xFFRRGGBB. A large frame then costs no RGBA copy.
    Result<void> addWords(std::vector<uint32_t> words, int delayCentiseconds);
    // Writes the last frame and the trailer.
    Result<void> finish();

    GifStreamWriter(const GifStreamWriter&) = delete;
    GifStreamWriter& operator=(const GifStreamWriter&) = delete;

private:
    friend Result<std::vector<uint8_t>> encodeGif(const std::vector<RGBAFrame>&, const GifWriteOptions&);
    struct State;
    GifStreamWriter();
    Result<void> start(int width, int height);
    Result<void> take(std::vector<uint32_t> words, int delayCentiseconds);
    std::unique_ptr<State> state_;
};

}  // namespace plat::gif
