// GIF's variable-width LZW, decoded straight into a flat index buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::gif::detail {

// Output buffers need kLzwHead writable bytes before their start and kLzwSlack
// past their end. The head holds the single-index strings, so that every code
// is a copy from the same buffer and literals take no branch of their own;
// strings are copied in 8-byte chunks and may overshoot into bytes that are
// decoded next anyway.
constexpr size_t kLzwHead = 256;
constexpr size_t kLzwSlack = 16;

enum class LzwStatus {
    Complete,  // the output was filled
    Short,     // the stream ended (end code or no more data) first
    Invalid,   // a code that cannot occur in a well-formed stream
};

class LzwDecoder {
public:
    // minCodeSize must be 1..8 and outLen at most 2^31. `produced` receives the
    // number of bytes written.
    LzwStatus decode(const uint8_t* data, size_t size, int minCodeSize, uint8_t* out, size_t outLen, size_t* produced);

private:
    // Every table entry is a string already present in the buffer (head or
    // output), so an entry is where it starts, counted from the head, and how
    // long it is: emitting a code is a copy. Its first eight bytes are kept in
    // the entry as well: most strings are that short, and they are written from
    // the table, not read back from output written a moment ago (a wide load over
    // recent narrow stores waits for them to land).
    uint64_t head8_[4096];
    uint32_t pos_[4096];
    uint16_t len_[4096];
    // The single-index entries (and their bytes in the head) are the same for
    // every frame: they are written again only where a decode with a smaller code
    // size overwrote them, or when the buffer moved.
    const uint8_t* head_ = nullptr;
    uint32_t literals_ = 0;
};

}  // namespace plat::gif::detail
