#include <plat/gif/LzwDecoder.h>

#include <cstring>

namespace plat::gif::detail {
namespace {

constexpr uint16_t kSpecial = 0xFFFF;

// Copies n bytes in 8-byte steps, forwards: a source that ends where the target
// begins (s + n == d, the string being defined) still reads only bytes already
// written, and what lands past d + n is overwritten next.
inline void copyString(uint8_t* d, const uint8_t* s, size_t n) {
    for (size_t k = 0; k < n; k += 8) {
        uint64_t a;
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
    for (uint32_t c = literals_; c < clear; ++c) len_[c] = 1, head8_[c] = c;
    literals_ = clear;
    len_[clear] = len_[eoi] = kSpecial;

    uint32_t codeSize = 0, mask = 0, next = 0, grow = 0;  // grow: the `next` that widens the code
    uint32_t prevPos = 0, prevLen = 0;
    uint64_t prevHead = 0;  // the previous string's first eight bytes
    uint64_t buf = 0;
    unsigned bits = 0;
    const uint8_t* p = data;
    const uint8_t* const end = data + size;
    const uint32_t stop = uint32_t(outLen);
    uint32_t o = 0;
    LzwStatus status = LzwStatus::Short;

    auto refill = [&]() -> bool {
        if (end - p >= 8) [[likely]] {
            // A whole word at a time: the bytes that do not fit land again, bit
            // for bit, on the next refill.
            uint64_t w;
            std::memcpy(&w, p, 8);
            buf |= w << bits;
            p += (63 - bits) >> 3;
            bits |= 56;
            return true;
        }
        while (bits <= 56 && p < end) buf |= uint64_t(*p++) << bits, bits += 8;
        return bits >= codeSize;
    };
    // At the start and after a clear: the first code is a literal and defines
    // nothing, so the loop below always has a previous string. With two colours
    // giflib widens the code right after it (it counts that code too).
    const uint32_t firstSize = minCodeSize + 1, secondSize = minCodeSize == 1 ? 3 : firstSize;
    auto restart = [&]() -> bool {
        for (;;) {
            if (bits < firstSize) {
                codeSize = firstSize;
                if (!refill()) return false;
            }
            const uint32_t code = uint32_t(buf) & ((1u << firstSize) - 1);
            buf >>= firstSize;
            bits -= firstSize;
            if (code == clear) continue;
            if (code > eoi) status = LzwStatus::Invalid;
            if (code >= clear) return false;
            out[o] = uint8_t(code);
            prevPos = o++, prevLen = 1, prevHead = code;
            codeSize = secondSize, mask = (1u << codeSize) - 1, next = clear + 2, grow = mask + 1;
            return true;
        }
    };
    if (stop == 0 || !restart()) goto done;

    while (o < stop) {
        if (bits < codeSize && !refill()) break;
        const uint32_t code = uint32_t(buf) & mask;
        buf >>= codeSize;
        bits -= codeSize;
        uint32_t len;
        uint64_t head;
        if (code < next) [[likely]] {
            len = len_[code];
            head = head8_[code];
            if (len <= 8) [[likely]] {
                std::memcpy(out + o, &head, 8);  // up to 7 bytes past, within the slack
            } else if (len == kSpecial) {
                if (code == eoi || !restart()) break;
                continue;
            } else {
                const uint32_t room = stop - o;
                copyString(out + o, out + pos_[code], len < room ? len : room);
            }
        } else if (code == next) {
            // The string being defined right now: the previous one plus its own first byte.
            len = prevLen + 1;
            head = prevLen < 8 ? prevHead | (prevHead & 0xFF) << (8 * prevLen) : prevHead;
            if (len <= 8) {
                std::memcpy(out + o, &head, 8);
            } else {
                const uint32_t room = stop - o;
                copyString(out + o, out + prevPos, prevLen < room ? prevLen : room);
                if (prevLen < room) out[o + prevLen] = uint8_t(prevHead);
            }
        } else {
            status = LzwStatus::Invalid;
            break;
        }

        len_[next] = uint16_t(prevLen + 1);
        if (prevLen < 8) {
            head8_[next] = prevHead | (head & 0xFF) << (8 * prevLen);
        } else {
            head8_[next] = prevHead;
            pos_[next] = prevPos;  // only strings past their head are copied from the output
        }
        if (++next == grow) [[unlikely]] {
            if (codeSize < 12) ++codeSize, mask = (1u << codeSize) - 1, grow = mask + 1;
            else next = 4096, grow = 4097;  // full: no more strings until a clear
        }
        prevPos = o;
        prevLen = len;
        prevHead = head;
        o += len;
    }
done:
    if (o > stop) o = stop;
    *produced = o;
    if (status == LzwStatus::Invalid) return status;
    return o == stop ? LzwStatus::Complete : LzwStatus::Short;
}

}  // namespace plat::gif::detail
