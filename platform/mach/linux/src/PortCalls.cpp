// The port calls of a task (mach_port_*), each one typed call of wire's table, or
// one frame without an answer when the task knows the outcome (see Rights.h).
#include "Rights.h"
#include "TaskCalls.h"

#include <mach/mach.h>

#include <algorithm>
#include <cstring>

using namespace plat::mach;

extern "C" {
mach_port_t bootstrap_port = MACH_PORT_NULL;
NDR_record_t NDR_record = {0, 0, 0, 0, 1, 0, 0, 0};
}

namespace plat::mach {

// One buffer per thread, so round trips made at once on different threads don't overwrite each
// other's answer. The next call on the same thread reuses it, which is why the calls below take
// their results from a local reply struct.
Answer& threadAnswer() {
    thread_local Answer answer;
    return answer;
}

}  // namespace plat::mach

namespace {

// A port call of wire's table; its answer's value into `value` on success.
template <wire::Op op>
kern_return_t portCall(mach_port_t task, uint32_t name, uint32_t right, int32_t delta, uint32_t other,
                       uint32_t* value = nullptr) {
    // Stops a call for another task before anything is sent. The wrappers that pass straight
    // through to portCall have no task check of their own and depend on this one.
    if (!isSelf(task)) return KERN_INVALID_TASK;
    wire::PortReply reply{};
    // A nonzero result means the exchange itself failed, so `reply` holds no verdict and the
    // caller gets a send error. What the kernel decided comes back separately, in `reply.ret`.
    if (connection()->ask<op>(wire::PortCall{name, right, delta, other}, reply, threadAnswer()) != 0)
        return MACH_SEND_INVALID_DEST;
    // On failure `value` is left alone, so a preset such as the MACH_PORT_NULL in
    // mach_port_allocate still stands.
    if (reply.ret == KERN_SUCCESS && value) *value = reply.value;
    return reply.ret;
}

// A release the task knows succeeds: one frame, no answer. KERN_SUCCESS, or the
// round trip's answer when the kernel is gone.
template <wire::Op op>
kern_return_t postPortCall(uint32_t name, uint32_t right, int32_t delta) {
    Connection* c = connection();
    // Success here means that the frame was written, not that the kernel has acted on it. Use it
    // only where Rights has already settled the outcome.
    return c && c->tell<op>(wire::PortCall{name, right, delta, 0}) == 0 ? KERN_SUCCESS : MACH_SEND_INVALID_DEST;
}

}  // namespace

extern "C" {

mach_port_t mach_task_self(void) {
    Connection* c = connection();
    return c ? c->taskSelf : MACH_PORT_NULL;
}

kern_return_t task_get_special_port(task_t task, int which_port, mach_port_t* special_port) {
    if (!special_port) return KERN_INVALID_ARGUMENT;
    *special_port = MACH_PORT_NULL;
    if (!isSelf(task)) return KERN_INVALID_ARGUMENT;
    if (which_port != TASK_BOOTSTRAP_PORT) return KERN_INVALID_ARGUMENT;
    *special_port = connection()->bootstrap;
    return KERN_SUCCESS;
}

// A receive right is first tried under a name the task picks itself, without waiting for an
// answer. Other rights, and receive rights for which allocateOwn gives 0, take the round trip
// below, where the name sent is 0 and the reply brings the one allocated.
kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t* name) {
    if (!name) return KERN_INVALID_ARGUMENT;
    *name = MACH_PORT_NULL;
    Rights& rights = Rights::instance();
    if (right == MACH_PORT_RIGHT_RECEIVE && isSelf(task)) {
        Connection* c = connection();
        *name = rights.allocateOwn([&](mach_port_name_t own) {
            // Nobody sees the port before the task's next frame uses it: it goes with that frame.
            return c->tellWithNext<wire::kPortAllocate>(wire::PortCall{own, MACH_PORT_RIGHT_RECEIVE, 0, 0}) == 0;
        });
        // Null means that the one-way run is used up or barred, or that the frame could not be
        // written. Nothing was noted in those cases, so the round trip can start afresh.
        if (*name != MACH_PORT_NULL) return KERN_SUCCESS;
    }
    // Must be read before the round trip: one-way allocations that other threads post meanwhile
    // belong to the next run. With 40 posted before and 43 at the answer, the run restarts at 3
    // (capped at kRun), not at 0.
    uint64_t before = rights.beforeAllocate();
    kern_return_t kr = portCall<wire::kPortAllocate>(task, 0, right, 0, 0, name);
    // Failures are reported too: they block one-way allocation until a later answered one succeeds
    // or the record is reset.
    if (right == MACH_PORT_RIGHT_RECEIVE) rights.answeredAllocate(before, kr == KERN_SUCCESS);
    // A dead name is counted as a send reference because Rights keeps one count for both kinds,
    // and mach_port_deallocate releases either.
    if (kr == KERN_SUCCESS && right == MACH_PORT_RIGHT_RECEIVE) rights.addReceive(*name);
    else if (kr == KERN_SUCCESS && right == MACH_PORT_RIGHT_DEAD_NAME) rights.addSend(*name);
    return kr;
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    if (!MACH_PORT_VALID(name)) return KERN_SUCCESS;  // as Mach: nothing to let go
    kern_return_t kr = KERN_SUCCESS;
    // The post runs under the lock of Rights, after the reference is taken off the record. A true
    // result says only that the reference was taken; whether the frame went out is in `kr`, so
    // that is what is returned.
    if (Rights::instance().takeSend(name, [&] { kr = postPortCall<wire::kPortDeallocate>(name, 0, 0); })) return kr;
    // Nothing is noted afterwards: takeSend found no counted reference, so one dropped here was
    // not in the record.
    return portCall<wire::kPortDeallocate>(task, name, 0, 0, 0);
}

kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // NULL and DEAD hold any number of send and send-once references, as on Mach.
    if (!MACH_PORT_VALID(name))
        return right == MACH_PORT_RIGHT_SEND || right == MACH_PORT_RIGHT_SEND_ONCE ? KERN_SUCCESS : KERN_INVALID_VALUE;
    kern_return_t kr = KERN_SUCCESS;
    // Dropping a receive right by exactly -1 is the one change here that can go one-way. Other
    // deltas, and send references, wait for the kernel's answer.
    if (right == MACH_PORT_RIGHT_RECEIVE && delta == -1 &&
        Rights::instance().takeReceive(name, [&] { kr = postPortCall<wire::kPortModRefs>(name, right, delta); }))
        return kr;
    kr = portCall<wire::kPortModRefs>(task, name, right, delta, 0);
    if (kr == KERN_SUCCESS && (right == MACH_PORT_RIGHT_SEND || right == MACH_PORT_RIGHT_DEAD_NAME)) {
        // Widened before negating, since the lowest 32-bit delta has no positive counterpart:
        // -2147483648 becomes 2147483648, which fits uint32_t. releasedSend stops at zero, so a
        // record of 2 with a delta of -5 ends at 0.
        if (delta < 0) Rights::instance().releasedSend(name, static_cast<uint32_t>(-int64_t{delta}));
        else if (delta > 0) Rights::instance().addSend(name, static_cast<uint32_t>(delta));
    }
    return kr;
}

kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
    if (!refs) return KERN_INVALID_ARGUMENT;
    if (isSelf(task) && !MACH_PORT_VALID(name)) {
        // As Mach answers: one send or send-once reference on NULL and DEAD, else none.
        *refs = right == MACH_PORT_RIGHT_SEND || right == MACH_PORT_RIGHT_SEND_ONCE ? 1 : 0;
        // A receive right on NULL gives KERN_SUCCESS with a count of 0; a right outside the known
        // range gives KERN_INVALID_VALUE, with `*refs` already set to 0.
        return right < MACH_PORT_RIGHT_NUMBER ? KERN_SUCCESS : KERN_INVALID_VALUE;
    }
    return portCall<wire::kPortGetRefs>(task, name, right, 0, 0, refs);
}

kern_return_t mach_port_insert_right(ipc_space_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly) {
    // PortCall's fields are reused: `right` carries the disposition and `other` the port being
    // inserted.
    kern_return_t kr = portCall<wire::kPortInsertRight>(task, name, polyPoly, 0, poly);
    // Noted only once the kernel has agreed. Other dispositions add nothing to the record, and a
    // count that is too low costs just a round trip.
    if (kr == KERN_SUCCESS && (polyPoly == MACH_MSG_TYPE_MAKE_SEND || polyPoly == MACH_MSG_TYPE_COPY_SEND))
        Rights::instance().addSend(name);
    return kr;
}

kern_return_t mach_port_type(ipc_space_t task, mach_port_name_t name, mach_port_type_t* ptype) {
    if (!ptype) return KERN_INVALID_ARGUMENT;
    return portCall<wire::kPortType>(task, name, 0, 0, 0, ptype);
}

// The set travels in PortCall's `other` field, as it does for extract; for move, that field holds
// `after`.
kern_return_t mach_port_insert_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t pset) {
    return portCall<wire::kPortInsertMember>(task, member, 0, 0, pset);
}

kern_return_t mach_port_extract_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t pset) {
    return portCall<wire::kPortExtractMember>(task, member, 0, 0, pset);
}

kern_return_t mach_port_move_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t after) {
    return portCall<wire::kPortMoveMember>(task, member, 0, 0, after);
}

kern_return_t mach_port_destroy(ipc_space_t task, mach_port_name_t name) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // Forgotten before the call, so that no other thread posts a one-way release on the strength
    // of an entry that is about to become false. If the call fails, the entry stays lost and later
    // releases make round trips.
    Rights::instance().forget(name);
    return portCall<wire::kPortDestroy>(task, name, 0, 0, 0);
}

kern_return_t mach_port_allocate_name(ipc_space_t task, mach_port_right_t right, mach_port_name_t name) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // Set before the request goes out, so that no one-way allocation can pick the same name
    // meanwhile. It holds even if this call fails, until the record is reset.
    Rights::instance().namesChosen();
    return portCall<wire::kPortAllocateName>(task, name, right, 0, 0);
}

kern_return_t mach_port_request_notification(ipc_space_t task, mach_port_name_t name, mach_msg_id_t msgid,
                                             mach_port_mscount_t sync, mach_port_t notify,
                                             mach_msg_type_name_t notifyPoly, mach_port_t* previous) {
    if (!previous) return KERN_INVALID_ARGUMENT;
    *previous = MACH_PORT_NULL;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // The whole entry goes before the request is sent, whatever its outcome, because the record
    // must never claim more than the task holds.
    if (notifyPoly == MACH_MSG_TYPE_MOVE_SEND_ONCE) Rights::instance().forget(notify);
    wire::PortReply reply{};
    if (connection()->ask<wire::kPortRequestNotification>(wire::NotifyCall{name, msgid, sync, notify, notifyPoly},
                                                          reply, threadAnswer()) != 0)
        return MACH_SEND_INVALID_DEST;
    if (reply.ret == KERN_SUCCESS) *previous = reply.value;
    return reply.ret;
}

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name, mach_port_flavor_t flavor,
                                       mach_port_info_t info, mach_msg_type_number_t* count) {
    if (!info || !count) return KERN_INVALID_ARGUMENT;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // Counts are in words of natural_t, not bytes. What is sent is the caller's room, cut to what
    // a reply can carry.
    wire::AttributesCall call{name, flavor, std::min<uint32_t>(*count, wire::kMaxAttributeWords), {}};
    wire::AttributesReply reply{};
    if (connection()->ask<wire::kPortGetAttributes>(call, reply, threadAnswer()) != 0) return MACH_SEND_INVALID_DEST;
    // The reply's count is bounded again by the caller's room before copying: with room for 4
    // words and a reply of 10, at most 4 are copied. On failure `info` and `*count` stay as they
    // were.
    if (reply.ret == KERN_SUCCESS) {
        *count = std::min<uint32_t>(reply.count, std::min<uint32_t>(*count, wire::kMaxAttributeWords));
        std::memcpy(info, reply.info, *count * sizeof(natural_t));
    }
    return reply.ret;
}

kern_return_t mach_port_set_attributes(ipc_space_t task, mach_port_name_t name, mach_port_flavor_t flavor,
                                       mach_port_info_t info, mach_msg_type_number_t count) {
    if (!info && count) return KERN_INVALID_ARGUMENT;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    wire::AttributesCall call{name, flavor, std::min<uint32_t>(count, wire::kMaxAttributeWords), {}};
    // A null `info` is accepted with a count of 0, hence the guard. The length copied is the
    // clamped `call.count`, not the caller's `count`.
    if (count) std::memcpy(call.info, info, call.count * sizeof(natural_t));
    wire::PortReply reply{};
    if (connection()->ask<wire::kPortSetAttributes>(call, reply, threadAnswer()) != 0) return MACH_SEND_INVALID_DEST;
    return reply.ret;
}

kern_return_t mach_port_extract_right(ipc_space_t task, mach_port_name_t name, mach_msg_type_name_t msgt_name,
                                      mach_port_t* poly, mach_msg_type_name_t* polyPoly) {
    if (!poly || !polyPoly) return KERN_INVALID_ARGUMENT;
    *poly = MACH_PORT_NULL;
    *polyPoly = 0;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    // Extraction may move a receive or send right out of the name. The whole entry is dropped
    // instead of working out which, even if the call then fails.
    Rights::instance().forget(name);
    wire::ExtractReply reply{};
    if (connection()->ask<wire::kPortExtractRight>(wire::PortCall{name, msgt_name, 0, 0}, reply, threadAnswer()) != 0)
        return MACH_SEND_INVALID_DEST;
    if (reply.ret == KERN_SUCCESS) {
        *poly = reply.name;
        *polyPoly = reply.type;
    }
    return reply.ret;
}

kern_return_t mach_port_construct(ipc_space_t task, mach_port_options_ptr_t options, mach_port_context_t context,
                                  mach_port_name_t* name) {
    if (!options || !name) return KERN_INVALID_ARGUMENT;
    *name = MACH_PORT_NULL;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    wire::PortReply reply{};
    if (connection()->ask<wire::kPortConstruct>(wire::ConstructCall{options->flags, options->mpl.mpl_qlimit, context},
                                                reply, threadAnswer()) != 0)
        return MACH_SEND_INVALID_DEST;
    // The new name is not added to Rights, so unless it is noted elsewhere, dropping its receive
    // right takes a round trip.
    if (reply.ret == KERN_SUCCESS) *name = reply.value;
    return reply.ret;
}

kern_return_t mach_port_destruct(ipc_space_t task, mach_port_name_t name, mach_port_delta_t srdelta,
                                 mach_port_context_t guard) {
    (void)guard;
    if (!isSelf(task)) return KERN_INVALID_TASK;
    if (srdelta) {
        // Send references go first: if that fails, the receive right is untouched and the caller
        // sees the error. If the second step fails, the first is not undone.
        if (kern_return_t kr = mach_port_mod_refs(task, name, MACH_PORT_RIGHT_SEND, srdelta); kr != KERN_SUCCESS)
            return kr;
    }
    return mach_port_mod_refs(task, name, MACH_PORT_RIGHT_RECEIVE, -1);
}

}  // extern "C"
