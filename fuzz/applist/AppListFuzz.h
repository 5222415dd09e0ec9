// What both app-list fuzz targets share: a received message as the run loop or
// mach_msg hands it over. The kernel maps every out-of-line region of a complex
// message before delivery, so a complex input's descriptor gets a real mapping of
// its stated size (bounded); a message that is not complex keeps its bytes as sent.
#pragma once

#include <morvane/LMMessage.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace fuzzapplist {

inline constexpr size_t kMaxRegion = 1u << 20;

struct Delivered {
    alignas(8) uint8_t bytes[morvane::kLMReceiveBufferSize + 64] = {};
    size_t size = 0;  // msgh_size as received

    Delivered(const uint8_t* data, size_t n) {
        size = std::min(n, sizeof bytes - 64);
        std::memcpy(bytes, data, size);
        auto* m = reinterpret_cast<morvane::LMMessage*>(bytes);
        m->head.msgh_size = static_cast<uint32_t>(size);
        if ((m->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) && size >= morvane::kLMRecordSize &&
            m->body.msgh_descriptor_count != 0 && bytes[39] == MACH_MSG_OOL_DESCRIPTOR) {
            size_t region = std::min<size_t>(m->data.outOfLine.size, kMaxRegion);
            m->data.outOfLine.size = static_cast<uint32_t>(region);
            void* p =
                region ? ::mmap(nullptr, region, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : nullptr;
            if (p == MAP_FAILED) p = nullptr;
            // The region holds the input's bytes after the message, repeated.
            for (size_t i = 0; p && n > size && i < region; ++i)
                static_cast<uint8_t*>(p)[i] = data[size + i % (n - size)];
            m->data.outOfLine.address = p;
            if (!p) m->data.outOfLine.size = 0;
        } else if (m->head.msgh_bits & MACH_MSGH_BITS_COMPLEX) {
            // A complex message the kernel would not deliver (no whole descriptor).
            m->head.msgh_bits &= ~MACH_MSGH_BITS_COMPLEX;
        }
    }
};

}  // namespace fuzzapplist
