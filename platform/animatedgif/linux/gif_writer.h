// Animated GIF encoder used by the sample generator: straight-alpha RGBA frames in,
// a GIF89a file out (per-frame palette, one transparent index, NETSCAPE loop block).
#pragma once

#include <cstdint>
#include <vector>

namespace plat::gif {

struct RGBAFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba; /* straight (not premultiplied) alpha, row-major, 4 bytes per pixel */
    int delayCentiseconds = 10;
};

// loopCount: 0 = loop forever, -1 = write no loop extension, N = play N times.
// Every frame must have the same non-zero size (at most 65535 a side) and a matching
// buffer; anything else yields an empty result. Pixels with alpha < 128 become the
// transparent index, the rest are written opaque.
std::vector<uint8_t> encodeGif(const std::vector<RGBAFrame>& frames, int loopCount);

}  // namespace plat::gif
