// Notifications, as Mach sends them: dead-name (and port-deleted when the name goes
// first), no-senders and port-destroyed requests, each answered once with XNU's
// message to a send-once right the requester made; mach_port_request_notification.
#include "KernelImpl.h"

#include <mach/notify.h>

#include <algorithm>
#include <cstring>

namespace launchd {

namespace {

#pragma pack(push, 4)
// The 12 bytes that follow the header in a dead-name, port-deleted or no-senders message: the
// 8-byte NDR record, then one word. The word is a port name in the first two and the port's
// make-send count in the third.
struct NameBody {
    NDR_record_t ndr;
    uint32_t value;
};
#pragma pack(pop)

// The record MIG's notifications carry: little-endian, ASCII, IEEE floats.
constexpr NDR_record_t kNdr{0, 0, 0, 0, 1, 0, 0, 0};

}  // namespace

// Takes over `to` and turns it into a queued message. A right with no port, or one that is not
// send-once, is dropped silently, so callers may pass an empty request slot. Sender, charge and
// `counted` keep their zero defaults, so uncharge later has nothing to give back to a task.
void Kernel::Impl::notify(Right to, mach_msg_id_t id, const void* body, size_t size) {
    if (!to.port || to.kind != RightKind::sendOnce) return;
    auto m = std::make_unique<KMsg>();
    m->bytes.resize(sizeof(mach_msg_header_t) + size);
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, 0);
    h.msgh_size = static_cast<mach_msg_size_t>(m->bytes.size());
    h.msgh_id = id;
    std::memcpy(m->bytes.data(), &h, sizeof h);
    if (size) std::memcpy(m->bytes.data() + sizeof h, body, size);
    // Copied before the move below, which leaves `to.port` null; enqueue still needs the port.
    PortRef port = to.port;
    m->dest = std::move(to);
    m->order = nextOrder++;
    enqueue(port, std::move(m));
}

// Called whenever a send right may have gone, and when a request is registered. The request fires
// only with no send right left and `mscount` at or past the requester's sync value: with sync 3
// and mscount 2 it stays armed even though no sender exists.
void Kernel::Impl::checkNoSenders(const PortRef& p) {
    if (!p || p->dead || !p->noSendersRequest.port) return;
    if (p->mscount < p->noSendersSync || sendRights(*p) != 0) return;
    Right to = std::move(p->noSendersRequest);
    // The move empties the port pointer but leaves `kind` as it was, so the slot is reset whole.
    // Clearing it before notify means a request is answered once, even if sending leads back here.
    p->noSendersRequest = {};
    NameBody body{kNdr, p->mscount};
    notify(std::move(to), MACH_NOTIFY_NO_SENDERS, &body, sizeof body);
}

// A request is matched by task and name together, since several tasks may watch the same port.
// Registration replaces an earlier request for the same pair, so the search stops at the first
// match.
void Kernel::Impl::nameDeleted(Task& t, uint32_t name, Port& p) {
    auto& requests = p.deadNameRequests;
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (it->task == &t && it->name == name) {
            Right to = std::move(it->notify);
            // The erase invalidates `it`, so the right is moved out first and the loop is left by
            // the return below.
            requests.erase(it);
            NameBody body{kNdr, name};
            notify(std::move(to), MACH_NOTIFY_PORT_DELETED, &body, sizeof body);
            return;
        }
}

// The list is moved out first, so the loop walks its own copy whatever sending does to the port.
// Each requester is told the name that it used, not one common to all.
void Kernel::Impl::portDied(Port& p) {
    auto requests = std::move(p.deadNameRequests);
    p.deadNameRequests.clear();
    for (auto& r : requests) {
        NameBody body{kNdr, r.name};
        notify(std::move(r.notify), MACH_NOTIFY_DEAD_NAME, &body, sizeof body);
    }
    // A no-senders request is not answered by the port's death: its send-once right is let go
    // through release.
    release(std::move(p.noSendersRequest));
    p.noSendersRequest = {};
}

// Returns true once the receive right is on its way to the requester in a message, so the port
// lives on. False means that no request stood or the requester's port is dead; the receiver and
// the sets are then untouched, but the request is used up.
bool Kernel::Impl::handBackReceive(const PortRef& p) {
    if (!p->destroyedRequest.port) return false;
    Right to = std::move(p->destroyedRequest);
    p->destroyedRequest = {};
    if (to.port->dead) return false;
    auto m = std::make_unique<KMsg>();
    m->bytes.resize(sizeof(mach_msg_base_t) + sizeof(mach_msg_port_descriptor_t));
    mach_msg_base_t base{};
    base.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, 0) | MACH_MSGH_BITS_COMPLEX;
    base.header.msgh_size = static_cast<mach_msg_size_t>(m->bytes.size());
    base.header.msgh_id = MACH_NOTIFY_PORT_DESTROYED;
    base.body.msgh_descriptor_count = 1;
    mach_msg_port_descriptor_t d{};
    d.disposition = MACH_MSG_TYPE_PORT_RECEIVE;
    d.type = MACH_MSG_PORT_DESCRIPTOR;
    std::memcpy(m->bytes.data(), &base, sizeof base);
    std::memcpy(m->bytes.data() + sizeof base, &d, sizeof d);
    // A port whose receive right travels has no receiver and belongs to no set, so both are undone
    // before the right goes into the message.
    p->receiver = nullptr;
    removeFromSets(*p);
    // The descriptor above carries no name. deliver pairs port descriptors with `ports` in order
    // and writes in the name that the right gets in the receiver's space.
    m->ports.push_back(Right{p, RightKind::receive});
    PortRef dest = to.port;
    m->dest = std::move(to);
    m->order = nextOrder++;
    enqueue(dest, std::move(m));
    return true;
}

// Registers, replaces or cancels a request, and returns the replaced send-once right under a name
// in the caller's space. A null notify name cancels. Each refusal comes before takeNotify, so a
// failed call leaves the notify right where it was.
void Kernel::Impl::onPortRequestNotification(Task& t, const Incoming<wire::NotifyCall>& in) {
    auto done = [&](kern_return_t kr, uint32_t previous = MACH_PORT_NULL) {
        answer(t, wire::kPortRequestNotification, in.seq, wire::PortReply{kr, previous});
    };
    const wire::NotifyCall& c = in.call;
    Entry* e = lookup(t, c.name);
    if (!e) return done(KERN_INVALID_NAME);
    if (e->special != Special::none) return done(KERN_INVALID_RIGHT);
    // The notification's send-once right, made or moved from the notify name (or none).
    Right to;
    if (c.notify != MACH_PORT_NULL) {
        Entry* n = lookup(t, c.notify);
        Use use;
        if (c.notifyDisposition != MACH_MSG_TYPE_MAKE_SEND_ONCE && c.notifyDisposition != MACH_MSG_TYPE_MOVE_SEND_ONCE)
            return done(KERN_INVALID_VALUE);
        // Only a test: nothing leaves the space until takeNotify runs.
        if (!canCopyin(n, c.notifyDisposition, use) || (n->type & MACH_PORT_TYPE_DEAD_NAME))
            return done(KERN_INVALID_CAPABILITY);
    }
    auto takeNotify = [&] {
        if (c.notify != MACH_PORT_NULL) to = takeRight(t, c.notify, c.notifyDisposition);
        e = lookup(t, c.name);  // the notify right may have been the same name
    };
    auto previousOut = [&](Right old) { return old.port ? copyout(t, std::move(old)) : MACH_PORT_NULL; };
    switch (c.variant) {
        case MACH_NOTIFY_DEAD_NAME: {
            if (e->type & MACH_PORT_TYPE_DEAD_NAME) {
                // Already dead: told at once when asked to be, else refused.
                if (!c.sync) return done(KERN_INVALID_ARGUMENT);
                takeNotify();
                NameBody body{kNdr, c.name};
                notify(std::move(to), MACH_NOTIFY_DEAD_NAME, &body, sizeof body);
                return done(KERN_SUCCESS);
            }
            if (!(e->type & (MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_SEND_ONCE | MACH_PORT_TYPE_RECEIVE)) || !e->port)
                return done(KERN_INVALID_RIGHT);
            // Held by reference because takeNotify may change or remove the entry when both names
            // are the same.
            PortRef port = e->port;
            takeNotify();
            Right old;
            auto& requests = port->deadNameRequests;
            for (auto it = requests.begin(); it != requests.end(); ++it)
                if (it->task == &t && it->name == c.name) {
                    old = std::move(it->notify);
                    requests.erase(it);
                    break;
                }
            // With a null notify name nothing is added, so the erase above has simply cancelled
            // the old request.
            if (to.port) requests.push_back(DeadNameRequest{&t, c.name, std::move(to)});
            return done(KERN_SUCCESS, previousOut(std::move(old)));
        }
        case MACH_NOTIFY_NO_SENDERS:
        case MACH_NOTIFY_PORT_DESTROYED: {
            if (!(e->type & MACH_PORT_TYPE_RECEIVE) || !e->port) return done(KERN_INVALID_RIGHT);
            PortRef port = e->port;
            // A port cannot be handed back to itself.
            if (c.variant == MACH_NOTIFY_PORT_DESTROYED && c.notify == c.name) return done(KERN_INVALID_CAPABILITY);
            takeNotify();
            const bool senders = c.variant == MACH_NOTIFY_NO_SENDERS;
            Right& slot = senders ? port->noSendersRequest : port->destroyedRequest;
            Right old = std::move(slot);
            slot = std::move(to);
            if (senders) {
                // Must be set before the check below, which compares it with `mscount`. With sync
                // 0 on a port that never had a send right, 0 < 0 is false and the message goes out
                // at once, carrying the value 0.
                port->noSendersSync = c.sync;
                checkNoSenders(port);  // none already: told at once, as Mach does
            }
            return done(KERN_SUCCESS, previousOut(std::move(old)));
        }
        default:
            return done(KERN_INVALID_VALUE);
    }
}

}  // namespace launchd
