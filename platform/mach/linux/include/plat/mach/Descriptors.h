// The descriptors of a complex message, walked the one way every reader of a
// message walks them: the kernel's copy-in and copy-out, the task's send, receive
// and destroy, the task's record of its rights.
#pragma once

#include <mach/message.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plat::mach::wire {

// A descriptor's size on the wire by its type; 0 for a type no message carries.
inline size_t descriptorSize(uint8_t type) {
    switch (type) {
        case MACH_MSG_PORT_DESCRIPTOR:
            return sizeof(mach_msg_port_descriptor_t);
        case MACH_MSG_OOL_DESCRIPTOR:
        case MACH_MSG_OOL_VOLATILE_DESCRIPTOR:
        case MACH_MSG_OOL_PORTS_DESCRIPTOR:
            return sizeof(mach_msg_ool_descriptor_t);
        default:
            return 0;
    }
}

inline bool isRegion(uint8_t type) {
    return type == MACH_MSG_OOL_DESCRIPTOR || type == MACH_MSG_OOL_VOLATILE_DESCRIPTOR;
}

enum class Walk : uint8_t {
    whole,       // every descriptor the body counts lies inside the message
    notComplex,  // no body
    cutShort,    // the count or a descriptor runs past the message's end
    badType,     // a descriptor of a type no message carries (the walk stops there)
    stopped,     // the callback said so
};

// Calls f(index, offset, type) for each descriptor, in order, as far as they lie
// within the `size` bytes of `msg`; f returns false to stop.
template <class F>
Walk forEachDescriptor(const uint8_t* msg, size_t size, F&& f) {
    mach_msg_header_t h;
    if (size < sizeof h) return Walk::cutShort;
    std::memcpy(&h, msg, sizeof h);
    if (!(h.msgh_bits & MACH_MSGH_BITS_COMPLEX)) return Walk::notComplex;
    if (size < sizeof(mach_msg_base_t)) return Walk::cutShort;
    uint32_t count;
    std::memcpy(&count, msg + sizeof h, 4);
    // Each descriptor takes at least a port descriptor's bytes.
    if (count > (size - sizeof(mach_msg_base_t)) / sizeof(mach_msg_port_descriptor_t)) return Walk::cutShort;
    size_t at = sizeof(mach_msg_base_t);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + sizeof(mach_msg_port_descriptor_t) > size) return Walk::cutShort;
        const uint8_t type = msg[at + 11];
        const size_t len = descriptorSize(type);
        if (len == 0) return Walk::badType;
        if (at + len > size) return Walk::cutShort;
        if (!f(i, at, type)) return Walk::stopped;
        at += len;
    }
    return Walk::whole;
}

}  // namespace plat::mach::wire
