// The copy-in of a sent message: its header and every descriptor checked whole
// before any right moves (so a refused send leaves the sender's rights as they
// were), its regions backed, its cost charged to the sender; then the rights taken.
#include "KernelImpl.h"

#include <plat/mach/Descriptors.h>
#include <plat/mach/SealedFile.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace launchd {

namespace {

constexpr uint32_t kSend = MACH_PORT_TYPE_SEND, kReceive = MACH_PORT_TYPE_RECEIVE, kSendOnce = MACH_PORT_TYPE_SEND_ONCE;

// Whether moving `moved`'s receive right into a message for `dest` would leave
// the two waiting on each other forever (a receive right queued, at the end of
// the chain, on its own port).
bool circular(const Port* moved, const Port* dest) {
    const Port* x = dest;
    for (int steps = 0; x && steps < 100000; ++steps) {
        if (x == moved) return true;
        if (x->receiver || x->dead) return false;
        x = x->destination;
    }
    return x != nullptr;
}

bool validDisposition(uint32_t d) { return d >= MACH_MSG_TYPE_MOVE_RECEIVE && d <= MACH_MSG_TYPE_MAKE_SEND_ONCE; }

}  // namespace

// A dead name gives what a send right or a send-once right would, as a dead right.
bool Kernel::Impl::canCopyin(const Entry* e, uint32_t disp, Use& u) {
    if (!e || e->special != Special::none) return false;
    const bool dead = e->type & MACH_PORT_TYPE_DEAD_NAME;
    switch (disp) {
        case MACH_MSG_TYPE_MOVE_RECEIVE:
            if (!(e->type & kReceive) || u.receive) return false;
            u.receive = true;
            return true;
        case MACH_MSG_TYPE_MOVE_SEND:
            if (!(e->type & kSend || dead) || e->urefs <= u.send) return false;
            ++u.send;
            return true;
        case MACH_MSG_TYPE_COPY_SEND:
            return (e->type & kSend || dead) && e->urefs > u.send;
        case MACH_MSG_TYPE_MAKE_SEND:
        case MACH_MSG_TYPE_MAKE_SEND_ONCE:
            return (e->type & kReceive) && !u.receive;
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            if (dead) {
                if (e->urefs <= u.send) return false;
                ++u.send;
                return true;
            }
            if (!(e->type & kSendOnce) || u.once) return false;
            u.once = true;
            return true;
        default:
            return false;
    }
}

Right Kernel::Impl::takeRight(Task& t, uint32_t name, uint32_t disp) {
    Entry& e = t.space.entries[name];
    if (e.type & MACH_PORT_TYPE_DEAD_NAME) {
        // A moved dead name gives up a reference; a copied one keeps it.
        Right r{nullptr, disp == MACH_MSG_TYPE_MOVE_SEND_ONCE ? RightKind::sendOnce : RightKind::send, true};
        if (disp != MACH_MSG_TYPE_COPY_SEND && --e.urefs == 0) erase(t, name);
        return r;
    }
    Right r{e.port, RightKind::send};
    switch (disp) {
        case MACH_MSG_TYPE_MOVE_RECEIVE: {
            r.kind = RightKind::receive;
            e.type &= ~kReceive;
            Port& port = *e.port;
            removeFromSets(port);
            port.receiver = nullptr;
            for (auto& w : port.receivers)
                if (!w->done) {
                    replyMsg(*w->task, w->seq, MACH_RCV_PORT_CHANGED);
                    finishParked(w);
                }
            port.receivers.clear();
            if (!(e.type & kSend)) erase(t, name);
            return r;
        }
        case MACH_MSG_TYPE_MOVE_SEND:
            ++e.port->sendsInFlight;
            if (--e.urefs == 0) {
                e.type &= ~kSend;
                if (!(e.type & kReceive)) erase(t, name);
            }
            return r;
        case MACH_MSG_TYPE_MOVE_SEND_ONCE:
            r.kind = RightKind::sendOnce;
            e.type = 0;
            eraseIfEmpty(t, name);
            return r;
        case MACH_MSG_TYPE_MAKE_SEND_ONCE:
            r.kind = RightKind::sendOnce;
            return r;
        case MACH_MSG_TYPE_MAKE_SEND:
            ++e.port->mscount;
            ++e.port->sendsInFlight;
            return r;
        default:  // COPY_SEND
            ++e.port->sendsInFlight;
            return r;
    }
}

// ---- copy-in -------------------------------------------------------------------------

mach_msg_return_t Kernel::Impl::copyin(Task& t, const wire::MsgCall& call, const uint8_t* msg, const uint8_t* small,
                                       size_t smallSize, std::vector<int>& fds, PortRef& fullPort, KMsgPtr& out,
                                       PortRef& outPort) {
    const uint32_t size = call.sendSize;
    mach_msg_header_t h;
    std::memcpy(&h, msg, sizeof h);
    const uint32_t bits =
        h.msgh_bits & (MACH_MSGH_BITS_REMOTE_MASK | MACH_MSGH_BITS_LOCAL_MASK | MACH_MSGH_BITS_COMPLEX);
    const uint32_t rdisp = MACH_MSGH_BITS_REMOTE(bits), ldisp = MACH_MSGH_BITS_LOCAL(bits);
    const bool complex = bits & MACH_MSGH_BITS_COMPLEX;
    std::unordered_map<uint32_t, Use> uses;

    // The header. The voucher field means something only with voucher bits, and this
    // kernel has no vouchers to give.
    if (rdisp == MACH_MSG_TYPE_MOVE_RECEIVE || !validDisposition(rdisp)) return MACH_SEND_INVALID_HEADER;
    if (h.msgh_local_port != MACH_PORT_NULL && MACH_PORT_VALID(h.msgh_local_port) && !validDisposition(ldisp))
        return MACH_SEND_INVALID_HEADER;
    if (MACH_MSGH_BITS_VOUCHER(h.msgh_bits) != 0) return MACH_SEND_INVALID_VOUCHER;
    Entry* dest = lookup(t, h.msgh_remote_port);
    // Moving a right that died takes the dead name's reference, as Mach does: a reply
    // to a client that is gone leaves no dead name behind in the service.
    if (dest && (dest->type & MACH_PORT_TYPE_DEAD_NAME) &&
        (rdisp == MACH_MSG_TYPE_MOVE_SEND || rdisp == MACH_MSG_TYPE_MOVE_SEND_ONCE)) {
        if (--dest->urefs == 0) erase(t, h.msgh_remote_port);
        return MACH_SEND_INVALID_DEST;
    }
    if (!dest || dest->special != Special::none || (dest->type & MACH_PORT_TYPE_DEAD_NAME) ||
        !canCopyin(dest, rdisp, uses[h.msgh_remote_port]))
        return MACH_SEND_INVALID_DEST;
    Entry* local = nullptr;
    // MACH_PORT_DEAD as the reply port arrives as itself.
    const bool deadReply = h.msgh_local_port == MACH_PORT_DEAD;
    if (deadReply && ldisp != MACH_MSG_TYPE_COPY_SEND && ldisp != MACH_MSG_TYPE_MOVE_SEND &&
        ldisp != MACH_MSG_TYPE_MOVE_SEND_ONCE)
        return MACH_SEND_INVALID_REPLY;
    if (MACH_PORT_VALID(h.msgh_local_port)) {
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
        std::vector<uint32_t> names;  // an out-of-line ports descriptor's
    };
    std::vector<Desc> descs;
    size_t smallUsed = 0, fdUsed = 0;
    uint32_t regionFds = 0, rights = 0;
    auto nameOk = [&](uint32_t name, uint32_t disp) -> mach_msg_return_t {
        if (!validDisposition(disp)) return MACH_SEND_INVALID_TYPE;
        if (!MACH_PORT_VALID(name)) return MACH_MSG_SUCCESS;
        Entry* e = lookup(t, name);
        if (!canCopyin(e, disp, uses[name])) return MACH_SEND_INVALID_RIGHT;
        if (disp == MACH_MSG_TYPE_MOVE_RECEIVE && circular(e->port.get(), dest->port.get()))
            return MACH_SEND_INVALID_RIGHT;
        ++rights;
        return MACH_MSG_SUCCESS;
    };
    if (complex) {
        mach_msg_return_t bad = MACH_MSG_SUCCESS;
        const wire::Walk walk = wire::forEachDescriptor(msg, size, [&](uint32_t, size_t at, uint8_t type) {
            Desc d{at, type, 0, 0, 0, -1, 0, {}};
            if (type == MACH_MSG_PORT_DESCRIPTOR) {
                mach_msg_port_descriptor_t pd;
                std::memcpy(&pd, msg + at, sizeof pd);
                d.name = pd.name;
                d.disp = pd.disposition;
                bad = nameOk(d.name, d.disp);
            } else if (type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
                mach_msg_ool_ports_descriptor_t pd;
                std::memcpy(&pd, msg + at, sizeof pd);
                d.disp = pd.disposition;
                const uint64_t bytes = uint64_t{pd.count} * sizeof(mach_port_name_t);
                if (smallSize - smallUsed < bytes) {
                    bad = MACH_SEND_INVALID_MEMORY;
                } else {
                    d.names.resize(pd.count);
                    std::memcpy(d.names.data(), small + smallUsed, bytes);
                    smallUsed += bytes;
                    for (uint32_t n : d.names)
                        if ((bad = nameOk(n, d.disp)) != MACH_MSG_SUCCESS) break;
                }
            } else {
                mach_msg_ool_descriptor_t od;
                std::memcpy(&od, msg + at, sizeof od);
                d.size = od.size;
                if (od.copy != MACH_MSG_PHYSICAL_COPY && od.copy != MACH_MSG_VIRTUAL_COPY) {
                    bad = MACH_SEND_INVALID_TYPE;
                } else if (d.size > 0 && reinterpret_cast<uintptr_t>(od.address) == wire::kRegionInFile) {
                    // Only a sealed memory file, so nobody can change it under the receiver.
                    if (fdUsed >= fds.size() || !wire::isSealedRegion(fds[fdUsed], d.size)) {
                        bad = MACH_SEND_INVALID_MEMORY;
                    } else {
                        d.fd = fds[fdUsed++];
                        ++regionFds;
                    }
                } else if (d.size > 0) {
                    if (smallSize - smallUsed < d.size) bad = MACH_SEND_INVALID_MEMORY;
                    d.smallOffset = static_cast<uint32_t>(smallUsed);
                    smallUsed += d.size;
                }
            }
            descs.push_back(std::move(d));
            return bad == MACH_MSG_SUCCESS;
        });
        if (bad != MACH_MSG_SUCCESS) return bad;
        if (walk == wire::Walk::badType) return MACH_SEND_INVALID_TYPE;
        if (walk != wire::Walk::whole) return MACH_SEND_MSG_TOO_SMALL;
    }
    // Whatever the message does not account for is a lie about its regions.
    if (smallUsed != smallSize || fdUsed != fds.size()) return MACH_SEND_INVALID_MEMORY;
    // What the message costs its sender while it waits: its bytes wherever they lie,
    // its regions' files by their size, and a share for itself and each right.
    uint64_t bytes = size + smallSize + kMessageCost + kRightCost * (1 + (local ? 1 : 0) + rights);
    for (const auto& d : descs)
        if (d.fd >= 0) bytes += d.size;
    if (t.queuedBytes + bytes > kQuotaBytes || t.queuedFds + regionFds > kQuotaFds ||
        t.queuedMessages >= kMaxQueuedPerTask)
        return MACH_SEND_NO_BUFFER;

    // A full queue holds the sender back; send-once rights (replies) get through up
    // to the kernel's own limit.
    const PortRef destPort = dest->port;
    bool once = rdisp == MACH_MSG_TYPE_MOVE_SEND_ONCE || rdisp == MACH_MSG_TYPE_MAKE_SEND_ONCE;
    if (destPort->queue.size() >= (once ? kQueueLimitKernel : destPort->qlimit)) {
        fullPort = destPort;
        return MACH_MSG_SUCCESS;
    }

    // Nothing can fail from here on: take the rights.
    auto m = std::make_unique<KMsg>();
    m->bytes.assign(msg, msg + size);
    m->dest = takeRight(t, h.msgh_remote_port, rdisp);
    if (local) m->reply = takeRight(t, h.msgh_local_port, ldisp);
    else if (deadReply)
        m->reply = Right{nullptr, ldisp == MACH_MSG_TYPE_MOVE_SEND_ONCE ? RightKind::sendOnce : RightKind::send, true};
    mach_msg_header_t kh = h;
    kh.msgh_bits = bits;
    kh.msgh_size = size;
    std::memcpy(m->bytes.data(), &kh, sizeof kh);
    auto carried = [&](uint32_t name, uint32_t disp) {
        if (MACH_PORT_VALID(name)) return takeRight(t, name, disp);
        // MACH_PORT_DEAD as a send or send-once right arrives as itself; NULL as nothing.
        const bool sendLike = disp == MACH_MSG_TYPE_COPY_SEND || disp == MACH_MSG_TYPE_MOVE_SEND ||
                              disp == MACH_MSG_TYPE_MOVE_SEND_ONCE || disp == MACH_MSG_TYPE_MAKE_SEND ||
                              disp == MACH_MSG_TYPE_MAKE_SEND_ONCE;
        if (name == MACH_PORT_DEAD && sendLike)
            return Right{nullptr, disp == MACH_MSG_TYPE_MOVE_SEND_ONCE ? RightKind::sendOnce : RightKind::send, true};
        return Right{};
    };
    for (auto& d : descs) {
        if (d.type == MACH_MSG_PORT_DESCRIPTOR) {
            m->ports.push_back(carried(d.name, d.disp));
        } else if (d.type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
            std::vector<Right> array;
            array.reserve(d.names.size());
            for (uint32_t n : d.names) array.push_back(carried(n, d.disp));
            m->portArrays.push_back(std::move(array));
            mach_msg_ool_ports_descriptor_t pd;
            std::memcpy(&pd, m->bytes.data() + d.at, sizeof pd);
            pd.address = nullptr;
            std::memcpy(m->bytes.data() + d.at, &pd, sizeof pd);
        } else {
            KMsg::Region region;
            region.size = d.size;
            if (d.fd >= 0) {
                region.fd = d.fd;
                for (int& fd : fds)
                    if (fd == d.fd) fd = -1;
            } else if (d.size) {
                region.smallOffset = static_cast<uint32_t>(m->small.size());
                m->small.insert(m->small.end(), small + d.smallOffset, small + d.smallOffset + d.size);
            }
            m->regions.push_back(region);
            mach_msg_ool_descriptor_t od;
            std::memcpy(&od, m->bytes.data() + d.at, sizeof od);
            od.address = nullptr;
            std::memcpy(m->bytes.data() + d.at, &od, sizeof od);
        }
    }
    std::erase(fds, -1);
    m->sender = t.id;
    m->pid = t.pid;
    m->uid = t.uid;
    m->gid = t.gid;
    m->order = nextOrder++;
    m->charged = bytes;
    m->chargedFds = regionFds;
    m->counted = true;
    ++t.queuedMessages;
    t.queuedBytes += bytes;
    t.queuedFds += regionFds;
    queuedBytes += bytes;
    memoryFiles += regionFds;
    out = std::move(m);
    outPort = destPort;
    return MACH_MSG_SUCCESS;
}

}  // namespace launchd
