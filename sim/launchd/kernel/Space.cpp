// A task's name space: looking names up, drawing and binding new ones, taking them
// out, copying a right out into the space, and the space's end with its task.
// Every name that holds a port goes in and out through bind and erase, which keep
// the port's list of the spaces that name it.
#include "KernelImpl.h"

namespace launchd {

namespace {

constexpr uint32_t kSend = MACH_PORT_TYPE_SEND, kReceive = MACH_PORT_TYPE_RECEIVE, kSendOnce = MACH_PORT_TYPE_SEND_ONCE,
                   kPortSet = MACH_PORT_TYPE_PORT_SET, kDead = MACH_PORT_TYPE_DEAD_NAME;

}  // namespace

Entry* Kernel::Impl::lookup(Task& t, uint32_t name) {
    auto it = t.space.entries.find(name);
    return it == t.space.entries.end() ? nullptr : &it->second;
}

uint32_t Kernel::Impl::newName(Task& t) {
    // Names are drawn at random, so one task's names say nothing about another's.
    for (;;) {
        uint32_t n = (static_cast<uint32_t>(t.space.rng()) & 0xffffff00u) | wire::kKernelNamedTag;
        if (n < 0x1000 || n == MACH_PORT_DEAD) continue;
        if (!t.space.entries.count(n)) return n;
    }
}

void Kernel::Impl::bind(Task& t, uint32_t name, Entry e) {
    if (e.port) {
        if (e.type & kSendOnce) t.space.onceNames.emplace(e.port.get(), name);
        else t.space.byPort[e.port.get()] = name;
        ++e.port->holders[&t];
    }
    t.space.entries.emplace(name, std::move(e));
}

uint32_t Kernel::Impl::insert(Task& t, Entry e) {
    if (t.space.entries.size() >= kMaxNames) return MACH_PORT_NULL;
    uint32_t name = newName(t);
    bind(t, name, std::move(e));
    return name;
}

void Kernel::Impl::erase(Task& t, uint32_t name) {
    auto it = t.space.entries.find(name);
    if (it == t.space.entries.end()) return;
    if (Port* p = it->second.port.get()) {
        auto range = t.space.onceNames.equal_range(p);
        for (auto i = range.first; i != range.second; ++i)
            if (i->second == name) {
                t.space.onceNames.erase(i);
                break;
            }
        auto bp = t.space.byPort.find(p);
        if (bp != t.space.byPort.end() && bp->second == name) t.space.byPort.erase(bp);
        if (auto h = p->holders.find(&t); h != p->holders.end() && --h->second == 0) p->holders.erase(h);
        const bool sent = it->second.type & kSend;
        PortRef port = it->second.port;
        t.space.entries.erase(it);
        if (!port->dead && !port->deadNameRequests.empty()) nameDeleted(t, name, *port);
        if (sent) checkNoSenders(port);
        return;
    }
    t.space.entries.erase(it);
}

void Kernel::Impl::eraseIfEmpty(Task& t, uint32_t name) {
    Entry* e = lookup(t, name);
    if (e && !(e->type & (kSend | kReceive | kSendOnce | kPortSet | kDead))) erase(t, name);
}

uint32_t Kernel::Impl::copyout(Task& t, Right r) {
    if (r.deadName) return MACH_PORT_DEAD;
    if (!r.port || r.kind == RightKind::none) return MACH_PORT_NULL;
    Port* p = r.port.get();
    // A send right arrives: it is in a space now, no longer in flight.
    if (r.kind == RightKind::send && p->sendsInFlight) --p->sendsInFlight;
    if (p->dead) return MACH_PORT_DEAD;
    if (r.kind == RightKind::sendOnce) {
        uint32_t n = insert(t, Entry{r.port, nullptr, kSendOnce, 1, Special::none});
        if (n == MACH_PORT_NULL) release(std::move(r));
        return n;
    }
    auto it = t.space.byPort.find(p);
    if (it != t.space.byPort.end()) {
        Entry& e = t.space.entries[it->second];
        if (r.kind == RightKind::send) {
            // Merged into the name's send right: one send right fewer in all.
            const bool had = e.type & kSend;
            e.type |= kSend;
            if (e.urefs < MACH_PORT_UREFS_MAX) ++e.urefs;
            if (had) checkNoSenders(r.port);
        } else {
            e.type |= kReceive;
            p->receiver = &t;
            p->destination = nullptr;
        }
        return it->second;
    }
    Entry e{r.port, nullptr, r.kind == RightKind::send ? kSend : kReceive, r.kind == RightKind::send ? 1u : 0u,
            Special::none};
    uint32_t n = insert(t, std::move(e));
    if (n == MACH_PORT_NULL) {
        if (r.kind == RightKind::send) checkNoSenders(r.port);
        else release(std::move(r));
        return MACH_PORT_NULL;
    }
    if (r.kind == RightKind::receive) {
        p->receiver = &t;
        p->destination = nullptr;
    }
    return n;
}

// The task's rights go as Mach has them go: receive rights die (their queues with
// them, each send-once right inside notifying its port), send-once rights notify.
void Kernel::Impl::destroySpace(Task& t) {
    std::vector<std::pair<uint32_t, Entry>> entries(t.space.entries.begin(), t.space.entries.end());
    std::vector<Right> requests;  // the space's dead-name requests end with it
    for (auto& [name, e] : entries)
        if (e.port) {
            e.port->holders.erase(&t);
            std::erase_if(e.port->deadNameRequests, [&](DeadNameRequest& r) {
                if (r.task != &t) return false;
                requests.push_back(std::move(r.notify));
                return true;
            });
        }
    t.space.entries.clear();
    t.space.byPort.clear();
    t.space.onceNames.clear();
    for (auto& [name, e] : entries) {
        if ((e.type & kSend) && e.port) checkNoSenders(e.port);
        if (e.type & kPortSet && e.set) {
            for (Port* p : e.set->members) std::erase(p->sets, e.set.get());
            e.set->members.clear();
        }
        if (e.type & kReceive) destroyPort(e.port);
        else if (e.type & kSendOnce) release(Right{e.port, RightKind::sendOnce});
    }
    for (auto& r : requests) release(std::move(r));
}

}  // namespace launchd
