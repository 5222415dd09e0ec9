#include "LzwDecoder.h"

#include <cstring>

namespace plat::gif::detail {
namespace {

inline void copyChunks(uint8_t* d, const uint8_t* s, size_t n) {
    // Source and target never overlap within the first n bytes (s + n <= d).
    for (;;) {
        uint64_t v;
        std::memcpy(&v, s, 8);
        std::memcpy(d, &v, 8);
        if (n <= 8) return;
        n -= 8, d += 8, s += 8;
    }
}

}  // namespace

LzwStatus LzwDecoder::decode(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t outLen,
                             size_t* produced) {
    *produced = 0;
    if (minCodeSize < 1 || minCodeSize > 8) return LzwStatus::Invalid;
    const uint32_t clear = 1u << minCodeSize, eoi = clear + 1;
    uint32_t codeSize = minCodeSize + 1, mask = (1u << codeSize) - 1, next = clear + 2;
    bool havePrev = false;
    size_t prevPos = 0, prevLen = 0;
    uint64_t buf = 0;
    unsigned bits = 0;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    size_t o = 0;
    LzwStatus status = LzwStatus::Short;

    while (o < outLen) {
        if (bits < codeSize) {
            if (end - p >= 8) {
                // A whole word at a time: the bytes that do not fit land again,
                // bit for bit, on the next refill.
                uint64_t w;
                std::memcpy(&w, p, 8);
                buf |= w << bits;
                p += (63 - bits) >> 3;
                bits |= 56;
            } else {
                while (bits <= 56 && p < end) buf |= uint64_t(*p++) << bits, bits += 8;
                if (bits < codeSize) break;
            }
        }
        const uint32_t code = uint32_t(buf) & mask;
        buf >>= codeSize;
        bits -= codeSize;

        if (code == clear) {
            codeSize = minCodeSize + 1, mask = (1u << codeSize) - 1, next = clear + 2;
            havePrev = false;
            continue;
        }
        if (code == eoi) break;

        const size_t start = o, room = outLen - o;
        size_t len;
        if (code < clear) {
            out[o++] = uint8_t(code);
            len = 1;
        } else if (!havePrev) {
            status = LzwStatus::Invalid;
            break;
        } else if (code < next) {
            len = len_[code];
            size_t n = len < room ? len : room;
            copyChunks(out + o, out + pos_[code], n);
            o += n;
        } else if (code == next) {
            // The string being defined right now: the previous one plus its own first byte.
            len = prevLen + 1;
            size_t n = prevLen < room ? prevLen : room;
            copyChunks(out + o, out + prevPos, n);
            o += n;
            if (o < outLen) out[o++] = out[prevPos];
        } else {
            status = LzwStatus::Invalid;
            break;
        }

        if (havePrev && next < 4096) {
            pos_[next] = uint32_t(prevPos);
            len_[next] = uint16_t(prevLen + 1);
            if (++next > mask && codeSize < 12) ++codeSize, mask = (1u << codeSize) - 1;
        }
        havePrev = true;
        prevPos = start;
        prevLen = len;
    }
    *produced = o;
    if (status == LzwStatus::Invalid) return status;
    return o == outLen ? LzwStatus::Complete : LzwStatus::Short;
}

}  // namespace plat::gif::detail
