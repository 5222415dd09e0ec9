// What a GIF file a command wrote says of its frames, read block by block as the
// format lays them out (no decoding): the logical screen and each frame's delay,
// in centiseconds, from its graphic control extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace mvtest {

struct GifFrames {
    int width = 0, height = 0;
    std::vector<int> delays;  // one a frame, 0 for a frame without a control extension
    long total() const {
        long sum = 0;
        for (int d : delays) sum += d;
        return sum;
    }
};

// Nothing when the file is no well-formed GIF up to its trailer.
inline std::optional<GifFrames> readGifFrames(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    size_t at = 13;
    if (d.size() < at || std::string(d.begin(), d.begin() + 6) != "GIF89a") return std::nullopt;
    GifFrames out;
    out.width = d[6] | d[7] << 8;
    out.height = d[8] | d[9] << 8;
    if (d[10] & 0x80) at += 3u << ((d[10] & 7) + 1);
    auto skipSubBlocks = [&] {
        while (at < d.size() && d[at] != 0) at += d[at] + 1u;
        ++at;
    };
    int pendingDelay = 0;
    while (at < d.size()) {
        const uint8_t block = d[at++];
        if (block == 0x3B) return out;
        if (block == 0x21 && at + 1 < d.size()) {
            const uint8_t label = d[at++];
            if (label == 0xF9 && at + 4 < d.size()) pendingDelay = d[at + 2] | d[at + 3] << 8;
            skipSubBlocks();
        } else if (block == 0x2C && at + 9 <= d.size()) {
            const uint8_t flags = d[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            ++at;  // the LZW minimum code size
            skipSubBlocks();
            out.delays.push_back(pendingDelay);
            pendingDelay = 0;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace mvtest
