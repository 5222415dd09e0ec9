// The port calls that make a port with options or under a chosen name, and read or
// set a receive right's attributes (its queue limit, its status).
#include "KernelImpl.h"

#include <cstring>

namespace launchd {

namespace {

constexpr uint32_t kReceive = MACH_PORT_TYPE_RECEIVE, kPortSet = MACH_PORT_TYPE_PORT_SET,
                   kDead = MACH_PORT_TYPE_DEAD_NAME;

}  // namespace

// The name is checked for validity, for a clash and for room before anything is made, and the
// entry enters the space only at bind, so a refused call leaves the space as it was. The reply
// repeats the requested name, on failure too.
void Kernel::Impl::onPortAllocateName(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = [&](kern_return_t kr) {
        answer(t, wire::kPortAllocateName, in.seq, wire::PortReply{kr, in.call.name});
    };
    const uint32_t name = in.call.name;
    // Rules out both MACH_PORT_NULL and MACH_PORT_DEAD, which can never name an entry.
    if (!MACH_PORT_VALID(name)) return done(KERN_INVALID_VALUE);
    if (t.space.entries.count(name)) return done(KERN_NAME_EXISTS);
    if (t.space.entries.size() >= kMaxNames) return done(KERN_NO_SPACE);
    Entry e;
    switch (in.call.right) {
        case MACH_PORT_RIGHT_RECEIVE:
            e.port = newPort(t);
            if (!e.port) return done(KERN_RESOURCE_SHORTAGE);
            e.port->receiver = &t;
            e.type = kReceive;
            break;
        case MACH_PORT_RIGHT_PORT_SET:
            e.set = std::make_shared<PortSet>();
            e.set->owner = &t;
            e.type = kPortSet;
            break;
        case MACH_PORT_RIGHT_DEAD_NAME:
            e.type = kDead;
            // A dead name counts user references as a send right does and starts with one; the
            // receive right and the port set leave `urefs` at 0.
            e.urefs = 1;
            break;
        default:
            return done(KERN_INVALID_VALUE);
    }
    bind(t, name, std::move(e));
    done(KERN_SUCCESS);
}

// Makes a port, applies its options, then has insert choose the name. The requested queue limit is
// checked first, and only if its flag is set; without the flag the port keeps its default limit.
void Kernel::Impl::onPortConstruct(Task& t, const Incoming<wire::ConstructCall>& in) {
    auto done = [&](kern_return_t kr, uint32_t name = 0) {
        answer(t, wire::kPortConstruct, in.seq, wire::PortReply{kr, name});
    };
    const wire::ConstructCall& c = in.call;
    if ((c.flags & MPO_QLIMIT) && c.qlimit > MACH_PORT_QLIMIT_MAX) return done(KERN_INVALID_VALUE);
    PortRef port = newPort(t);
    if (!port) return done(KERN_RESOURCE_SHORTAGE);
    if (c.flags & MPO_QLIMIT) port->qlimit = c.qlimit;
    const bool send = c.flags & MPO_INSERT_SEND_RIGHT;
    // The send right counts as made from the receive right, so `mscount` starts at 1 and a later
    // no-senders request sees it. Both rights share one entry, with `urefs` 1 for the send right.
    if (send) ++port->mscount;
    const uint32_t name =
        insert(t, Entry{port, nullptr, kReceive | (send ? MACH_PORT_TYPE_SEND : 0u), send ? 1u : 0u, Special::none});
    if (name == MACH_PORT_NULL) return done(KERN_NO_SPACE);
    // Set only once the port has a name, so a failed insert leaves no port naming this task as its
    // receiver.
    port->receiver = &t;
    done(KERN_SUCCESS, name);
}

// `r` is filled in by the chosen flavor and sent by `done`. `count` is set only just before a
// success, so a refused call answers with 0 words.
void Kernel::Impl::onPortGetAttributes(Task& t, const Incoming<wire::AttributesCall>& in) {
    wire::AttributesReply r{KERN_SUCCESS, 0, {}};
    auto done = [&](kern_return_t kr) {
        r.ret = kr;
        answer(t, wire::kPortGetAttributes, in.seq, r);
    };
    Entry* e = lookup(t, in.call.name);
    if (!e) return done(KERN_INVALID_NAME);
    if (!(e->type & kReceive) || !e->port) return done(KERN_INVALID_RIGHT);
    const Port& p = *e->port;
    switch (in.call.flavor) {
        case MACH_PORT_LIMITS_INFO: {
            // A caller with too little room is refused outright; the structure is never cut short
            // to fit.
            if (in.call.count < MACH_PORT_LIMITS_INFO_COUNT) return done(KERN_FAILURE);
            mach_port_limits_t l{p.qlimit};
            std::memcpy(r.info, &l, sizeof l);
            r.count = MACH_PORT_LIMITS_INFO_COUNT;
            return done(KERN_SUCCESS);
        }
        case MACH_PORT_RECEIVE_STATUS: {
            if (in.call.count < MACH_PORT_RECEIVE_STATUS_COUNT) return done(KERN_FAILURE);
            mach_port_status_t st{};
            st.mps_pset = static_cast<mach_port_rights_t>(p.sets.size());
            st.mps_seqno = p.seqno;
            st.mps_mscount = p.mscount;
            st.mps_qlimit = p.qlimit;
            st.mps_msgcount = static_cast<mach_port_msgcount_t>(p.queue.size());
            // A yes or no, not the number of send rights.
            st.mps_srights = sendRights(p) != 0;
            st.mps_pdrequest = p.destroyedRequest.port != nullptr;
            st.mps_nsrequest = p.noSendersRequest.port != nullptr;
            std::memcpy(r.info, &st, sizeof st);
            r.count = MACH_PORT_RECEIVE_STATUS_COUNT;
            return done(KERN_SUCCESS);
        }
        case MACH_PORT_DNREQUESTS_SIZE:
            r.count = 1;
            // Counts the requests of all tasks on this port, not just the caller's.
            r.info[0] = static_cast<uint32_t>(p.deadNameRequests.size());
            return done(KERN_SUCCESS);
        default:
            return done(KERN_INVALID_ARGUMENT);
    }
}

// Only the queue limit changes anything here. A limit above the maximum is refused before the port
// is touched, while 0 is accepted.
void Kernel::Impl::onPortSetAttributes(Task& t, const Incoming<wire::AttributesCall>& in) {
    auto done = [&](kern_return_t kr) { answer(t, wire::kPortSetAttributes, in.seq, wire::PortReply{kr, 0}); };
    Entry* e = lookup(t, in.call.name);
    if (!e) return done(KERN_INVALID_NAME);
    if (!(e->type & kReceive) || !e->port) return done(KERN_INVALID_RIGHT);
    switch (in.call.flavor) {
        case MACH_PORT_LIMITS_INFO: {
            if (in.call.count < MACH_PORT_LIMITS_INFO_COUNT) return done(KERN_FAILURE);
            mach_port_limits_t l;
            std::memcpy(&l, in.call.info, sizeof l);
            if (l.mpl_qlimit > MACH_PORT_QLIMIT_MAX) return done(KERN_INVALID_VALUE);
            // Keeps the port alive through the wake-ups below without relying on the entry `e`
            // points to.
            PortRef port = e->port;
            port->qlimit = l.mpl_qlimit;
            // The caller is answered before any sender is woken. Raising the limit from 5 to 8
            // with 5 messages queued runs `room` through 5, 6 and 7, so at most three senders are
            // woken. If the limit falls to or below the queue's length the loop does not run, and
            // the messages already queued stay.
            done(KERN_SUCCESS);
            // Room made: blocked senders try again, one for each place.
            for (size_t room = port->queue.size(); room < port->qlimit && !port->senders.empty(); ++room)
                wakeSender(*port);
            return;
        }
        case MACH_PORT_DNREQUESTS_SIZE:
            return done(KERN_SUCCESS);  // the table grows as it needs
        default:
            return done(KERN_INVALID_ARGUMENT);
    }
}

}  // namespace launchd
