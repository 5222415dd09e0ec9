// Animated GIF encoder: straight-alpha RGBA frames in, a GIF89a file out.
#pragma once

#include <cstdint>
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

}  // namespace plat::gif
