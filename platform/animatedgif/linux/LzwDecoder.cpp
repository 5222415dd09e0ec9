#include <plat/gif/LzwDecoder.h>

#include <algorithm>
#include <cstring>

namespace plat::gif::detail {
namespace {

// Source and target never overlap within the first n bytes (s + n <= d).
inline void copyString(uint8_t* d, const uint8_t* s, size_t n) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    if (n <= 8) {
        std::memcpy(d, &a, 8);
        return;
    }
    std::memcpy(&b, s + 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + 8, &b, 8);
    for (size_t k = 16; k < n; k += 8) {
        std::memcpy(&a, s + k, 8);
        std::memcpy(d + k, &a, 8);
    }
}

}  // namespace

LzwStatus LzwDecoder::decode(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t outLen,
                             size_t* produced) {
    *produced = 0;
    // Offsets are 32-bit; no limit lets a frame come near that.
    if (minCodeSize < 1 || minCodeSize > 8 || outLen > (size_t(1) << 31)) return LzwStatus::Invalid;
    const uint32_t clear = 1u << minCodeSize, eoi = clear + 1;
    uint8_t* const b = out - kLzwHead;  // offsets count from here
    // The single-index entries (and their bytes in the head) are the same for
    // every frame: written again only where a decode with a smaller code size
    // defined strings over them, or when the buffer moved.
    if (b != head_) head_ = b, literals_ = 0;
    for (uint32_t c = literals_; c < clear; ++c) b[c] = uint8_t(c), pos_[c] = c, len_[c] = 1, head8_[c] = c;
    literals_ = std::min(std::max(literals_, clear), clear + 2);

    uint32_t codeSize = minCodeSize + 1, mask = (1u << codeSize) - 1, next = clear + 2;
    bool havePrev = false;
    uint32_t prevPos = 0, prevLen = 0;
    uint64_t prevHead = 0;  // the previous string's first eight bytes
    uint64_t buf = 0;
    unsigned bits = 0;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    const uint32_t stop = uint32_t(kLzwHead + outLen);
    uint32_t o = kLzwHead;
    LzwStatus status = LzwStatus::Short;

    while (o < stop) {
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

        if (code - clear <= 1u) {
            if (code == eoi) break;
            codeSize = minCodeSize + 1, mask = (1u << codeSize) - 1, next = clear + 2;
            havePrev = false;
            continue;
        }

        const uint32_t start = o, room = stop - o;
        uint32_t len;
        uint64_t head;
        if (code < next) {
            // A literal or a string in the table: the same copy either way.
            len = len_[code];
            head = head8_[code];
            if (len <= 8 && len <= room) {
                std::memcpy(b + o, &head, 8);  // up to 7 bytes past, within the slack
                o += len;
            } else {
                copyString(b + o, b + pos_[code], len < room ? len : room);
                o += len < room ? len : room;
            }
        } else if (code == next && havePrev) {
            // The string being defined right now: the previous one plus its own first byte.
            len = prevLen + 1;
            head = prevLen < 8 ? prevHead | (prevHead & 0xFF) << (8 * prevLen) : prevHead;
            if (len <= 8 && len <= room) {
                std::memcpy(b + o, &head, 8);
                o += len;
            } else {
                copyString(b + o, b + prevPos, prevLen < room ? prevLen : room);
                o += prevLen < room ? prevLen : room;
                if (o < stop) b[o++] = uint8_t(prevHead);
            }
        } else {
            status = LzwStatus::Invalid;
            break;
        }

        if (havePrev && next < 4096) {
            pos_[next] = prevPos;
            len_[next] = uint16_t(prevLen + 1);
            head8_[next] = prevLen < 8 ? prevHead | (head & 0xFF) << (8 * prevLen) : prevHead;
            if (++next > mask && codeSize < 12) ++codeSize, mask = (1u << codeSize) - 1;
        }
        havePrev = true;
        prevPos = start;
        prevLen = len;
        prevHead = head;
    }
    *produced = o - kLzwHead;
    if (status == LzwStatus::Invalid) return status;
    return o == stop ? LzwStatus::Complete : LzwStatus::Short;
}

}  // namespace plat::gif::detail
