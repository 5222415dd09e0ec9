// Message queues and the message call: a send queued or blocked on a full queue,
// a receive that takes the oldest message or waits, receivers and blocked
// senders woken in order (one sender for each message taken), waits that end.
#include "KernelImpl.h"

#include <algorithm>
#include <cstring>

namespace launchd {

namespace {

// mach_msg's longest timeout is 2^32 ms; a larger one from the wire is that.
uint64_t deadlineAfter(uint64_t us) {
    constexpr uint64_t kMaxUs = (uint64_t{1} << 32) * 1000;
    return monotonicNs() + std::min(us, kMaxUs) * 1000;
}

}  // namespace

void Kernel::Impl::onMsg(Task& t, const Incoming<wire::MsgCall>& in) { handleMsg(t, in.seq, in.body, in.size, in.fds); }

void Kernel::Impl::handleMsg(Task& t, uint32_t seq, const uint8_t* p, size_t n, std::vector<int>& fds) {
    wire::MsgCall call;
    if (n < sizeof call) return cutOff(t);
    std::memcpy(&call, p, sizeof call);
    const bool send = call.option & MACH_SEND_MSG, rcv = call.option & MACH_RCV_MSG;
    if (send) {
        mach_msg_return_t ret = MACH_MSG_SUCCESS;
        PortRef full, to;
        KMsgPtr taken;
        if (call.sendSize < sizeof(mach_msg_header_t) || (call.sendSize & 3)) ret = MACH_SEND_MSG_TOO_SMALL;
        else if (call.sendSize > wire::kMaxInlineMessage) ret = MACH_SEND_TOO_LARGE;
        else if (n - sizeof call < call.sendSize) ret = MACH_SEND_MSG_TOO_SMALL;  // the frame holds less
        else if (call.bulkBytes && (!t.bulk || call.bulkBytes > wire::kBulkHalf || n - sizeof call != call.sendSize))
            ret = MACH_SEND_INVALID_MEMORY;  // regions both in the frame and the send half, or beyond it
        else {
            const uint8_t* msg = p + sizeof call;
            if (call.bulkBytes)
                ret = copyin(t, call, msg, t.bulk + wire::kBulkSendAt, call.bulkBytes, fds, full, taken, to);
            else ret = copyin(t, call, msg, msg + call.sendSize, n - sizeof call - call.sendSize, fds, full, taken, to);
        }
        if (taken) {
            for (int fd : fds) ::close(fd);
            fds.clear();
            // Waking a sleeping task is the slowest step, so the one who waits goes
            // first: for a reply (to a send-once right) its receiver, who asked and
            // waits; for any other message the sender, who may have more to send.
            const bool reply = taken->dest.kind == RightKind::sendOnce;
            if (!rcv && !reply) replyMsg(t, seq, MACH_MSG_SUCCESS);
            enqueue(to, std::move(taken));
            if (!rcv && reply) replyMsg(t, seq, MACH_MSG_SUCCESS);
            if (!rcv) return;
            return doReceive(t, seq, call);
        }
        if (full) {
            if ((call.option & MACH_SEND_TIMEOUT) && call.timeoutUs == 0) {
                ret = MACH_SEND_TIMED_OUT;
            } else if (t.parked.size() >= kMaxParked) {
                ret = MACH_SEND_NO_BUFFER;
            } else {
                auto w = std::make_shared<Parked>();
                w->send = true;
                w->task = &t;
                w->seq = seq;
                w->option = call.option;
                if ((call.option & MACH_SEND_TIMEOUT) && call.timeoutUs != UINT64_MAX)
                    w->deadline = deadlineAfter(call.timeoutUs);
                w->frame.assign(p, p + n);
                w->blockedOn = full;
                w->fds = std::move(fds);
                fds.clear();
                // One woken to try again that finds the queue full keeps its place.
                if (retrying) full->senders.push_front(w);
                else full->senders.push_back(w);
                park(t, std::move(w));
                return;
            }
        }
        if (ret != MACH_MSG_SUCCESS) {
            for (int fd : fds) ::close(fd);
            fds.clear();
            return replyMsg(t, seq, ret);
        }
    }
    for (int fd : fds) ::close(fd);
    fds.clear();
    if (!rcv) return replyMsg(t, seq, MACH_MSG_SUCCESS);
    doReceive(t, seq, call);
}

void Kernel::Impl::doReceive(Task& t, uint32_t seq, const wire::MsgCall& call) {
    Entry* e = lookup(t, call.rcvName);
    Port* port = nullptr;
    PortSet* set = nullptr;
    if (e && (e->type & MACH_PORT_TYPE_PORT_SET) && e->set) set = e->set.get();
    else if (e && (e->type & MACH_PORT_TYPE_RECEIVE) && e->port) port = e->port.get();
    if (!port && !set) return replyMsg(t, seq, MACH_RCV_INVALID_NAME);
    if (tryReceive(t, seq, call.option, call.rcvSize, port, set)) return;
    if ((call.option & MACH_RCV_TIMEOUT) && call.timeoutUs == 0) return replyMsg(t, seq, MACH_RCV_TIMED_OUT);
    if (t.parked.size() >= kMaxParked) return replyMsg(t, seq, MACH_RCV_INTERRUPTED);
    auto w = std::make_shared<Parked>();
    w->task = &t;
    w->seq = seq;
    w->option = call.option;
    w->rcvSize = call.rcvSize;
    if ((call.option & MACH_RCV_TIMEOUT) && call.timeoutUs != UINT64_MAX) w->deadline = deadlineAfter(call.timeoutUs);
    (set ? set->receivers : port->receivers).push_back(w);
    park(t, std::move(w));
}

// Takes the oldest message for a receive on `port` or `set`; false when none is queued.
bool Kernel::Impl::tryReceive(Task& t, uint32_t seq, int32_t option, uint32_t rcvSize, Port* port, PortSet* set) {
    Port* from = port;
    if (set) {
        from = nullptr;
        for (Port* m : set->members)
            if (!m->queue.empty() && (!from || m->queue.front()->order < from->queue.front()->order)) from = m;
    }
    if (!from || from->queue.empty()) return false;
    KMsg& head = *from->queue.front();
    uint32_t size = static_cast<uint32_t>(head.bytes.size());
    if (uint64_t{size} + wire::requestedTrailerSize(option) > rcvSize) {
        // Left queued only when the receiver asked for that; otherwise it is destroyed.
        if (!(option & MACH_RCV_LARGE)) {
            KMsgPtr m = std::move(from->queue.front());
            from->queue.pop_front();
            --queuedMessages;
            destroyMessage(std::move(m));
            wakeSender(*from);
        }
        replyMsg(t, seq, MACH_RCV_TOO_LARGE, size);
        return true;
    }
    KMsgPtr m = std::move(from->queue.front());
    from->queue.pop_front();
    --queuedMessages;
    wakeSender(*from);
    deliver(t, seq, option, *from, std::move(m));
    return true;
}

void Kernel::Impl::enqueue(const PortRef& p, KMsgPtr m) {
    if (p->dead) {
        destroyMessage(std::move(m));
        return;
    }
    auto travels = [&](const Right& r) {
        if (r.kind == RightKind::receive && r.port) r.port->destination = p.get();
    };
    travels(m->reply);
    for (auto& r : m->ports) travels(r);
    p->queue.push_back(std::move(m));
    ++queuedMessages;
    wakeReceivers(p);
}

// Hands queued messages to receivers waiting on the port or on one of its sets.
void Kernel::Impl::wakeReceivers(const PortRef& p) {
    while (!p->queue.empty()) {
        ParkedRef w;
        while (!p->receivers.empty() && !w) {
            if (!p->receivers.front()->done) w = p->receivers.front();
            p->receivers.pop_front();
        }
        for (size_t i = 0; !w && i < p->sets.size(); ++i) {
            auto& q = p->sets[i]->receivers;
            while (!q.empty() && !w) {
                if (!q.front()->done) w = q.front();
                q.pop_front();
            }
        }
        if (!w) return;
        Task& t = *w->task;
        uint32_t seq = w->seq;
        int32_t option = w->option;
        uint32_t rcvSize = w->rcvSize;
        finishParked(w);
        tryReceive(t, seq, option, rcvSize, p.get(), nullptr);
    }
}

void Kernel::Impl::onCancel(Task& t, const Incoming<wire::CancelCall>& in) {
    for (auto& w : std::vector<ParkedRef>(t.parked))
        if (!w->send && !w->done && w->seq == in.call.seq) {
            finishParked(w);
            return replyMsg(t, in.call.seq, MACH_RCV_TIMED_OUT);
        }
}

void Kernel::Impl::wakeSender(Port& p) {
    while (!p.senders.empty()) {
        ParkedRef w = std::move(p.senders.front());
        p.senders.pop_front();
        if (w->done) continue;
        retries.push_back(std::move(w));
        return;
    }
}

void Kernel::Impl::park(Task& t, ParkedRef w) {
    parked.push_back(w);
    t.parked.push_back(std::move(w));
}

void Kernel::Impl::finishParked(const ParkedRef& w) {
    w->done = true;
    for (int fd : w->fds) ::close(fd);
    w->fds.clear();
    w->frame.clear();
    w->blockedOn.reset();
    parked.remove(w);
    std::erase(w->task->parked, w);
}

void Kernel::Impl::expireParked(uint64_t now) {
    std::vector<ParkedRef> due;
    for (auto& w : parked)
        if (w->deadline && w->deadline <= now) due.push_back(w);
    for (auto& w : due) {
        if (w->done) continue;
        Task& t = *w->task;
        uint32_t seq = w->seq;
        bool send = w->send;
        finishParked(w);
        replyMsg(t, seq, send ? MACH_SEND_TIMED_OUT : MACH_RCV_TIMED_OUT);
    }
}

void Kernel::Impl::replyMsg(Task& t, uint32_t seq, mach_msg_return_t ret, uint32_t size) {
    answer(t, wire::kMsg, seq, wire::MsgReply{ret, size, 0, 0});
}

}  // namespace launchd
