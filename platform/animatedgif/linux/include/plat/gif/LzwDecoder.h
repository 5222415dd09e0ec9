// GIF's variable-width LZW, decoded straight into a flat index buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::gif::detail {

// Output buffers need kLzwSlack writable bytes past their end: strings are
// stored in 8-byte chunks and may overshoot into bytes that are decoded next
// anyway.
constexpr size_t kLzwSlack = 16;

enum class LzwStatus {
    Complete,  // the output was filled
    Short,     // the stream ended (end code or no more data) first
    Invalid,   // a code that cannot occur in a well-formed stream
};

class LzwDecoder {
public:
    // minCodeSize must be 1..8 and outLen at most 2^31. `produced` receives the
    // number of bytes written. Code widths grow as giflib grows them (with two
    // colours, already after the first code following a clear).
    LzwStatus decode(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t outLen, size_t* produced);

private:
    // Every string in the table is one already written to the output, so an
    // entry is its length and, for strings past eight bytes, where it starts:
    // emitting it is a copy. Its first eight bytes are kept in the entry, and
    // strings that short (nearly all, in photos) are stored from the table, not
    // read back from output written a moment ago (a wide load over recent narrow
    // stores waits for them to land). Slot 4096 takes the writes a full table
    // makes, so the loop needs no test for it.
    uint64_t head8_[4097];
    uint32_t pos_[4097];
    // The clear and end codes have the length kSpecial, so the one test for
    // long strings also takes them off the common path.
    uint16_t len_[4097];
    // The single-index entries are the same for every frame: written again only
    // where a decode with a smaller code size used their slots.
    uint32_t literals_ = 0;
};

}  // namespace plat::gif::detail
