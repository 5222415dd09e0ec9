// Ports and port sets: a right let go, a port's death (its queue, its waiting
// calls, its names in every space that holds one, its bootstrap names), the
// notifications the kernel sends, and a port set's end.
#include "KernelImpl.h"

#include <mach/notify.h>

#include <algorithm>
#include <cstring>

namespace launchd {

namespace {

constexpr uint32_t kSend = MACH_PORT_TYPE_SEND, kReceive = MACH_PORT_TYPE_RECEIVE, kDead = MACH_PORT_TYPE_DEAD_NAME;

}  // namespace

uint32_t Port::live = 0;
Port::Port(std::shared_ptr<uint32_t> maker) : made(std::move(maker)) {
    ++live;
    if (made) ++*made;
}
Port::~Port() {
    --live;
    if (made) --*made;
}

void Kernel::Impl::release(Right r) {
    if (!r.port || r.deadName) return;
    if (r.kind == RightKind::sendOnce) {
        if (!r.port->dead) sendNotification(r.port, MACH_NOTIFY_SEND_ONCE);
    } else if (r.kind == RightKind::receive) {
        destroyPort(std::move(r.port));
    } else if (r.kind == RightKind::send) {
        spend(std::move(r));
    }
}

uint32_t Kernel::Impl::sendRights(const Port& p) const {
    uint32_t n = p.sendsInFlight + static_cast<uint32_t>(p.services.size());
    for (auto& [task, count] : p.holders)
        if (auto bp = task->space.byPort.find(const_cast<Port*>(&p)); bp != task->space.byPort.end())
            if (auto e = task->space.entries.find(bp->second);
                e != task->space.entries.end() && (e->second.type & kSend))
                ++n;
    return n;
}

void Kernel::Impl::sendNotification(const PortRef& p, mach_msg_id_t id) {
    auto m = std::make_unique<KMsg>();
    m->bytes.resize(sizeof(mach_msg_header_t));
    mach_msg_header_t h{};
    h.msgh_size = sizeof h;
    h.msgh_id = id;
    std::memcpy(m->bytes.data(), &h, sizeof h);
    m->dest = Right{p, RightKind::sendOnce};
    m->order = nextOrder++;
    enqueue(p, std::move(m));
}

void Kernel::Impl::removeFromSets(Port& p) {
    for (PortSet* s : p.sets) std::erase(s->members, &p);
    p.sets.clear();
}

// A port dies with its receive right. Destroying its queue can doom more ports
// (receive rights inside messages); they are handled in turn, not recursively.
void Kernel::Impl::destroyPort(PortRef p) {
    if (!p || p->dead) return;
    doomed.push_back(std::move(p));
    if (destroying) return;
    destroying = true;
    while (!doomed.empty()) {
        PortRef port = std::move(doomed.back());
        doomed.pop_back();
        if (port->dead) continue;
        // Asked for: the receive right goes back in a notification instead.
        if (handBackReceive(port)) continue;
        port->dead = true;
        port->receiver = nullptr;
        removeFromSets(*port);
        for (auto& w : port->receivers)
            if (!w->done) {
                replyMsg(*w->task, w->seq, MACH_RCV_PORT_DIED);
                finishParked(w);
            }
        port->receivers.clear();
        // Blocked senders find a dead name when they try again.
        for (auto& w : port->senders)
            if (!w->done) retries.push_back(w);
        port->senders.clear();
        while (!port->queue.empty()) {
            KMsgPtr m = std::move(port->queue.front());
            port->queue.pop_front();
            --queuedMessages;
            destroyMessage(std::move(m));
        }
        for (const auto& name : port->services)
            if (auto it = names.find(name); it != names.end() && it->second.port == port) {
                if (auto o = tasks.find(it->second.owner); o != tasks.end() && o->second->services)
                    --o->second->services;
                names.erase(it);
            }
        port->services.clear();
        // Every name for it, in the spaces that hold one, becomes a dead name.
        auto holders = std::move(port->holders);
        port->holders.clear();
        for (auto& [task, count] : holders) {
            Space& s = task->space;
            if (auto bp = s.byPort.find(port.get()); bp != s.byPort.end()) {
                Entry& e = s.entries[bp->second];
                uint32_t refs = (e.type & kSend) ? e.urefs : 0;
                e.type &= ~(kSend | kReceive);
                e.port.reset();
                uint32_t name = bp->second;
                s.byPort.erase(bp);
                if (refs) {
                    e.type |= kDead;
                    e.urefs = refs;
                } else {
                    s.entries.erase(name);
                }
            }
            auto range = s.onceNames.equal_range(port.get());
            for (auto i = range.first; i != range.second; ++i) {
                Entry& e = s.entries[i->second];
                e.type = kDead;
                e.urefs = 1;
                e.port.reset();
            }
            s.onceNames.erase(port.get());
        }
        portDied(*port);
    }
    destroying = false;
}

void Kernel::Impl::destroySet(Task& t, uint32_t name) {
    Entry* e = lookup(t, name);
    if (!e || !e->set) return;
    auto set = e->set;
    for (Port* p : set->members) std::erase(p->sets, set.get());
    set->members.clear();
    for (auto& w : set->receivers)
        if (!w->done) {
            replyMsg(*w->task, w->seq, MACH_RCV_PORT_DIED);
            finishParked(w);
        }
    set->receivers.clear();
    erase(t, name);
}

}  // namespace launchd
