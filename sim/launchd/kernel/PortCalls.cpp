// The port calls, one function each, as mach_port_* has them. A one-way call is
// one whose outcome the task knew; one that fails here changed nothing, as its
// answer would have said.
#include "KernelImpl.h"

#include <algorithm>

namespace launchd {

namespace {

// Serves a task's requests to make, count, change and drop the port rights in its own name space.
// A handler that acts on an existing name looks it up, checks the right it holds, changes the
// entry and then answers under the call's sequence number. Checks come before the first change, so
// a refused call can return at once. Losing a last right hands over to erase, release, destroyPort
// or destroySet, which keep the space and the port's own lists in step. An Entry pointer is dead
// once its name is erased, so whatever is needed later is copied out first.
constexpr uint32_t kSend = MACH_PORT_TYPE_SEND, kReceive = MACH_PORT_TYPE_RECEIVE, kSendOnce = MACH_PORT_TYPE_SEND_ONCE,
                   kPortSet = MACH_PORT_TYPE_PORT_SET, kDead = MACH_PORT_TYPE_DEAD_NAME;

// A null entry counts as not special, so a failed lookup may be passed in.
bool isSpecial(const Entry* e) { return e && e->special != Special::none; }

}  // namespace

// Builds the handler's answering lambda, which stays silent for a one-way call. It holds t and in
// by reference and expects variables of those names in the handler, so it must not outlive the
// call.
#define MV_PORT_ANSWER(op)                        \
    [&](const wire::PortReply& r) {               \
        if (!in.oneWay) answer(t, op, in.seq, r); \
    }

void Kernel::Impl::onPortAllocate(Task& t, const Incoming<wire::PortCall>& in) {
    const wire::PortCall& c = in.call;
    if (in.oneWay) {
        // A receive right under a name the task picked from its own range; an honest
        // task never picks one in use, nor goes past its run beyond the limit.
        if (c.right != MACH_PORT_RIGHT_RECEIVE || (c.name & 0xffu) != wire::kTaskNamedTag || c.name < 0x1000 ||
            t.space.entries.count(c.name) || t.space.entries.size() >= kMaxNames + wire::kTaskNamedRun ||
            *t.portsMade >= kMaxPortsPerTask + wire::kTaskNamedRun)
            return cutOff(t);
        // The Port constructor adds one to the task's portsMade count and the destructor takes it
        // off again, which is what the limit above measures. bind is used rather than insert
        // because the name is already chosen; insert would draw another.
        auto port = std::make_shared<Port>(t.portsMade);
        port->receiver = &t;
        bind(t, c.name, Entry{port, nullptr, kReceive, 0, Special::none});
        return;
    }
    wire::PortReply r{KERN_SUCCESS, 0};
    Entry e;
    if (c.right == MACH_PORT_RIGHT_RECEIVE) {
        e.port = newPort(t);
        if (!e.port) {
            r.ret = KERN_RESOURCE_SHORTAGE;
            return answer(t, wire::kPortAllocate, in.seq, r);
        }
        e.type = kReceive;
    } else if (c.right == MACH_PORT_RIGHT_PORT_SET) {
        e.set = std::make_shared<PortSet>();
        e.set->owner = &t;
        e.type = kPortSet;
    } else if (c.right == MACH_PORT_RIGHT_DEAD_NAME) {
        e.type = kDead;
        // A dead name starts with one reference, so a single deallocate removes it.
        e.urefs = 1;
    } else {
        r.ret = KERN_INVALID_VALUE;
        return answer(t, wire::kPortAllocate, in.seq, r);
    }
    // The entry is moved into insert, so the raw pointer is taken first. If the space is full,
    // insert drops the entry and perhaps the port with it; the pointer is therefore used only
    // after insert has returned a name.
    Port* port = e.port.get();
    r.value = insert(t, std::move(e));
    if (r.value == MACH_PORT_NULL) r.ret = KERN_NO_SPACE;
    else if (port) port->receiver = &t;
    answer(t, wire::kPortAllocate, in.seq, r);
}

void Kernel::Impl::onPortDeallocate(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortDeallocate);
    const uint32_t name = in.call.name;
    Entry* e = lookup(t, name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    // The task's own port and its bootstrap port stay for the task's life.
    if (isSpecial(e)) return done({KERN_SUCCESS, 0});
    // The port is copied because erasing destroys the entry. The type is cleared because
    // eraseIfEmpty removes only a name with no rights left, while e->port stays set so that erase
    // can find the name in onceNames. release then sends the port its send-once notification if it
    // is still alive.
    if (e->type & kSendOnce) {
        PortRef p = e->port;
        e->type = 0;
        eraseIfEmpty(t, name);
        release(Right{p, RightKind::sendOnce});
    } else if (e->type & kSend) {
        // Each call drops one reference: with two held the name stays as it was, and with one held
        // the send right goes. A name that also holds the receive right outlives its send right.
        if (--e->urefs == 0) {
            e->type &= ~kSend;
            if (!(e->type & kReceive)) erase(t, name);
            else checkNoSenders(e->port);
        }
    } else if (e->type & kDead) {
        if (--e->urefs == 0) erase(t, name);
    } else {
        // What is left is a bare receive right or a port set, which deallocate does not drop;
        // mod_refs or destroy does.
        return done({KERN_INVALID_RIGHT, 0});
    }
    done({KERN_SUCCESS, 0});
}

void Kernel::Impl::onPortModRefs(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortModRefs);
    const wire::PortCall& c = in.call;
    Entry* e = lookup(t, c.name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    // A change to a special name's send right reports success whatever the delta, and nothing is
    // counted.
    if (isSpecial(e)) return done({c.right == MACH_PORT_RIGHT_SEND ? KERN_SUCCESS : KERN_INVALID_RIGHT, 0});
    const int32_t d = c.delta;
    // For rights held at most once: a delta of 0 is accepted and changes nothing, -1 gives the
    // right up, and 1 or -2 is an invalid value. A missing right is reported before a bad delta.
    auto single = [&](uint32_t bit) -> kern_return_t {
        if (!(e->type & bit)) return KERN_INVALID_RIGHT;
        if (d > 0 || d < -1) return KERN_INVALID_VALUE;
        return KERN_SUCCESS;
    };
    switch (c.right) {
        case MACH_PORT_RIGHT_RECEIVE: {
            if (kern_return_t kr = single(kReceive); kr != KERN_SUCCESS || d == 0) return done({kr, 0});
            // This reference keeps the port alive after erase. If a send right remains, the name
            // is left in place, and the port's death turns it into a dead name with the same
            // count: three send references become three dead-name references.
            PortRef p = e->port;
            e->type &= ~kReceive;
            if (!(e->type & kSend)) erase(t, c.name);
            destroyPort(p);
            return done({KERN_SUCCESS, 0});
        }
        case MACH_PORT_RIGHT_SEND_ONCE: {
            if (kern_return_t kr = single(kSendOnce); kr != KERN_SUCCESS || d == 0) return done({kr, 0});
            PortRef p = e->port;
            e->type = 0;
            eraseIfEmpty(t, c.name);
            release(Right{p, RightKind::sendOnce});
            return done({KERN_SUCCESS, 0});
        }
        case MACH_PORT_RIGHT_PORT_SET:
            if (kern_return_t kr = single(kPortSet); kr != KERN_SUCCESS || d == 0) return done({kr, 0});
            // destroySet also erases the name, so nothing is left to do to the entry.
            destroySet(t, c.name);
            return done({KERN_SUCCESS, 0});
        case MACH_PORT_RIGHT_SEND:
        case MACH_PORT_RIGHT_DEAD_NAME: {
            uint32_t bit = c.right == MACH_PORT_RIGHT_SEND ? kSend : kDead;
            if (!(e->type & bit)) return done({KERN_INVALID_RIGHT, 0});
            // The sum is made in 64 bits so that no delta can wrap it. With two references, a
            // delta of -3 gives -1 and is refused, -2 gives 0 and drops the right, and -1 leaves
            // one.
            int64_t refs = int64_t{e->urefs} + d;
            if (refs < 0) return done({KERN_INVALID_VALUE, 0});
            if (refs > MACH_PORT_UREFS_MAX) return done({KERN_UREFS_OVERFLOW, 0});
            if (refs == 0) {
                e->type &= ~bit;
                e->urefs = 0;
                if (!(e->type & kReceive)) erase(t, c.name);
                else if (bit == kSend) checkNoSenders(e->port);
            } else {
                e->urefs = static_cast<uint32_t>(refs);
            }
            return done({KERN_SUCCESS, 0});
        }
        default:
            return done({KERN_INVALID_VALUE, 0});
    }
}

void Kernel::Impl::onPortGetRefs(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortGetRefs);
    const wire::PortCall& c = in.call;
    Entry* e = lookup(t, c.name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    // A special name counts as one send right and none of any other kind. This comes before the
    // switch, so even an unknown right gets success and 0 here.
    if (isSpecial(e)) return done({KERN_SUCCESS, c.right == MACH_PORT_RIGHT_SEND ? 1u : 0u});
    switch (c.right) {
        case MACH_PORT_RIGHT_SEND:
            // A right the name lacks is a count of 0, not an error.
            return done({KERN_SUCCESS, (e->type & kSend) ? e->urefs : 0});
        case MACH_PORT_RIGHT_RECEIVE:
            return done({KERN_SUCCESS, (e->type & kReceive) ? 1u : 0u});
        case MACH_PORT_RIGHT_SEND_ONCE:
            return done({KERN_SUCCESS, (e->type & kSendOnce) ? 1u : 0u});
        case MACH_PORT_RIGHT_PORT_SET:
            return done({KERN_SUCCESS, (e->type & kPortSet) ? 1u : 0u});
        case MACH_PORT_RIGHT_DEAD_NAME:
            return done({KERN_SUCCESS, (e->type & kDead) ? e->urefs : 0});
        default:
            return done({KERN_INVALID_VALUE, 0});
    }
}

void Kernel::Impl::onPortInsertRight(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortInsertRight);
    const wire::PortCall& c = in.call;
    Entry* e = lookup(t, c.name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    if (isSpecial(e)) return done({KERN_INVALID_RIGHT, 0});
    // Only the forms Mach allows: a send right made from, or copied to, the same name.
    Entry* from = lookup(t, c.other);
    const uint32_t disp = c.right;
    if (!from) return done({KERN_INVALID_NAME, 0});
    if (disp != MACH_MSG_TYPE_MAKE_SEND && disp != MACH_MSG_TYPE_COPY_SEND && disp != MACH_MSG_TYPE_MOVE_SEND)
        return done({KERN_INVALID_VALUE, 0});
    // Both names must exist to get this far, so a different target already names something. Past
    // this line e and from are the same entry.
    if (c.other != c.name) return done({KERN_RIGHT_EXISTS, 0});
    if (disp == MACH_MSG_TYPE_MAKE_SEND && !(from->type & kReceive)) return done({KERN_INVALID_RIGHT, 0});
    if (disp != MACH_MSG_TYPE_MAKE_SEND && !(from->type & kSend)) return done({KERN_INVALID_RIGHT, 0});
    // Moving a send right onto its own name would take one reference and add one, so the entry
    // stays as it is.
    if (disp == MACH_MSG_TYPE_MOVE_SEND) return done({KERN_SUCCESS, 0});
    if (e->urefs >= MACH_PORT_UREFS_MAX) return done({KERN_UREFS_OVERFLOW, 0});
    // Only a right made from the receive right adds to the make-send count; a copied one does not.
    if (disp == MACH_MSG_TYPE_MAKE_SEND) ++e->port->mscount;
    // On a name with only the receive right, MAKE_SEND sets the send bit and takes urefs from 0 to
    // 1. COPY_SEND finds the bit set and just adds one.
    e->type |= kSend;
    ++e->urefs;
    done({KERN_SUCCESS, 0});
}

void Kernel::Impl::onPortType(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortType);
    Entry* e = lookup(t, in.call.name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    done({KERN_SUCCESS, isSpecial(e) ? kSend : e->type});
}

void Kernel::Impl::onPortDestroy(Task& t, const Incoming<wire::PortCall>& in) {
    auto done = MV_PORT_ANSWER(wire::kPortDestroy);
    const uint32_t name = in.call.name;
    // The null and dead names hold nothing to destroy, so they succeed without a lookup.
    if (!MACH_PORT_VALID(name)) return done({KERN_SUCCESS, 0});
    Entry* e = lookup(t, name);
    if (!e) return done({KERN_INVALID_NAME, 0});
    if (isSpecial(e)) return done({KERN_INVALID_RIGHT, 0});
    // Every right the name holds goes, as each would alone.
    const Entry old = *e;
    // destroySet finds the set through its name, so it has to run before any erase.
    if (old.type & kPortSet) return destroySet(t, name), done({KERN_SUCCESS, 0});
    // The name goes before the port dies, so the port's death finds no entry here to turn into a
    // dead name, even if a send right was held too. mod_refs, by contrast, leaves one behind in
    // that case.
    erase(t, name);
    if (old.type & kReceive) destroyPort(old.port);
    else if (old.type & kSendOnce) release(Right{old.port, RightKind::sendOnce});
    done({KERN_SUCCESS, 0});
}

void Kernel::Impl::onPortExtractRight(Task& t, const Incoming<wire::PortCall>& in) {
    // Answers without looking at oneWay, since the reply carries the name and type of the
    // extracted right.
    auto done = [&](kern_return_t kr, uint32_t name = 0, uint32_t type = 0) {
        answer(t, wire::kPortExtractRight, in.seq, wire::ExtractReply{kr, name, type});
    };
    const uint32_t name = in.call.name, disp = in.call.right;
    // The dispositions from MOVE_RECEIVE to MAKE_SEND_ONCE are consecutive numbers, so a range
    // check covers them.
    if (disp < MACH_MSG_TYPE_MOVE_RECEIVE || disp > MACH_MSG_TYPE_MAKE_SEND_ONCE) return done(KERN_INVALID_VALUE);
    Entry* e = lookup(t, name);
    if (!e) return done(KERN_INVALID_NAME);
    Use use;
    // Checked before takeRight, so a refusal leaves the name untouched.
    if (!canCopyin(e, disp, use)) return done(KERN_INVALID_RIGHT);
    // As a message to this same task would carry it: taken out, then put back.
    Right r = takeRight(t, name, disp);
    // Read from the right now, because copyout takes it over.
    const uint32_t type = r.kind == RightKind::receive    ? MACH_MSG_TYPE_PORT_RECEIVE
                          : r.kind == RightKind::sendOnce ? MACH_MSG_TYPE_PORT_SEND_ONCE
                                                          : MACH_MSG_TYPE_PORT_SEND;
    // A send right merges into the name the task already has for that port, while a send-once
    // right gets a fresh name. If the space is full, copyout has already let a receive or
    // send-once right go, so there is nothing to put back.
    const uint32_t out = copyout(t, std::move(r));
    if (out == MACH_PORT_NULL) return done(KERN_NO_SPACE);
    done(KERN_SUCCESS, out, type);
}

namespace {

enum class Membership { insert, extract, move };

}  // namespace

// insert_member, extract_member and move_member, which differ only in what they do
// once the member and the set are found.
static void memberCall(Kernel::Impl& k, Task& t, const Incoming<wire::PortCall>& in, wire::Op op, Membership what) {
    auto done = [&](kern_return_t kr) {
        if (!in.oneWay) k.answer(t, op, in.seq, wire::PortReply{kr, 0});
    };
    const wire::PortCall& c = in.call;
    Entry* e = k.lookup(t, c.name);
    if (!e) return done(KERN_INVALID_NAME);
    if (isSpecial(e) || !(e->type & kReceive)) return done(KERN_INVALID_RIGHT);
    PortRef port = e->port;
    PortSet* set = nullptr;
    // Only a move may give a null set, meaning that the port leaves its sets and joins none.
    if (what != Membership::move || c.other != MACH_PORT_NULL) {
        Entry* s = k.lookup(t, c.other);
        if (!s) return done(KERN_INVALID_NAME);
        if (!(s->type & kPortSet)) return done(KERN_INVALID_RIGHT);
        set = s->set.get();
    }
    const bool member = set && std::find(port->sets.begin(), port->sets.end(), set) != port->sets.end();
    switch (what) {
        case Membership::insert:
            if (member) return done(KERN_ALREADY_IN_SET);
            // Membership is kept on both sides as raw pointers. Both lists must change together,
            // since removeFromSets and destroySet each walk one side to clean up the other.
            port->sets.push_back(set);
            set->members.push_back(port.get());
            break;
        case Membership::extract:
            if (!member) return done(KERN_NOT_IN_SET);
            std::erase(port->sets, set);
            std::erase(set->members, port.get());
            break;
        case Membership::move:
            // Leaving every set first, the target included, avoids a double entry: a port in sets
            // A and B moved to A ends up in A once and in B no more.
            k.removeFromSets(*port);
            if (set) {
                port->sets.push_back(set);
                set->members.push_back(port.get());
            }
            break;
    }
    done(KERN_SUCCESS);
    // Messages already queued may now reach a receiver waiting on the set.
    if (what != Membership::extract && set && !port->queue.empty()) k.wakeReceivers(port);
}

void Kernel::Impl::onPortInsertMember(Task& t, const Incoming<wire::PortCall>& in) {
    memberCall(*this, t, in, wire::kPortInsertMember, Membership::insert);
}
void Kernel::Impl::onPortExtractMember(Task& t, const Incoming<wire::PortCall>& in) {
    memberCall(*this, t, in, wire::kPortExtractMember, Membership::extract);
}
void Kernel::Impl::onPortMoveMember(Task& t, const Incoming<wire::PortCall>& in) {
    memberCall(*this, t, in, wire::kPortMoveMember, Membership::move);
}

#undef MV_PORT_ANSWER

}  // namespace launchd
