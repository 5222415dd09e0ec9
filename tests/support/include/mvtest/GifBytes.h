// Builds GIF files block by block for tests, so each case states its fields.
// The LZW encoder here only emits single-index codes: simple enough to trust and
// independent of the decoder under test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <plat/gif/AnimatedGif.h>

namespace plat::gif::testing {

// The image, or nullptr where it does not open.
inline std::shared_ptr<const AnimatedGif> openGif(std::vector<uint8_t> data, const Limits& limits = {}) {
    auto r = AnimatedGif::create(std::move(data), limits);
    return r ? *r : nullptr;
}

using Rgb = std::array<uint8_t, 3>;

inline std::vector<uint8_t> lzwLiterals(const std::vector<uint8_t>& indices, int minCode) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0;
    const unsigned clear = 1u << minCode;
    unsigned codeSize = minCode + 1, next = clear + 2;
    bool first = true;
    auto put = [&](unsigned code) {
        acc |= uint64_t(code) << bits;
        bits += codeSize;
        while (bits >= 8) out.push_back(uint8_t(acc)), acc >>= 8, bits -= 8;
    };
    put(clear);
    for (uint8_t v : indices) {
        if (next == 4095) {  // keep clear of the table's end
            put(clear);
            codeSize = minCode + 1, next = clear + 2, first = true;
        }
        put(v);
        if (!first && ++next == (1u << codeSize) && codeSize < 12) ++codeSize;
        first = false;
    }
    put(clear + 1);
    if (bits) out.push_back(uint8_t(acc));
    return out;
}

// Splits a byte run into data sub-blocks with the terminator.
inline std::vector<uint8_t> subBlocks(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    out.push_back(0);
    return out;
}

struct GifBytes {
    std::vector<uint8_t> b;

    GifBytes& u8(int v) { return b.push_back(uint8_t(v)), *this; }
    GifBytes& u16(int v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    GifBytes& raw(const std::vector<uint8_t>& v) { return b.insert(b.end(), v.begin(), v.end()), *this; }
    // Byte by byte: GCC 12 at -O3 takes an insert of a string's bytes for an overflow.
    GifBytes& str(const std::string& s) {
        for (char c : s) u8(static_cast<unsigned char>(c));
        return *this;
    }

    static int sizeBits(size_t n) {  // colour table size field: 2^(bits+1) entries
        int bits = 0;
        while ((size_t(2) << bits) < n) ++bits;
        return bits;
    }
    GifBytes& table(const std::vector<Rgb>& colours) {
        size_t n = size_t(2) << sizeBits(colours.size());
        for (size_t i = 0; i < n; ++i) {
            Rgb c = i < colours.size() ? colours[i] : Rgb{0, 0, 0};
            u8(c[0]).u8(c[1]).u8(c[2]);
        }
        return *this;
    }

    GifBytes& header(int w, int h, const std::vector<Rgb>& gct = {}) {
        str("GIF89a").u16(w).u16(h);
        u8(gct.empty() ? 0 : 0x80 | 0x70 | sizeBits(gct.size()));  // GCT flag, colour resolution, size
        u8(0).u8(0);                                               // background index, aspect
        if (!gct.empty()) table(gct);
        return *this;
    }
    GifBytes& gce(int disposal, int delayCs, int transparent = -1) {
        u8(0x21).u8(0xF9).u8(4);
        u8((disposal & 7) << 2 | (transparent >= 0 ? 1 : 0)).u16(delayCs).u8(transparent >= 0 ? transparent : 0);
        return u8(0);
    }
    GifBytes& loop(int n, const char* app = "NETSCAPE2.0") {
        u8(0x21).u8(0xFF).u8(11).str(app);
        return u8(3).u8(1).u16(n).u8(0);
    }
    GifBytes& comment(const std::string& text) {
        u8(0x21).u8(0xFE);
        std::vector<uint8_t> t(text.begin(), text.end());
        return raw(subBlocks(t));
    }
    // Image descriptor, optional local table, LZW data of `indices` (stream order).
    GifBytes& image(int left, int top, int w, int h, const std::vector<uint8_t>& indices,
                    const std::vector<Rgb>& lct = {}, bool interlaced = false, int minCode = 2) {
        u8(0x2C).u16(left).u16(top).u16(w).u16(h);
        u8((lct.empty() ? 0 : 0x80 | sizeBits(lct.size())) | (interlaced ? 0x40 : 0));
        if (!lct.empty()) table(lct);
        u8(minCode);
        return raw(subBlocks(lzwLiterals(indices, minCode)));
    }
    // Image with hand-supplied LZW payload bytes.
    GifBytes& imageRaw(int left, int top, int w, int h, int minCode, const std::vector<uint8_t>& lzw) {
        u8(0x2C).u16(left).u16(top).u16(w).u16(h).u8(0).u8(minCode);
        return raw(subBlocks(lzw));
    }
    GifBytes& trailer() { return u8(0x3B); }
};

inline std::vector<uint8_t> fill(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Premultiplied ARGB of an opaque colour, as the decoder produces.
inline uint32_t argb(Rgb c) { return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]; }

}  // namespace plat::gif::testing
