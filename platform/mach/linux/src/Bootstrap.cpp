// Bootstrap names and the rocketbootstrap calls: the kernel keeps the names and
// decides, from what it knows of the calling task, what the task may do.
#include "Connection.h"
#include "Rights.h"

#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <unistd.h>

#include <cstring>

using namespace plat::mach;

namespace {

// One buffer per thread, so concurrent calls never share an answer and a later call can reuse room
// already allocated.
thread_local Answer t_answer;

template <wire::Op op>
kern_return_t nameCall(mach_port_t bp, const char* name, mach_port_t port, mach_port_t* out) {
    if (out) *out = MACH_PORT_NULL;
    Connection* c = connection();
    // As a message to a missing bootstrap server would.
    if (!c || bp == MACH_PORT_NULL) return MACH_SEND_INVALID_DEST;
    if (!name) return KERN_INVALID_ARGUMENT;
    size_t len = strnlen(name, wire::kMaxNameLength + 1);
    if (len == 0 || len > wire::kMaxNameLength) return BOOTSTRAP_BAD_COUNT;
    wire::NameCall call{};
    call.bootstrap = bp;
    call.port = port;
    std::memcpy(call.name, name, len);
    wire::PortReply reply{};
    if (c->ask<op>(call, reply, t_answer) != 0) return MACH_SEND_INVALID_DEST;
    if (reply.ret == KERN_SUCCESS && out) {
        *out = reply.value;
        if constexpr (op == wire::kBootstrapLookUp) Rights::instance().addSend(reply.value);
        else if constexpr (op == wire::kBootstrapCheckIn) Rights::instance().addReceive(reply.value);
    }
    return reply.ret;
}

}  // namespace

extern "C" {

kern_return_t bootstrap_register(mach_port_t bp, const name_t service_name, mach_port_t sp) {
    return nameCall<wire::kBootstrapRegister>(bp, service_name, sp, nullptr);
}

kern_return_t bootstrap_look_up(mach_port_t bp, const name_t service_name, mach_port_t* sp) {
    if (!sp) return KERN_INVALID_ARGUMENT;
    return nameCall<wire::kBootstrapLookUp>(bp, service_name, 0, sp);
}

kern_return_t bootstrap_check_in(mach_port_t bp, const name_t service_name, mach_port_t* sp) {
    if (!sp) return KERN_INVALID_ARGUMENT;
    return nameCall<wire::kBootstrapCheckIn>(bp, service_name, 0, sp);
}

kern_return_t rocketbootstrap_unlock(const name_t service_name) {
    Connection* c = connection();
    return nameCall<wire::kRocketUnlock>(c ? c->bootstrap : MACH_PORT_NULL, service_name, 0, nullptr);
}

kern_return_t rocketbootstrap_register(mach_port_t bp, const name_t service_name, mach_port_t sp) {
    kern_return_t kr = rocketbootstrap_unlock(service_name);
    // A refused unlock ends here, before anything is registered.
    if (kr != KERN_SUCCESS) return kr;
    return bootstrap_register(bp, service_name, sp);
}

// The look-up a sandboxed task may make: it reaches names a privileged task unlocked.
kern_return_t rocketbootstrap_look_up(mach_port_t bp, const name_t service_name, mach_port_t* sp) {
    if (!sp) return KERN_INVALID_ARGUMENT;
    return nameCall<wire::kBootstrapLookUp>(bp, service_name, 1, sp);
}

}  // extern "C"
