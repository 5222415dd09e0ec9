// The copy-out of a message at delivery: its rights into the receiver's space, its
// regions where the receiver takes them (the frame, the shared file's receive half,
// memory files), the trailer, all written from where the message lies.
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

std::atomic_ref<uint32_t> busyWord(uint8_t* bulk) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk));
}

}  // namespace

// ---- copy-out ------------------------------------------------------------------------

void Kernel::Impl::deliver(Task& t, uint32_t seq, int32_t option, Port& via, KMsgPtr m) {
    uncharge(*m);
    const uint32_t size = static_cast<uint32_t>(m->bytes.size());
    uint8_t* out = m->bytes.data();
    mach_msg_header_t h;
    std::memcpy(&h, out, sizeof h);
    const bool complex = h.msgh_bits & MACH_MSGH_BITS_COMPLEX;
    // The stream of region bytes as the receiver takes it: the message's own, with the
    // names of its out-of-line ports arrays (copied out below) in their places.
    std::vector<uint8_t> stream;
    std::vector<uint8_t>* bytes = &m->small;
    if (!m->portArrays.empty()) {
        size_t nextArray = 0, nextRegion = 0;
        wire::forEachDescriptor(out, size, [&](uint32_t, size_t, uint8_t type) {
            if (type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
                stream.resize(stream.size() + m->portArrays[nextArray++].size() * sizeof(mach_port_name_t));
            } else if (wire::isRegion(type)) {
                const auto& region = m->regions[nextRegion++];
                if (region.fd < 0 && region.size)
                    stream.insert(stream.end(), m->small.begin() + region.smallOffset,
                                  m->small.begin() + region.smallOffset + region.size);
            }
            return true;
        });
        bytes = &stream;
    }
    // The regions' place first: a message that cannot reach the task is destroyed
    // before any of its rights is the task's.
    std::vector<int> placed;
    wire::Place place = bytes->size() <= wire::kMaxSmallTotal ? wire::kInFrame : wire::kInFile;
    if (place != wire::kInFrame && m->portArrays.empty()) place = placeRegions(t, *bytes, placed);
    if (place != wire::kInFrame && !m->portArrays.empty()) place = wire::kInFrame;  // names go in the frame
    if (place == wire::kInFrame && bytes->size() > wire::kMaxSmallTotal) {
        destroyMessage(std::move(m));
        return replyMsg(t, seq, MACH_RCV_BODY_ERROR);
    }
    // The message is rewritten where it lies and written out from there: no copy
    // of it is made unless the task's channel is full.
    std::vector<int> fds;
    const uint32_t tsize = wire::requestedTrailerSize(option);
    wire::MsgReply r{MACH_MSG_SUCCESS, size, tsize, 0};

    uint8_t replyType = receivedType(m->reply.kind);
    const uint8_t destType = receivedType(m->dest.kind);
    h.msgh_remote_port = copyout(t, std::move(m->reply));
    if (h.msgh_remote_port == MACH_PORT_NULL) replyType = 0;
    auto bp = t.space.byPort.find(&via);
    h.msgh_local_port = bp != t.space.byPort.end() ? bp->second : MACH_PORT_NULL;
    h.msgh_voucher_port = 0;
    h.msgh_bits = MACH_MSGH_BITS(replyType, destType) | (complex ? MACH_MSGH_BITS_COMPLEX : 0);
    h.msgh_size = size;
    std::memcpy(out, &h, sizeof h);

    if (complex) {
        size_t nextPort = 0, nextRegion = 0, nextArray = 0, streamAt = 0;
        // Walked whole at copy-in: every descriptor is there.
        wire::forEachDescriptor(out, size, [&](uint32_t, size_t at, uint8_t type) {
            if (type == MACH_MSG_PORT_DESCRIPTOR) {
                mach_msg_port_descriptor_t d{};
                Right& right = m->ports[nextPort++];
                uint8_t kind = receivedType(right.kind);
                d.name = copyout(t, std::move(right));
                d.disposition = d.name == MACH_PORT_NULL ? 0 : kind;
                d.type = MACH_MSG_PORT_DESCRIPTOR;
                std::memcpy(out + at, &d, sizeof d);
            } else if (type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
                mach_msg_ool_ports_descriptor_t d;
                std::memcpy(&d, out + at, sizeof d);
                auto& array = m->portArrays[nextArray++];
                uint8_t kind = 0;
                for (auto& right : array) {
                    if (right.kind != RightKind::none) kind = receivedType(right.kind);
                    uint32_t name = copyout(t, std::move(right));
                    std::memcpy(stream.data() + streamAt, &name, sizeof name);
                    streamAt += sizeof name;
                }
                d.address = nullptr;
                d.deallocate = 0;
                d.copy = MACH_MSG_VIRTUAL_COPY;
                if (kind) d.disposition = kind;
                std::memcpy(out + at, &d, sizeof d);
            } else {
                mach_msg_ool_descriptor_t d;
                std::memcpy(&d, out + at, sizeof d);
                auto& region = m->regions[nextRegion++];
                d.address = nullptr;
                d.deallocate = 0;
                d.copy = MACH_MSG_VIRTUAL_COPY;
                d.pad1 = 0;
                if (region.fd >= 0) {
                    d.address = reinterpret_cast<void*>(wire::kRegionInFile);
                    fds.push_back(region.fd);
                    region.fd = -1;
                } else {
                    streamAt += region.size;
                }
                std::memcpy(out + at, &d, sizeof d);
            }
            return true;
        });
    }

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
    fds.insert(fds.end(), placed.begin(), placed.end());
    struct {
        wire::FrameHeader fh;
        wire::MsgReply r;
    } head{{wire::kMsg | wire::kReply, seq}, r};
    const iovec parts[] = {{&head, sizeof head}, {out, size}, {&tr, tsize}, {bytes->data(), bytes->size()}};
    // The destination right is spent by the delivery.
    spend(std::move(m->dest));
    writeParts(t, parts, r.place == wire::kInFrame && !bytes->empty() ? 4 : 3, std::move(fds));
}

wire::Place Kernel::Impl::placeRegions(Task& t, const std::vector<uint8_t>& bytes, std::vector<int>& fds) {
    if (bytes.size() <= wire::kMaxSmallTotal) return wire::kInFrame;
    uint32_t idle = 0;
    if (t.bulk && bytes.size() <= wire::kBulkHalf && busyWord(t.bulk).compare_exchange_strong(idle, 1)) {
        std::memcpy(t.bulk + wire::kBulkReceiveAt, bytes.data(), bytes.size());
        return wire::kInBulk;
    }
    // The half is still in use (another thread of the task has not taken its regions yet).
    int fd = wire::sealedFile(bytes.data(), bytes.size());
    if (fd < 0) return wire::kInFrame;
    fds.push_back(fd);
    return wire::kInFile;
}

}  // namespace launchd
