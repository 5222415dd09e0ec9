// The record of every app-list request and reply: a Mach header, a body, then
// either the inline payload (length and bytes) or one out-of-line descriptor.
// Both deliverables agree on this record and its size rule; each keeps its own
// code that sends and reads it.
#pragma once

#include <mach/message.h>

#include <cstddef>
#include <cstdint>

namespace morvane {

struct LMMessage {
    mach_msg_header_t head;  // 0..23
    mach_msg_body_t body;    // 24..27: descriptor count, 0 inline, 1 out-of-line
    union {
        struct {
            uint32_t length;    // 28..31
            uint8_t bytes[12];  // 32..: the payload runs on past the record
        } inlineForm;
        mach_msg_ool_descriptor_t outOfLine;  // 28..43
    } data;
};
static_assert(sizeof(mach_msg_header_t) == 24 && sizeof(mach_msg_ool_descriptor_t) == 16);
static_assert(sizeof(LMMessage) == 44 && offsetof(LMMessage, data) == 28);

inline constexpr uint32_t kLMRecordSize = 44;
inline constexpr uint32_t kLMInlinePayloadOffset = 32;
inline constexpr uint32_t kLMMaxInlinePayload = 4096;  // above: out-of-line
inline constexpr uint32_t kLMMaxInlineMessage = 4140;
inline constexpr uint32_t kLMReceiveBufferSize = 4208;  // the largest inline message and a trailer
inline constexpr uint32_t kLMMaxInlineRead = 4108;      // what a reader takes of an inline payload at most
inline constexpr mach_msg_id_t kLMRequestId = 4369;     // 0x1111

// msgh_size of a message carrying `length` payload bytes: the smallest multiple of
// 4 that holds the record and the payload inline, or the bare record out-of-line.
constexpr uint32_t LMMessageSize(uint32_t length) {
    return length > kLMMaxInlinePayload ? kLMRecordSize : (length + 47u) & ~3u;
}
static_assert(LMMessageSize(0) == 44 && LMMessageSize(1) == 48 && LMMessageSize(8) == 52 && LMMessageSize(13) == 60 &&
              LMMessageSize(4096) == 4140 && LMMessageSize(4097) == 44);

}  // namespace morvane
