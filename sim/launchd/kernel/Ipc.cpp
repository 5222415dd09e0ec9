// Ports, rights and messages, as Mach has them. A send is checked whole before it
// changes anything, so a refused send leaves the sender's rights as they were.
#include "KernelImpl.h"

#include <servers/bootstrap.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace launchd {

// Counts Port objects, not usable ports: a port marked dead still counts while some PortRef holds
// it, so stats() can report more ports than the tasks have names for.
uint32_t Port::live = 0;
Port::Port() { ++live; }
Port::~Port() { --live; }

// A region's file belongs to the message until deliver() hands it on and sets fd to -1; what is
// still here when the message goes is closed, so a destroyed or undeliverable message leaks no
// descriptors.
KMsg::~KMsg() {
    for (auto& r : regions)
        if (r.fd >= 0) ::close(r.fd);
}

// Unmaps the kernel's view of the shared memory set up by makeBulk(). A task that never got one
// has a null pointer here and nothing to unmap.
Task::~Task() {
    if (bulk) ::munmap(bulk, wire::kBulkSize);
}

namespace {

// A sealed memory file holding `bytes`, or -1.
int sealedFile(const uint8_t* bytes, size_t size) {
    // The file has to allow sealing from its creation, because the seals are added after the bytes
    // are written.
    int fd = ::memfd_create("mach-ool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        // pwrite may write less than asked, so the loop goes on from `done`. Giving the offset
        // explicitly leaves the file position at 0 for whoever receives the descriptor. A zero or
        // failed write leaves done < size, which the next check turns into -1.
        ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The write seal freezes the contents, the shrink and grow seals fix the size, and F_SEAL_SEAL
    // stops the set of seals from changing. After this the file can be shared without either side
    // altering it.
    if (done < size || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The first four bytes of the shared memory say whether the receive half is taken. Two processes
// touch the word, so it needs atomic access; the mapping is page-aligned, which satisfies the
// alignment atomic_ref requires.
std::atomic_ref<uint32_t> busyWord(uint8_t* bulk) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk));
}

// mach_msg's longest timeout is 2^32 ms; a larger one from the wire is that.
uint64_t deadlineAfter(uint64_t us) {
    // The cap keeps the later multiplication from overflowing: 2^32 ms is about 4.3e12 us, or
    // 4.3e15 ns, well within 64 bits. A timeout of 5000 us adds 5,000,000 ns to the present time.
    constexpr uint64_t kMaxUs = (uint64_t{1} << 32) * 1000;
    return monotonicNs() + std::min(us, kMaxUs) * 1000;
}

// Whether moving `moved`'s receive right into a message for `dest` would leave
// the two waiting on each other forever (a receive right queued, at the end of
// the chain, on its own port).
bool circular(const Port* moved, const Port* dest) {
    // Follows the chain of ports whose receive rights are themselves in queued messages. If A's
    // right is queued on B, sending B's right to A starts at A, steps to its destination B, and
    // meets `moved`: circular. A port held by a task, or a dead one, ends the chain harmlessly.
    const Port* x = dest;
    for (int steps = 0; x && steps < 100000; ++steps) {
        if (x == moved) return true;
        if (x->receiver || x->dead) return false;
        x = x->destination;
    }
    // Running out of steps leaves x set and counts as circular, so an absurdly long chain is
    // refused instead of being walked without limit.
    return x != nullptr;
}

constexpr uint32_t kSend = MACH_PORT_TYPE_SEND, kReceive = MACH_PORT_TYPE_RECEIVE, kSendOnce = MACH_PORT_TYPE_SEND_ONCE,
                   kPortSet = MACH_PORT_TYPE_PORT_SET, kDead = MACH_PORT_TYPE_DEAD_NAME;

// Relies on Mach numbering the six dispositions consecutively, from MOVE_RECEIVE (16) to
// MAKE_SEND_ONCE (21). Zero, meaning no right, is therefore invalid here.
bool validDisposition(uint32_t d) { return d >= MACH_MSG_TYPE_MOVE_RECEIVE && d <= MACH_MSG_TYPE_MAKE_SEND_ONCE; }

// The receiver is told which right it gained, not how the sender produced it: COPY_SEND, MOVE_SEND
// and MAKE_SEND all arrive as PORT_SEND. An absent right gives 0.
uint8_t receivedType(RightKind k) {
    switch (k) {
        case RightKind::send:
            return MACH_MSG_TYPE_PORT_SEND;
        case RightKind::sendOnce:
            return MACH_MSG_TYPE_PORT_SEND_ONCE;
        case RightKind::receive:
            return MACH_MSG_TYPE_PORT_RECEIVE;
        default:
            return 0;
    }
}

// What a send would take from the sender's names, simulated before anything moves.
struct Use {
    uint32_t send = 0;
    bool once = false;
    bool receive = false;
};

// Checks one use of a name and adds it to the tally `u`, which the caller keeps per name for the
// whole message. doSend() calls this in the same order as it later takes the rights (destination,
// reply, descriptors), so passing here means the taking cannot run short.
bool canCopyin(const Entry* e, uint32_t disp, Use& u) {
    if (!e || e->special != Special::none) return false;
    switch (disp) {
        case MACH_MSG_TYPE_MOVE_RECEIVE:
            if (!(e->type & kReceive) || u.receive) return false;
            u.receive = true;
            return true;
        case MACH_MSG_TYPE_MOVE_SEND:
            // With urefs of 1, a message that moves the same send right twice passes first (1 > 0)
            // and raises u.send to 1; the second use finds 1 <= 1 and is refused.
            if (!(e->type & kSend) || e->urefs <= u.send) return false;
            ++u.send;
            return true;
        case MACH_MSG_TYPE_COPY_SEND:
            // Copying uses up no reference, but one must remain after the moves that came earlier
            // in the same message.
            return (e->type & kSend) && e->urefs > u.send;
        case MACH_MSG_TYPE_MAKE_SEND:
        case MACH_MSG_TYPE_MAKE_SEND_ONCE:
            // Making a right needs the receive right still in hand, so it fails once an earlier
            // part of the same message has moved that receive right away.
            return (e->type & kReceive) && !u.receive;
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            if (!(e->type & kSendOnce) || u.once) return false;
            u.once = true;
            return true;
        default:
            return false;
    }
}

}  // namespace

// ---- names ----------------------------------------------------------------------------

Entry* Kernel::Impl::lookup(Task& t, uint32_t name) {
    auto it = t.space.entries.find(name);
    return it == t.space.entries.end() ? nullptr : &it->second;
}

// Picks an unused name. It ends because insert() checks the table's limit first, leaving the
// random range mostly free.
uint32_t Kernel::Impl::newName(Task& t) {
    // Names are drawn at random, so one task's names say nothing about another's.
    for (;;) {
        // The top 24 bits are random and the low byte marks the name as chosen by the kernel.
        // Names a task picks for itself must carry kTaskNamedTag in that byte, as handlePort()
        // checks.
        uint32_t n = (static_cast<uint32_t>(t.space.rng()) & 0xffffff00u) | wire::kKernelNamedTag;
        if (n < 0x1000 || n == MACH_PORT_DEAD) continue;
        if (!t.space.entries.count(n)) return n;
    }
}

// Stores an entry under a new name and indexes it by port. Returns MACH_PORT_NULL when the table
// is full, with nothing stored; the right is then still the caller's to dispose of, as copyout()
// does through release().
uint32_t Kernel::Impl::insert(Task& t, Entry e) {
    if (t.space.entries.size() >= kMaxNames) return MACH_PORT_NULL;
    uint32_t name = newName(t);
    if (e.port) {
        // Send-once rights get a name apiece, so they go in a multimap. Send and receive rights to
        // one port share a single name, which is why byPort holds one name per port.
        if (e.type & kSendOnce) t.space.onceNames.emplace(e.port.get(), name);
        else t.space.byPort[e.port.get()] = name;
    }
    t.space.entries.emplace(name, std::move(e));
    return name;
}

// Removes a name only when no right is left under it; callers clear `type` first. The indexes are
// cleaned before the entry goes, because the lookup in them needs the port pointer that the entry
// holds.
void Kernel::Impl::eraseIfEmpty(Task& t, uint32_t name) {
    auto it = t.space.entries.find(name);
    if (it == t.space.entries.end()) return;
    Entry& e = it->second;
    if (e.type & (kSend | kReceive | kSendOnce | kPortSet | kDead)) return;
    if (e.port) {
        auto range = t.space.onceNames.equal_range(e.port.get());
        for (auto i = range.first; i != range.second; ++i)
            if (i->second == name) {
                t.space.onceNames.erase(i);
                break;
            }
        auto bp = t.space.byPort.find(e.port.get());
        if (bp != t.space.byPort.end() && bp->second == name) t.space.byPort.erase(bp);
    }
    t.space.entries.erase(it);
}

// Gives the task a right and returns its name. A dead port yields MACH_PORT_DEAD without using a
// table slot. If the table is full the right is released, so a send-once right still notifies its
// port and a receive right destroys its port, and MACH_PORT_NULL comes back.
uint32_t Kernel::Impl::copyout(Task& t, Right r) {
    if (!r.port || r.kind == RightKind::none) return MACH_PORT_NULL;
    if (r.port->dead) return MACH_PORT_DEAD;
    Port* p = r.port.get();
    if (r.kind == RightKind::sendOnce) {
        uint32_t n = insert(t, Entry{r.port, nullptr, kSendOnce, 1, Special::none});
        if (n == MACH_PORT_NULL) release(std::move(r));
        return n;
    }
    auto it = t.space.byPort.find(p);
    if (it != t.space.byPort.end()) {
        // The task already has a name for this port, so the right is merged into it. A task
        // holding two send references that receives a third keeps the same name with urefs 3;
        // receiving the receive right adds the bit and leaves urefs alone.
        Entry& e = t.space.entries[it->second];
        if (r.kind == RightKind::send) {
            e.type |= kSend;
            // The count sticks at the maximum instead of wrapping to zero, which would make a live
            // name look unreferenced.
            if (e.urefs < MACH_PORT_UREFS_MAX) ++e.urefs;
        } else {
            e.type |= kReceive;
            p->receiver = &t;
            // The right has landed in a task, so it no longer travels; a stale destination would
            // mislead circular() later.
            p->destination = nullptr;
        }
        return it->second;
    }
    // urefs counts send references, so a name holding just a receive right starts at 0 and a send
    // right starts at 1.
    Entry e{r.port, nullptr, r.kind == RightKind::send ? kSend : kReceive, r.kind == RightKind::send ? 1u : 0u,
            Special::none};
    uint32_t n = insert(t, std::move(e));
    if (n == MACH_PORT_NULL) {
        release(std::move(r));
        return MACH_PORT_NULL;
    }
    if (r.kind == RightKind::receive) {
        p->receiver = &t;
        p->destination = nullptr;
    }
    return n;
}

// ---- destruction ----------------------------------------------------------------------

void Kernel::Impl::release(Right r) {
    if (!r.port) return;
    if (r.kind == RightKind::sendOnce) {
        if (!r.port->dead) sendNotification(r.port, MACH_NOTIFY_SEND_ONCE);
    } else if (r.kind == RightKind::receive) {
        destroyPort(std::move(r.port));
    }
}

// Builds a message of a bare header and puts it straight on the queue. The queue limit is checked
// in doSend(), not in enqueue(), so a notification gets through even to a full port.
void Kernel::Impl::sendNotification(const PortRef& p, mach_msg_id_t id) {
    auto m = std::make_unique<KMsg>();
    m->bytes.resize(sizeof(mach_msg_header_t));
    mach_msg_header_t h{};
    h.msgh_size = sizeof h;
    h.msgh_id = id;
    std::memcpy(m->bytes.data(), &h, sizeof h);
    // The message carries the send-once right as its destination. destroyMessage() clears that
    // right without releasing it, so destroying an undelivered notification does not create
    // another.
    m->dest = Right{p, RightKind::sendOnce};
    m->order = nextOrder++;
    enqueue(p, std::move(m));
}

// Membership is held as raw pointers on both sides, so each set has to forget the port before the
// port forgets its sets; one side left behind would dangle.
void Kernel::Impl::removeFromSets(Port& p) {
    for (PortSet* s : p.sets) s->members.erase(std::remove(s->members.begin(), s->members.end(), &p), s->members.end());
    p.sets.clear();
}

// A port dies with its receive right. Destroying its queue can doom more ports
// (receive rights inside messages); they are handled in turn, not recursively.
void Kernel::Impl::destroyPort(PortRef p) {
    if (!p || p->dead) return;
    doomed.push_back(std::move(p));
    // A nested call, made when a destroyed message releases a receive right, just leaves its port
    // in `doomed`. The outermost call's loop picks it up, so a long chain of ports inside messages
    // cannot exhaust the stack.
    if (destroying) return;
    destroying = true;
    while (!doomed.empty()) {
        PortRef port = std::move(doomed.back());
        doomed.pop_back();
        if (port->dead) continue;
        // Marked dead before its queue is emptied: a message in that queue may hold a send-once
        // right to this same port, and release() then skips the notification instead of adding to
        // the queue being destroyed.
        port->dead = true;
        port->receiver = nullptr;
        removeFromSets(*port);
        // These are calls waiting on the port by its own name. A call waiting on a set that
        // contained the port is left parked, since the set still exists.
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
            // The message is taken off the queue and uncounted before it is destroyed, so whatever
            // destroyMessage() sets off sees a consistent queue and total.
            port->queue.pop_front();
            --queuedMessages;
            destroyMessage(std::move(m));
        }
        for (auto it = names.begin(); it != names.end();)
            it = it->second.port == port ? names.erase(it) : std::next(it);
        // Every name for it becomes a dead name.
        for (auto& [id, task] : tasks) {
            Space& s = task->space;
            if (auto bp = s.byPort.find(port.get()); bp != s.byPort.end()) {
                Entry& e = s.entries[bp->second];
                // A name with three send references becomes a dead name with urefs 3, so the task
                // can still give back each reference it holds. A name with just the receive right
                // has nothing left to count and is erased.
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
            // Every send-once name for the port turns into a dead name of its own with one
            // reference, then the index entries go, as they are keyed by a pointer that may soon
            // be invalid.
            auto range = s.onceNames.equal_range(port.get());
            for (auto i = range.first; i != range.second; ++i) {
                Entry& e = s.entries[i->second];
                e.type = kDead;
                e.urefs = 1;
                e.port.reset();
            }
            s.onceNames.erase(port.get());
        }
    }
    destroying = false;
}

// Gives back what doSend() charged for a message. The sender may have ended since, in which case
// only the kernel's totals are lowered. The min() calls keep an unsigned counter from wrapping
// below zero.
void Kernel::Impl::uncharge(KMsg& m) {
    if (auto it = tasks.find(m.sender); it != tasks.end()) {
        it->second->queuedBytes -= std::min(it->second->queuedBytes, m.charged);
        it->second->queuedFds -= std::min(it->second->queuedFds, m.chargedFds);
    }
    queuedBytes -= std::min(queuedBytes, m.charged);
    memoryFiles -= std::min(memoryFiles, m.chargedFds);
    // Zeroed so that a second call does nothing: deliver() uncharges first, and if it then has to
    // destroy the message, destroyMessage() uncharges again.
    m.charged = 0;
    m.chargedFds = 0;
}

void Kernel::Impl::destroyMessage(KMsgPtr m) {
    uncharge(*m);
    // The destination right is spent by the message itself; a notification's
    // send-once right produces no second notification.
    m->dest = {};
    // An unanswered request's reply right is released here, so a send-once reply port gets its
    // notification. Receive rights among the reply and descriptors doom their ports, through
    // destroyPort().
    release(std::move(m->reply));
    for (auto& r : m->ports) release(std::move(r));
}

// Gives up everything a task's names hold.
void Kernel::Impl::destroySpace(Task& t) {
    // Works from a copy with the live tables already cleared. destroyPort() walks and edits the
    // spaces of all tasks, this one perhaps among them, which would break a loop over the live map
    // and turn names into dead names for a task that is going away.
    std::vector<std::pair<uint32_t, Entry>> entries(t.space.entries.begin(), t.space.entries.end());
    t.space.entries.clear();
    t.space.byPort.clear();
    t.space.onceNames.clear();
    for (auto& [name, e] : entries) {
        if (e.type & kPortSet && e.set) {
            // Member ports can outlive the set, for instance when their receive rights were
            // handled elsewhere, and they hold raw pointers to it; these are removed before the
            // set is freed.
            for (Port* p : e.set->members)
                p->sets.erase(std::remove(p->sets.begin(), p->sets.end(), e.set.get()), p->sets.end());
            e.set->members.clear();
        }
        if (e.type & kReceive) destroyPort(e.port);
        else if (e.type & kSendOnce) release(Right{e.port, RightKind::sendOnce});
    }
}

// ---- queues -----------------------------------------------------------------------------

void Kernel::Impl::finishParked(const ParkedRef& w) {
    w->done = true;
    for (int fd : w->fds) ::close(fd);
    w->fds.clear();
    w->frame.clear();
    parked.remove(w);
    auto& mine = w->task->parked;
    mine.erase(std::remove(mine.begin(), mine.end(), w), mine.end());
}

// Puts a message on a port and wakes whoever can take it. A dead port accepts nothing: the message
// is destroyed, which releases the rights inside it.
void Kernel::Impl::enqueue(const PortRef& p, KMsgPtr m) {
    if (p->dead) {
        destroyMessage(std::move(m));
        return;
    }
    auto travels = [&](const Right& r) {
        // Records where a travelling receive right is heading, which is the link circular()
        // follows to detect loops.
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
        // The call is retired before it is answered, so nothing done while delivering can find it
        // still waiting and answer it a second time.
        finishParked(w);
        // Takes from this port even for a call that waits on a set, since this is the port known
        // to have a message.
        tryReceive(t, seq, option, rcvSize, p.get(), nullptr);
    }
}

// Answers a message call without a message. `size` matters for MACH_RCV_TOO_LARGE, where it tells
// the receiver how big the queued message was.
void Kernel::Impl::replyMsg(Task& t, uint32_t seq, mach_msg_return_t ret, uint32_t size) {
    wire::MsgReply r{ret, size, 0, 0, 0};
    reply(t, wire::kMsg, seq, &r, sizeof r);
}

// Takes the oldest message for a receive on `port` or `set`; false when none is queued.
bool Kernel::Impl::tryReceive(Task& t, uint32_t seq, int32_t option, uint32_t rcvSize, Port* port, PortSet* set) {
    Port* from = port;
    if (set) {
        from = nullptr;
        // Each queue is in order already, so comparing the heads finds the oldest message in the
        // set. With heads numbered 12 and 9, the port holding 9 is chosen.
        for (Port* m : set->members)
            if (!m->queue.empty() && (!from || m->queue.front()->order < from->queue.front()->order)) from = m;
    }
    if (!from || from->queue.empty()) return false;
    KMsg& head = *from->queue.front();
    uint32_t size = static_cast<uint32_t>(head.bytes.size());
    // The buffer has to hold the message and the trailer the receiver asked for. A 120-byte
    // message with a 20-byte trailer needs 140, so a 128-byte buffer is refused and told 120. The
    // sum is made in 64 bits so it cannot wrap.
    if (uint64_t{size} + wire::requestedTrailerSize(option) > rcvSize) {
        // Left queued only when the receiver asked for that; otherwise it is destroyed.
        if (!(option & MACH_RCV_LARGE)) {
            KMsgPtr m = std::move(from->queue.front());
            from->queue.pop_front();
            --queuedMessages;
            destroyMessage(std::move(m));
            // Destroying the message made room in the queue, so the blocked senders get another
            // try. When MACH_RCV_LARGE keeps the message, no room was made and they stay blocked.
            for (auto& s : from->senders)
                if (!s->done) retries.push_back(s);
            from->senders.clear();
        }
        replyMsg(t, seq, MACH_RCV_TOO_LARGE, size);
        return true;
    }
    KMsgPtr m = std::move(from->queue.front());
    from->queue.pop_front();
    --queuedMessages;
    // All blocked senders are queued for a retry, not just one; the queue limit is checked afresh
    // for a send when doSend() runs.
    for (auto& s : from->senders)
        if (!s->done) retries.push_back(s);
    from->senders.clear();
    deliver(t, seq, option, *from, std::move(m));
    return true;
}

// Turns a queued message into the receiver's view of it: regions placed, rights given names in the
// task, header and descriptors rewritten, trailer filled in, and everything written as one answer.
void Kernel::Impl::deliver(Task& t, uint32_t seq, int32_t option, Port& via, KMsgPtr m) {
    uncharge(*m);
    // The regions' bytes first: a message that cannot reach the task is destroyed
    // before any of its rights is the task's.
    std::vector<int> placed;
    const wire::Place place = placeRegions(t, m->small, placed);
    // placeRegions() answers kInFrame both for small regions and when it could make no file. Bytes
    // too many for a frame tell the second case apart, and the receive fails before any right is
    // named.
    if (place == wire::kInFrame && m->small.size() > wire::kMaxSmallTotal) {
        destroyMessage(std::move(m));
        return replyMsg(t, seq, MACH_RCV_BODY_ERROR);
    }
    // The message is rewritten where it lies and written out from there: no copy
    // of it is made unless the task's channel is full.
    std::vector<int> fds;
    uint32_t size = static_cast<uint32_t>(m->bytes.size());
    uint32_t tsize = wire::requestedTrailerSize(option);
    wire::MsgReply r{MACH_MSG_SUCCESS, size, tsize, 0, 0};
    uint8_t* out = m->bytes.data();

    mach_msg_header_t h;
    std::memcpy(&h, out, sizeof h);
    bool complex = h.msgh_bits & MACH_MSGH_BITS_COMPLEX;
    uint8_t replyType = receivedType(m->reply.kind);
    uint8_t destType = receivedType(m->dest.kind);
    // Copied out ahead of the descriptors' rights. A reply port that died meanwhile gives
    // MACH_PORT_DEAD and keeps its type; with no reply right, or no room for its name, both the
    // name and the type are zero.
    h.msgh_remote_port = copyout(t, std::move(m->reply));
    if (h.msgh_remote_port == MACH_PORT_NULL) replyType = 0;
    auto bp = t.space.byPort.find(&via);
    h.msgh_local_port = bp != t.space.byPort.end() ? bp->second : MACH_PORT_NULL;
    h.msgh_voucher_port = 0;
    // Sides are swapped for the receiver: its remote port is the reply right, its local port is
    // the one the message came in on. Just the complex bit survives from the sender's flags.
    h.msgh_bits = MACH_MSGH_BITS(replyType, destType) | (complex ? MACH_MSGH_BITS_COMPLEX : 0);
    h.msgh_size = size;
    std::memcpy(out, &h, sizeof h);

    if (complex) {
        uint32_t count;
        std::memcpy(&count, out + sizeof h, 4);
        size_t at = sizeof(mach_msg_base_t), nextPort = 0, nextRegion = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // In both descriptor layouts the type is the byte at offset 11, so it can be read
            // before knowing which kind this is. The kinds differ in size, 12 bytes for a port and
            // 16 for a region, so `at` advances by the kind found.
            uint8_t type = out[at + 11];
            if (type == MACH_MSG_PORT_DESCRIPTOR) {
                mach_msg_port_descriptor_t d{};
                Right& right = m->ports[nextPort++];
                uint8_t kind = receivedType(right.kind);
                // The kind is read before the move empties the right. If the name table is full,
                // copyout() has released the right and the receiver sees a null name with
                // disposition 0; the rest of the message still arrives.
                d.name = copyout(t, std::move(right));
                d.disposition = d.name == MACH_PORT_NULL ? 0 : kind;
                d.type = MACH_MSG_PORT_DESCRIPTOR;
                std::memcpy(out + at, &d, sizeof d);
                at += sizeof d;
            } else {
                mach_msg_ool_descriptor_t d;
                std::memcpy(&d, out + at, sizeof d);
                auto& region = m->regions[nextRegion++];
                d.address = nullptr;
                d.deallocate = 0;
                d.copy = MACH_MSG_VIRTUAL_COPY;
                d.pad1 = 0;
                if (region.fd >= 0) {
                    // Bit i says that descriptor i has a file of its own, and the files travel in
                    // descriptor order. Setting region.fd to -1 passes ownership on, so the
                    // message's destructor does not close a file that writeParts() now owns.
                    r.fdMask |= uint64_t{1} << i;
                    fds.push_back(region.fd);
                    region.fd = -1;
                }
                std::memcpy(out + at, &d, sizeof d);
                at += sizeof d;
            }
        }
    }

    // Identity comes from what the kernel noted about the sending task in doSend(), not from bytes
    // the sender wrote. The full trailer is filled in, but only the tsize bytes the receiver asked
    // for are written.
    mach_msg_max_trailer_t tr{};
    tr.msgh_trailer_type = MACH_MSG_TRAILER_FORMAT_0;
    tr.msgh_trailer_size = tsize;
    tr.msgh_seqno = via.seqno++;
    tr.msgh_sender.val[0] = m->uid;
    tr.msgh_sender.val[1] = m->gid;
    tr.msgh_audit.val[1] = m->uid;
    tr.msgh_audit.val[2] = m->gid;
    tr.msgh_audit.val[3] = m->uid;
    tr.msgh_audit.val[4] = m->gid;
    tr.msgh_audit.val[5] = static_cast<unsigned>(m->pid);

    r.place = place;
    // The file of combined small regions comes after the descriptors' own files, so the order in
    // which those match the mask bits is not disturbed.
    fds.insert(fds.end(), placed.begin(), placed.end());
    struct {
        wire::FrameHeader fh;
        wire::MsgReply r;
    } head{{wire::kMsg | wire::kReply, seq}, r};
    // The order is header, message, trailer, then small regions. The fourth part is sent only for
    // regions placed in the frame; those in shared memory or in a file are named by r.place.
    const iovec parts[] = {{&head, sizeof head}, {out, size}, {&tr, tsize}, {m->small.data(), m->small.size()}};
    // Rights still in the message (none by now) and its files go with it.
    m->dest = {};
    writeParts(t, parts, r.place == wire::kInFrame && !m->small.empty() ? 4 : 3, std::move(fds));
}

// ---- the shared memory file ------------------------------------------------------------

int Kernel::Impl::makeBulk(Task& t) {
    int fd = ::memfd_create("mach-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    void* p = MAP_FAILED;
    if (::ftruncate(fd, wire::kBulkSize) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = ::mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    ::madvise(p, wire::kBulkSize, MADV_DONTFORK);
    t.bulk = static_cast<uint8_t*>(p);
    return fd;
}

// Chooses how region bytes reach the task, from cheapest to dearest: inside the frame, in the
// shared receive half, or in a sealed file added to `fds`. Returning kInFrame for bytes too large
// for a frame means that no file could be made.
wire::Place Kernel::Impl::placeRegions(Task& t, const std::vector<uint8_t>& bytes, std::vector<int>& fds) {
    if (bytes.size() <= wire::kMaxSmallTotal) return wire::kInFrame;
    uint32_t idle = 0;
    // Changing the word from 0 to 1 claims the half in one step. If it was already 1, its bytes
    // must not be overwritten, and the sealed file is used instead.
    if (t.bulk && bytes.size() <= wire::kBulkHalf && busyWord(t.bulk).compare_exchange_strong(idle, 1)) {
        std::memcpy(t.bulk + wire::kBulkReceiveAt, bytes.data(), bytes.size());
        return wire::kInBulk;
    }
    // The half is still in use (another thread of the task has not taken its regions yet).
    int fd = sealedFile(bytes.data(), bytes.size());
    if (fd < 0) return wire::kInFrame;
    fds.push_back(fd);
    return wire::kInFile;
}

// ---- the message call ---------------------------------------------------------------

void Kernel::Impl::handleMsg(Task& t, uint32_t seq, const uint8_t* p, size_t n, std::vector<int>& fds) {
    wire::MsgCall call;
    if (n < sizeof call) return cutOff(t);
    std::memcpy(&call, p, sizeof call);
    const bool send = call.option & MACH_SEND_MSG, rcv = call.option & MACH_RCV_MSG;
    if (send) {
        mach_msg_return_t ret = MACH_MSG_SUCCESS;
        // doSend() has three outcomes: `taken` and `to` are set when the message was built, `full`
        // is set when the queue has no room, and otherwise `ret` holds an error.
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
                ret = doSend(t, call, msg, t.bulk + wire::kBulkSendAt, call.bulkBytes, fds, full, taken, to);
            else ret = doSend(t, call, msg, msg + call.sendSize, n - sizeof call - call.sendSize, fds, full, taken, to);
        }
        if (taken) {
            // Files the message uses were moved out of `fds` by doSend(), so this closes only what
            // it did not take.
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
            // A timeout of zero means the sender will not wait at all, so a full queue is reported
            // at once.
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
                // The whole call is kept, header included, together with its files, so it can be
                // run again from the start. That works because doSend() takes no rights when the
                // queue is full.
                w->frame.assign(p, p + n);
                w->fds = std::move(fds);
                fds.clear();
                // The port's list is for waking the sender when room appears, the kernel's covers
                // all waiting calls, and the task's bounds how many it may have. finishParked()
                // clears the last two.
                full->senders.push_back(w);
                parked.push_back(w);
                t.parked.push_back(w);
                return;
            }
        }
        if (ret != MACH_MSG_SUCCESS) {
            for (int fd : fds) ::close(fd);
            fds.clear();
            return replyMsg(t, seq, ret);
        }
    }
    // Reached when nothing was asked to be sent. Files that came with such a call have no use and
    // are closed; a call that asks for neither send nor receive simply succeeds.
    for (int fd : fds) ::close(fd);
    fds.clear();
    if (!rcv) return replyMsg(t, seq, MACH_MSG_SUCCESS);
    doReceive(t, seq, call);
}

// Answers at once if a message is queued; otherwise parks the call on the port or set until
// wakeReceivers() finds it. The name must hold a port set or a receive right, as a send right does
// not allow receiving.
void Kernel::Impl::doReceive(Task& t, uint32_t seq, const wire::MsgCall& call) {
    Entry* e = lookup(t, call.rcvName);
    Port* port = nullptr;
    PortSet* set = nullptr;
    if (e && (e->type & kPortSet) && e->set) set = e->set.get();
    else if (e && (e->type & kReceive) && e->port) port = e->port.get();
    if (!port && !set) return replyMsg(t, seq, MACH_RCV_INVALID_NAME);
    if (tryReceive(t, seq, call.option, call.rcvSize, port, set)) return;
    if ((call.option & MACH_RCV_TIMEOUT) && call.timeoutUs == 0) return replyMsg(t, seq, MACH_RCV_TIMED_OUT);
    if (t.parked.size() >= kMaxParked) return replyMsg(t, seq, MACH_RCV_INTERRUPTED);
    auto w = std::make_shared<Parked>();
    w->task = &t;
    w->seq = seq;
    w->option = call.option;
    w->rcvSize = call.rcvSize;
    // Without MACH_RCV_TIMEOUT, or with a timeout of UINT64_MAX, no deadline is set and the call
    // waits for a message or for the port's end.
    if ((call.option & MACH_RCV_TIMEOUT) && call.timeoutUs != UINT64_MAX) w->deadline = deadlineAfter(call.timeoutUs);
    (set ? set->receivers : port->receivers).push_back(w);
    parked.push_back(w);
    t.parked.push_back(w);
}

// Validates the whole message, then takes its rights and builds a KMsg in `out`. It does not queue
// the message; handleMsg() does, so it can choose whom to answer first. `small` holds the bytes of
// regions that came without a file, laid end to end in descriptor order.
mach_msg_return_t Kernel::Impl::doSend(Task& t, const wire::MsgCall& call, const uint8_t* msg, const uint8_t* small,
                                       size_t smallSize, std::vector<int>& fds, PortRef& fullPort, KMsgPtr& out,
                                       PortRef& outPort) {
    const uint32_t size = call.sendSize;
    mach_msg_header_t h;
    std::memcpy(&h, msg, sizeof h);
    // Drops the flag bits that user code may not set, so they cannot reach the stored header or
    // the receiver.
    const uint32_t bits = h.msgh_bits & MACH_MSGH_BITS_USER;
    const uint32_t rdisp = MACH_MSGH_BITS_REMOTE(bits), ldisp = MACH_MSGH_BITS_LOCAL(bits);
    const bool complex = bits & MACH_MSGH_BITS_COMPLEX;
    // Keyed by name, so that a name used as destination, reply and descriptor has all its uses
    // counted together against what the task holds.
    std::unordered_map<uint32_t, Use> uses;

    // The header.
    if (rdisp == MACH_MSG_TYPE_MOVE_RECEIVE || !validDisposition(rdisp)) return MACH_SEND_INVALID_HEADER;
    if (h.msgh_local_port != MACH_PORT_NULL && !validDisposition(ldisp)) return MACH_SEND_INVALID_HEADER;
    if (h.msgh_voucher_port != MACH_PORT_NULL) return MACH_SEND_INVALID_VOUCHER;
    Entry* dest = lookup(t, h.msgh_remote_port);
    // Moving a right that died takes the dead name's reference, as Mach does: a reply
    // to a client that is gone leaves no dead name behind in the service.
    if (dest && (dest->type & kDead) && (rdisp == MACH_MSG_TYPE_MOVE_SEND || rdisp == MACH_MSG_TYPE_MOVE_SEND_ONCE)) {
        if (--dest->urefs == 0) t.space.entries.erase(h.msgh_remote_port);
        return MACH_SEND_INVALID_DEST;
    }
    if (!dest || dest->special != Special::none || !canCopyin(dest, rdisp, uses[h.msgh_remote_port]))
        return MACH_SEND_INVALID_DEST;
    Entry* local = nullptr;
    if (h.msgh_local_port != MACH_PORT_NULL) {
        local = lookup(t, h.msgh_local_port);
        if (!canCopyin(local, ldisp, uses[h.msgh_local_port])) return MACH_SEND_INVALID_REPLY;
        // A receive right cannot travel to its own port, however indirectly.
        if (ldisp == MACH_MSG_TYPE_MOVE_RECEIVE && circular(local->port.get(), dest->port.get()))
            return MACH_SEND_INVALID_REPLY;
    }

    // The body: every descriptor inside the message, every region backed.
    struct Desc {
        size_t at;
        uint8_t type;
        uint32_t name = 0, disp = 0, size = 0;
        int fd = -1;
        uint32_t smallOffset = 0;
    };
    std::vector<Desc> descs;
    size_t smallUsed = 0, fdUsed = 0;
    uint32_t regionFds = 0;
    if (complex) {
        if (size < sizeof(mach_msg_base_t)) return MACH_SEND_MSG_TOO_SMALL;
        uint32_t count;
        std::memcpy(&count, msg + sizeof h, 4);
        // Dividing avoids a multiplication that could overflow with a huge count. The port
        // descriptor is the smaller kind, so this is an upper bound: a 52-byte message has 52 - 28
        // = 24 bytes left, room for two at most.
        if (count > (size - sizeof(mach_msg_base_t)) / sizeof(mach_msg_port_descriptor_t))
            return MACH_SEND_MSG_TOO_SMALL;
        if (count > wire::kMaxDescriptors) return MACH_SEND_TOO_LARGE;
        size_t at = sizeof(mach_msg_base_t);
        for (uint32_t i = 0; i < count; ++i) {
            // The count alone is not enough because region descriptors are larger. In that 52-byte
            // message, a region at 28 ends at 44, and a second descriptor would need 56 bytes, so
            // it is refused.
            if (at + sizeof(mach_msg_port_descriptor_t) > size) return MACH_SEND_MSG_TOO_SMALL;
            Desc d{at, msg[at + 11]};
            if (d.type == MACH_MSG_PORT_DESCRIPTOR) {
                mach_msg_port_descriptor_t pd;
                std::memcpy(&pd, msg + at, sizeof pd);
                d.name = pd.name;
                d.disp = pd.disposition;
                if (!validDisposition(d.disp)) return MACH_SEND_INVALID_TYPE;
                // A null or dead name is allowed and carries no right; an empty Right is stored
                // for it, which reaches the receiver as a null name.
                if (MACH_PORT_VALID(d.name)) {
                    Entry* e = lookup(t, d.name);
                    if (!canCopyin(e, d.disp, uses[d.name])) return MACH_SEND_INVALID_RIGHT;
                    if (d.disp == MACH_MSG_TYPE_MOVE_RECEIVE && circular(e->port.get(), dest->port.get()))
                        return MACH_SEND_INVALID_RIGHT;
                }
                at += sizeof pd;
            } else if (d.type == MACH_MSG_OOL_DESCRIPTOR || d.type == MACH_MSG_OOL_VOLATILE_DESCRIPTOR) {
                if (at + sizeof(mach_msg_ool_descriptor_t) > size) return MACH_SEND_MSG_TOO_SMALL;
                mach_msg_ool_descriptor_t od;
                std::memcpy(&od, msg + at, sizeof od);
                if (od.copy != MACH_MSG_PHYSICAL_COPY && od.copy != MACH_MSG_VIRTUAL_COPY)
                    return MACH_SEND_INVALID_TYPE;
                d.size = od.size;
                if (d.size > 0) {
                    if (call.fdMask & (uint64_t{1} << i)) {
                        if (fdUsed >= fds.size()) return MACH_SEND_INVALID_MEMORY;
                        // Files carry no index of their own: the first belongs to the first
                        // non-empty region marked in the mask, and so on.
                        int fd = fds[fdUsed++];
                        struct stat st;
                        int seals = ::fcntl(fd, F_GET_SEALS);
                        constexpr int need = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
                        // Only a sealed memory file, so nobody can change it under the receiver.
                        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || seals < 0 || (seals & need) != need ||
                            static_cast<uint64_t>(st.st_size) < d.size)
                            return MACH_SEND_INVALID_MEMORY;
                        d.fd = fd;
                        ++regionFds;
                    } else {
                        // smallUsed never passes smallSize, so the subtraction cannot wrap. The
                        // offset recorded is where this region's bytes start among the small ones.
                        if (smallSize - smallUsed < d.size) return MACH_SEND_INVALID_MEMORY;
                        d.smallOffset = static_cast<uint32_t>(smallUsed);
                        smallUsed += d.size;
                    }
                }
                at += sizeof od;
            } else {
                return MACH_SEND_INVALID_TYPE;
            }
            descs.push_back(d);
        }
    }
    // Whatever the message does not account for is a lie about its regions.
    if (smallUsed != smallSize || fdUsed != fds.size() || (call.fdMask >> std::min<size_t>(descs.size(), 63) >> 1))
        return MACH_SEND_INVALID_MEMORY;
    // Region files are not counted in the byte quota; they are limited by number, through
    // queuedFds. Both charges stay with the sender until the message is delivered or destroyed.
    uint64_t bytes = size + smallSize;
    if (t.queuedBytes + bytes > kQuotaBytes || t.queuedFds + regionFds > kQuotaFds) return MACH_SEND_NO_BUFFER;

    // A full queue holds the sender back; send-once rights (replies) always get through.
    const PortRef destPort = dest->port;
    bool once = rdisp == MACH_MSG_TYPE_MOVE_SEND_ONCE || rdisp == MACH_MSG_TYPE_MAKE_SEND_ONCE;
    if (!once && destPort->queue.size() >= destPort->qlimit) {
        // Success with fullPort set is not a sent message: nothing was taken, and handleMsg()
        // decides whether to wait, time out or refuse.
        fullPort = destPort;
        return MACH_MSG_SUCCESS;
    }

    // Nothing can fail from here on: take the rights.
    auto take = [&](uint32_t name, uint32_t disp) -> Right {
        Entry& e = t.space.entries[name];
        // The port is copied out first, since several cases below erase the entry and leave `e`
        // dangling.
        Right r{e.port, RightKind::send};
        switch (disp) {
            case MACH_MSG_TYPE_MOVE_RECEIVE: {
                r.kind = RightKind::receive;
                e.type &= ~kReceive;
                Port& port = *e.port;
                removeFromSets(port);
                port.receiver = nullptr;
                // Threads waiting on the port by name are told that it changed hands, since this
                // task can no longer receive from it.
                for (auto& w : port.receivers)
                    if (!w->done) {
                        replyMsg(*w->task, w->seq, MACH_RCV_PORT_CHANGED);
                        finishParked(w);
                    }
                port.receivers.clear();
                // If send references remain, the name stays and keeps them. Otherwise the port's
                // index entry and the name both go.
                if (!(e.type & kSend)) {
                    t.space.byPort.erase(&port);
                    e.port.reset();
                    t.space.entries.erase(name);
                }
                break;
            }
            case MACH_MSG_TYPE_MOVE_SEND:
                if (--e.urefs == 0) {
                    e.type &= ~kSend;
                    if (!(e.type & kReceive)) {
                        t.space.byPort.erase(e.port.get());
                        t.space.entries.erase(name);
                    }
                }
                break;
            case MACH_MSG_TYPE_MOVE_SEND_ONCE:
                r.kind = RightKind::sendOnce;
                // A name holds one send-once right at most, so using it empties the name, and
                // eraseIfEmpty() also removes it from onceNames.
                e.type = 0;
                eraseIfEmpty(t, name);
                break;
            case MACH_MSG_TYPE_MAKE_SEND_ONCE:
                r.kind = RightKind::sendOnce;
                break;
            default:
                break;  // COPY_SEND, MAKE_SEND
        }
        return r;
    };

    auto m = std::make_unique<KMsg>();
    m->bytes.assign(msg, msg + size);
    m->dest = take(h.msgh_remote_port, rdisp);
    // By now the first take may have erased the entry that `local` points to; it is only tested
    // for null, and the right is looked up again by name.
    if (local) m->reply = take(h.msgh_local_port, ldisp);
    mach_msg_header_t kh = h;
    kh.msgh_bits = bits;
    kh.msgh_size = size;
    std::memcpy(m->bytes.data(), &kh, sizeof kh);
    for (auto& d : descs) {
        if (d.type == MACH_MSG_PORT_DESCRIPTOR) {
            // One Right is pushed per port descriptor, empty or not, because deliver() pairs
            // rights with descriptors by counting.
            if (MACH_PORT_VALID(d.name)) m->ports.push_back(take(d.name, d.disp));
            else m->ports.push_back(Right{});
        } else {
            KMsg::Region region;
            region.size = d.size;
            if (d.fd >= 0) {
                region.fd = d.fd;
                // The region owns this file now; marking it -1 and erasing it from `fds` below
                // keeps handleMsg() from closing it.
                for (int& fd : fds)
                    if (fd == d.fd) fd = -1;
            } else if (d.size) {
                region.smallOffset = static_cast<uint32_t>(m->small.size());
                m->small.insert(m->small.end(), small + d.smallOffset, small + d.smallOffset + d.size);
            }
            m->regions.push_back(region);
            mach_msg_ool_descriptor_t od;
            std::memcpy(&od, m->bytes.data() + d.at, sizeof od);
            // The address means something only in the sender's memory, so it is blanked and does
            // not reach the receiver.
            od.address = nullptr;
            std::memcpy(m->bytes.data() + d.at, &od, sizeof od);
        }
    }
    std::erase(fds, -1);
    // Identity is copied now, as the task may have ended by the time the message is received.
    // uncharge() uses the id to find the sender again, if it still exists.
    m->sender = t.id;
    m->pid = t.pid;
    m->uid = t.uid;
    m->gid = t.gid;
    // A number from one counter shared by all ports, which lets a receive on a set pick the oldest
    // message among its members.
    m->order = nextOrder++;
    m->charged = bytes;
    m->chargedFds = regionFds;
    t.queuedBytes += bytes;
    t.queuedFds += regionFds;
    queuedBytes += bytes;
    memoryFiles += regionFds;
    out = std::move(m);
    outPort = destPort;
    return MACH_MSG_SUCCESS;
}

// ---- port calls -------------------------------------------------------------------------

void Kernel::Impl::handlePort(Task& t, uint32_t op, uint32_t seq, const wire::PortCall& c, bool oneWay) {
    wire::PortReply r{KERN_SUCCESS, 0};
    // A one-way call is one whose outcome the task knew; a call that fails here
    // changed nothing, as its answer would have said.
    auto done = [&] {
        if (!oneWay) reply(t, op, seq, &r, sizeof r);
    };
    if (op == wire::kPortAllocate && oneWay) {
        // A receive right under a name the task picked from its own range; an honest
        // task never picks one in use, nor goes past its run beyond the limit.
        if (c.right != MACH_PORT_RIGHT_RECEIVE || (c.name & 0xffu) != wire::kTaskNamedTag || c.name < 0x1000 ||
            t.space.entries.count(c.name) || t.space.entries.size() >= kMaxNames + wire::kTaskNamedRun)
            return cutOff(t);
        auto port = std::make_shared<Port>();
        port->receiver = &t;
        t.space.byPort[port.get()] = c.name;
        t.space.entries.emplace(c.name, Entry{port, nullptr, kReceive, 0, Special::none});
        return;
    }
    if (op == wire::kPortAllocate) {
        Entry e;
        if (c.right == MACH_PORT_RIGHT_RECEIVE) {
            e.port = std::make_shared<Port>();
            e.type = kReceive;
        } else if (c.right == MACH_PORT_RIGHT_PORT_SET) {
            e.set = std::make_shared<PortSet>();
            e.set->owner = &t;
            e.type = kPortSet;
        } else if (c.right == MACH_PORT_RIGHT_DEAD_NAME) {
            e.type = kDead;
            e.urefs = 1;
        } else {
            r.ret = KERN_INVALID_VALUE;
            return done();
        }
        // The raw pointer is taken before the entry is moved. It is used only when insert()
        // succeeded, as the table's entry then keeps the port alive; on failure the port is
        // already gone.
        Port* port = e.port.get();
        r.value = insert(t, std::move(e));
        if (r.value == MACH_PORT_NULL) r.ret = KERN_NO_SPACE;
        else if (port) port->receiver = &t;
        return done();
    }
    Entry* e = lookup(t, c.name);
    if (op == wire::kPortType) {
        if (!e) r.ret = KERN_INVALID_NAME;
        else r.value = e->special != Special::none ? kSend : e->type;
        return done();
    }
    if (!e) {
        r.ret = MACH_PORT_VALID(c.name) ? KERN_INVALID_NAME : KERN_INVALID_NAME;
        return done();
    }
    // The task's own port and its bootstrap port stay for the task's life.
    if (e->special != Special::none) {
        // For those two ports, giving back send references succeeds without changing anything, and
        // asking for the count gives 1. Other changes are refused.
        if (op == wire::kPortGetRefs) r.value = c.right == MACH_PORT_RIGHT_SEND ? 1 : 0;
        else if (op != wire::kPortDeallocate && !(op == wire::kPortModRefs && c.right == MACH_PORT_RIGHT_SEND))
            r.ret = KERN_INVALID_RIGHT;
        return done();
    }
    switch (op) {
        case wire::kPortDeallocate:
            if (e->type & kSendOnce) {
                // This reference keeps the port alive once the name is erased. The name goes
                // first, then the unused right notifies its port.
                PortRef p = e->port;
                e->type = 0;
                eraseIfEmpty(t, c.name);
                release(Right{p, RightKind::sendOnce});
            } else if (e->type & kSend) {
                // On a name holding both rights this drops a send reference and leaves the receive
                // right. A name with the receive right alone falls through to KERN_INVALID_RIGHT;
                // giving that right up is done through kPortModRefs.
                if (--e->urefs == 0) {
                    e->type &= ~kSend;
                    if (!(e->type & kReceive)) {
                        t.space.byPort.erase(e->port.get());
                        t.space.entries.erase(c.name);
                    }
                }
            } else if (e->type & kDead) {
                if (--e->urefs == 0) t.space.entries.erase(c.name);
            } else {
                r.ret = KERN_INVALID_RIGHT;
            }
            return done();
        case wire::kPortGetRefs:
            // A right the name does not hold counts as 0 and is not an error; only an unknown kind
            // of right is.
            if (c.right == MACH_PORT_RIGHT_SEND) r.value = (e->type & kSend) ? e->urefs : 0;
            else if (c.right == MACH_PORT_RIGHT_RECEIVE) r.value = (e->type & kReceive) ? 1 : 0;
            else if (c.right == MACH_PORT_RIGHT_SEND_ONCE) r.value = (e->type & kSendOnce) ? 1 : 0;
            else if (c.right == MACH_PORT_RIGHT_PORT_SET) r.value = (e->type & kPortSet) ? 1 : 0;
            else if (c.right == MACH_PORT_RIGHT_DEAD_NAME) r.value = (e->type & kDead) ? e->urefs : 0;
            else r.ret = KERN_INVALID_VALUE;
            return done();
        case wire::kPortModRefs: {
            int32_t d = c.delta;
            switch (c.right) {
                case MACH_PORT_RIGHT_RECEIVE:
                    if (!(e->type & kReceive)) r.ret = KERN_INVALID_RIGHT;
                    else if (d > 0 || d < -1) r.ret = KERN_INVALID_VALUE;
                    else if (d == -1) {
                        // The name loses its receive right before the port is destroyed. If two
                        // send references remain, the name is still indexed, so destroyPort()
                        // turns it into a dead name with urefs 2; with none, the name is gone
                        // already.
                        PortRef p = e->port;
                        e->type &= ~kReceive;
                        if (!(e->type & kSend)) {
                            t.space.byPort.erase(p.get());
                            t.space.entries.erase(c.name);
                        }
                        destroyPort(p);
                    }
                    break;
                case MACH_PORT_RIGHT_SEND_ONCE:
                    if (!(e->type & kSendOnce)) r.ret = KERN_INVALID_RIGHT;
                    else if (d > 0 || d < -1) r.ret = KERN_INVALID_VALUE;
                    else if (d == -1) {
                        PortRef p = e->port;
                        e->type = 0;
                        eraseIfEmpty(t, c.name);
                        release(Right{p, RightKind::sendOnce});
                    }
                    break;
                case MACH_PORT_RIGHT_SEND:
                case MACH_PORT_RIGHT_DEAD_NAME: {
                    uint32_t bit = c.right == MACH_PORT_RIGHT_SEND ? kSend : kDead;
                    if (!(e->type & bit)) {
                        r.ret = KERN_INVALID_RIGHT;
                        break;
                    }
                    // Added in 64 bits so that neither end wraps: urefs 2 with a delta of -3 gives
                    // -1 and is refused with the count unchanged.
                    int64_t refs = int64_t{e->urefs} + d;
                    if (refs < 0) r.ret = KERN_INVALID_VALUE;
                    else if (refs > MACH_PORT_UREFS_MAX) r.ret = KERN_UREFS_OVERFLOW;
                    else if (refs == 0) {
                        e->type &= ~bit;
                        e->urefs = 0;
                        if (!(e->type & kReceive)) {
                            if (e->port) t.space.byPort.erase(e->port.get());
                            t.space.entries.erase(c.name);
                        }
                    } else {
                        e->urefs = static_cast<uint32_t>(refs);
                    }
                    break;
                }
                case MACH_PORT_RIGHT_PORT_SET:
                    if (!(e->type & kPortSet)) r.ret = KERN_INVALID_RIGHT;
                    else if (d > 0 || d < -1) r.ret = KERN_INVALID_VALUE;
                    else if (d == -1) {
                        // Holds the set while its members and waiting calls are dealt with and its
                        // name erased. The member ports live on with their queues; they just stop
                        // belonging to the set.
                        auto set = e->set;
                        for (Port* p : set->members)
                            p->sets.erase(std::remove(p->sets.begin(), p->sets.end(), set.get()), p->sets.end());
                        set->members.clear();
                        for (auto& w : set->receivers)
                            if (!w->done) {
                                replyMsg(*w->task, w->seq, MACH_RCV_PORT_DIED);
                                finishParked(w);
                            }
                        t.space.entries.erase(c.name);
                    }
                    break;
                default:
                    r.ret = KERN_INVALID_VALUE;
            }
            return done();
        }
        case wire::kPortInsertRight: {
            // Only the forms Mach allows: a send right made from, or copied to, the same name.
            Entry* from = lookup(t, c.other);
            // Here `right` carries a disposition. Source and target must be the same name, so
            // making or copying adds one send reference, while moving a send right onto itself
            // adds one and takes one and so changes nothing.
            uint32_t disp = c.right;
            if (!from) r.ret = KERN_INVALID_NAME;
            else if (disp != MACH_MSG_TYPE_MAKE_SEND && disp != MACH_MSG_TYPE_COPY_SEND &&
                     disp != MACH_MSG_TYPE_MOVE_SEND)
                r.ret = KERN_INVALID_VALUE;
            else if (c.other != c.name) r.ret = KERN_RIGHT_EXISTS;
            else if (disp == MACH_MSG_TYPE_MAKE_SEND && !(from->type & kReceive)) r.ret = KERN_INVALID_RIGHT;
            else if (disp != MACH_MSG_TYPE_MAKE_SEND && !(from->type & kSend)) r.ret = KERN_INVALID_RIGHT;
            else if (disp == MACH_MSG_TYPE_MOVE_SEND) {
            } else if (e->urefs >= MACH_PORT_UREFS_MAX) r.ret = KERN_UREFS_OVERFLOW;
            else {
                e->type |= kSend;
                ++e->urefs;
            }
            return done();
        }
        case wire::kPortInsertMember:
        case wire::kPortExtractMember:
        case wire::kPortMoveMember: {
            if (!(e->type & kReceive)) {
                r.ret = KERN_INVALID_RIGHT;
                return done();
            }
            Port& port = *e->port;
            PortSet* set = nullptr;
            // A move to MACH_PORT_NULL names no set and means leaving every set; insert and
            // extract need a valid one.
            if (op != wire::kPortMoveMember || c.other != MACH_PORT_NULL) {
                Entry* s = lookup(t, c.other);
                if (!s) {
                    r.ret = KERN_INVALID_NAME;
                    return done();
                }
                if (!(s->type & kPortSet)) {
                    r.ret = KERN_INVALID_RIGHT;
                    return done();
                }
                set = s->set.get();
            }
            bool member = set && std::find(port.sets.begin(), port.sets.end(), set) != port.sets.end();
            if (op == wire::kPortInsertMember) {
                if (member) r.ret = KERN_ALREADY_IN_SET;
                else {
                    port.sets.push_back(set);
                    set->members.push_back(&port);
                }
            } else if (op == wire::kPortExtractMember) {
                if (!member) r.ret = KERN_NOT_IN_SET;
                else {
                    port.sets.erase(std::remove(port.sets.begin(), port.sets.end(), set), port.sets.end());
                    set->members.erase(std::remove(set->members.begin(), set->members.end(), &port),
                                       set->members.end());
                }
            } else {
                // Moving leaves every set the port was in before joining the new one, whereas
                // inserting adds a set to those it already has.
                removeFromSets(port);
                if (set) {
                    port.sets.push_back(set);
                    set->members.push_back(&port);
                }
            }
            // The change is answered before any waiting receiver is woken, so the caller's answer
            // is written ahead of the messages it sets free.
            done();
            // Messages already queued may now reach a receiver waiting on the set.
            if (op != wire::kPortExtractMember && set && !port.queue.empty()) wakeReceivers(e->port);
            return;
        }
        default:
            cutOff(t);
    }
}

// ---- bootstrap names ------------------------------------------------------------------

void Kernel::Impl::handleName(Task& t, uint32_t op, uint32_t seq, const wire::NameCall& c) {
    wire::PortReply r{KERN_SUCCESS, 0};
    auto done = [&] { reply(t, op, seq, &r, sizeof r); };
    // The field need not end in a zero byte, so the length is bounded by the field's size; a name
    // that fills it past the permitted length is then refused.
    std::string name(c.name, strnlen(c.name, sizeof c.name));
    if (name.empty() || name.size() > wire::kMaxNameLength) {
        r.ret = BOOTSTRAP_BAD_COUNT;
        return done();
    }
    // The caller must name its own bootstrap port; another name, even a valid send right, is not
    // accepted in its place.
    Entry* bp = lookup(t, c.bootstrap);
    if (!bp || bp->special != Special::bootstrap) {
        r.ret = MACH_SEND_INVALID_DEST;
        return done();
    }
    const bool sandboxed = t.privilege == Privilege::sandboxed;
    switch (op) {
        case wire::kRocketUnlock:
            if (t.privilege != Privilege::privileged) r.ret = BOOTSTRAP_NOT_PRIVILEGED;
            else unlocked[name].insert(t.id);
            return done();
        case wire::kBootstrapRegister:
        case wire::kBootstrapCheckIn: {
            // An unlocked name is kept for privileged tasks: nobody else can take it
            // first and be reached from the sandbox in the service's place.
            // A job's own service name is its alone: checked in by that task, sandboxed
            // or not, and by no other.
            auto mine = reserved.find(name);
            const bool own = mine != reserved.end() && mine->second == t.id && op == wire::kBootstrapCheckIn;
            if (mine != reserved.end() && !own) {
                r.ret = BOOTSTRAP_NOT_PRIVILEGED;
                return done();
            }
            if (!own && (sandboxed || (t.privilege != Privilege::privileged && unlocked.count(name)))) {
                r.ret = BOOTSTRAP_NOT_PRIVILEGED;
                return done();
            }
            // A name whose port has died counts as free, so a restarted service can take it again.
            if (auto it = names.find(name); it != names.end() && !it->second.port->dead) {
                r.ret = op == wire::kBootstrapCheckIn ? BOOTSTRAP_SERVICE_ACTIVE : BOOTSTRAP_NAME_IN_USE;
                return done();
            }
            PortRef port;
            if (op == wire::kBootstrapRegister) {
                // Registering publishes a port the task already has, and a send right is enough.
                // Check-in instead makes a new port and gives the caller its receive right.
                Entry* e = lookup(t, c.port);
                if (!e || e->special != Special::none || !(e->type & (kSend | kReceive)) || !e->port) {
                    r.ret = KERN_INVALID_RIGHT;
                    return done();
                }
                port = e->port;
            } else {
                port = std::make_shared<Port>();
                r.value = insert(t, Entry{port, nullptr, kReceive, 0, Special::none});
                if (r.value == MACH_PORT_NULL) {
                    r.ret = KERN_NO_SPACE;
                    return done();
                }
                port->receiver = &t;
            }
            // Notes whether the owner was privileged when it took the name; a sandboxed look-up
            // depends on that later, however the name came to be unlocked.
            names[name] = Service{port, t.id, t.privilege == Privilege::privileged};
            return done();
        }
        case wire::kBootstrapLookUp: {
            // A look-up has no port to pass, so that field serves as a flag: 1 marks a look-up
            // made through rocketbootstrap.
            const bool rocket = c.port == 1;
            // The sandbox lets a task reach only names a privileged task unlocked, and
            // only through rocketbootstrap; it answers alike whether the name exists.
            if (sandboxed) {
                auto u = unlocked.find(name);
                if (!rocket || u == unlocked.end() || u->second.empty()) {
                    r.ret = BOOTSTRAP_NOT_PRIVILEGED;
                    return done();
                }
            }
            auto it = names.find(name);
            if (it == names.end() || it->second.port->dead) {
                r.ret = BOOTSTRAP_UNKNOWN_SERVICE;
                return done();
            }
            // A name an ordinary task held before the unlock stays out of the sandbox's reach.
            if (sandboxed && !it->second.privileged) {
                r.ret = BOOTSTRAP_NOT_PRIVILEGED;
                return done();
            }
            // Looking up the same service again raises the count on the name the task already has,
            // so repeated look-ups do not fill its table.
            r.value = copyout(t, Right{it->second.port, RightKind::send});
            if (r.value == MACH_PORT_NULL) r.ret = KERN_NO_SPACE;
            return done();
        }
        default:
            cutOff(t);
    }
}

// A snapshot of the kernel's load. Tasks marked dead but still in the table are left out of the
// task and name counts, while messages, bytes and files come from running totals that cover all
// senders.
Stats Kernel::Impl::stats() const {
    Stats s;
    for (auto& [id, t] : tasks)
        if (!t->dead) {
            ++s.tasks;
            s.names += static_cast<uint32_t>(t->space.entries.size());
        }
    s.ports = Port::live;
    s.queuedMessages = queuedMessages;
    s.memoryFiles = memoryFiles;
    s.parkedCalls = static_cast<uint32_t>(parked.size());
    s.queuedBytes = queuedBytes;
    return s;
}

}  // namespace launchd
