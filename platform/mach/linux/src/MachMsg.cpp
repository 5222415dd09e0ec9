// Messages: a task's mach_msg (the send's frame, its regions in the frame, the shared
// file's send half or memory files of their own; the received message and its regions
// put in the task's memory) and mach_msg_destroy.
#include "Connection.h"
#include "MessageParts.h"
#include "Reclaimer.h"
#include "RegionPool.h"
#include "Rights.h"
#include "TaskCalls.h"

#include <mach/mach.h>
#include <plat/mach/Client.h>
#include <plat/mach/Descriptors.h>
#include <plat/mach/SealedFile.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

using namespace plat::mach;

namespace {

// Copies `size` bytes the caller named into a sealed memory file, which nobody can
// change after the send: the receiver copies it out, or maps it copy-on-write.
int sealedCopy(const void* address, size_t size, mach_msg_return_t& error, bool useSpare = true) {
    // A spare file has its pages already; taking fresh pages is most of a large copy's cost.
    int fd = useSpare ? Reclaimer::instance().takeSpare(size) : -1;
    bool spare = fd >= 0;
    if (!spare) fd = ::memfd_create("mach-ool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        error = MACH_SEND_NO_BUFFER;
        return -1;
    }
    if (int e = wire::fillFile(fd, address, size); e != 0) {
        error = e == EFAULT ? MACH_SEND_INVALID_MEMORY : MACH_SEND_NO_BUFFER;
        ::close(fd);
        return -1;
    }
    if (spare && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = MACH_SEND_NO_BUFFER;
        ::close(fd);
        return -1;
    }
    // Sealing against writes waits for every other hold on the file's pages, and gives
    // up (EBUSY) while another processor's page batches still hold them, which a
    // spare's pages, put in place on the background thread, can be under load. A file
    // whose pages this thread made does not meet that; a refused reply would leave
    // its client waiting.
    for (int attempt = 0, e; (e = wire::sealFile(fd)) != 0; ++attempt) {
        const bool busy = e == EBUSY;
        if (busy && spare) {
            ::close(fd);
            return sealedCopy(address, size, error, false);
        }
        if (!busy || attempt == 2) {
            error = MACH_SEND_NO_BUFFER;
            ::close(fd);
            return -1;
        }
        sched_yield();
    }
    return fd;
}

// The process's own pid, asked once (and again in a forked child).
pid_t g_pid = 0;
struct PidAtFork {
    PidAtFork() {
        pthread_atfork(nullptr, nullptr, [] { g_pid = 0; });
    }
} g_pidAtFork;

pid_t selfPid() {
    if (g_pid == 0) g_pid = ::getpid();
    return g_pid;
}

// The message as the caller gave it, read without trusting its pointer.
bool copyMessage(const void* msg, size_t size, uint8_t* into) {
    iovec local{into, size};
    iovec remote{const_cast<void*>(msg), size};
    ssize_t n = ::process_vm_readv(selfPid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(into, msg, size);
        return true;
    }
    return false;
}

using wire::isRegion;

// `size` bytes of a received memory file, from `at`.
constexpr size_t kShortMessage = 1024;

// Each thread's copy of the message it sends (read without trusting its pointer),
// its descriptors, and the names of its out-of-line ports arrays.
struct SendBuffers {
    std::vector<uint8_t> copy = std::vector<uint8_t>(kShortMessage);
    std::vector<Descriptor> descs;
    std::vector<uint8_t> stream;
    std::vector<std::pair<void*, size_t>> release;  // regions and arrays given up by a sent message
};
thread_local SendBuffers t_send;

}  // namespace

namespace plat::mach {

bool hasKernel() { return connection() != nullptr; }
uint64_t kernelGeneration() { return generation(); }

mach_msg_return_t machMsg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t sendSize,
                          mach_msg_size_t rcvSize, mach_port_name_t rcvName, uint64_t timeoutUs) {
    const bool send = option & MACH_SEND_MSG, rcv = option & MACH_RCV_MSG;
    if (!send && !rcv) return MACH_MSG_SUCCESS;
    if (send) {
        if (sendSize < sizeof(mach_msg_header_t) || (sendSize & 3)) return MACH_SEND_MSG_TOO_SMALL;
        if (sendSize > wire::kMaxInlineMessage) return MACH_SEND_TOO_LARGE;
    }
    Connection* c = connection();
    if (!c) return send ? MACH_SEND_INVALID_DEST : MACH_RCV_INVALID_NAME;

    SendBuffers& sb = t_send;
    wire::MsgCall call{option, send ? sendSize : 0, rcvSize, rcvName, timeoutUs, 0, 0};
    iovec parts[11];
    int count = 1;
    int fds[wire::kMaxFds];
    int nfds = 0;
    std::vector<Descriptor>& descs = sb.descs;
    descs.clear();
    sb.release.clear();
    const uint8_t* body = nullptr;
    bool complex = false;
    mach_msg_return_t error = MACH_MSG_SUCCESS;
    std::unique_lock<std::mutex> half;  // the send half, held until the kernel has answered
    size_t largest = 0;
    if (send) {
        // A short message is read whole in one go; a long one only whole when complex.
        const bool whole = sendSize <= kShortMessage;
        if (sb.copy.size() < sendSize) sb.copy.resize(std::max<size_t>(sendSize, kShortMessage));
        uint8_t* copy = sb.copy.data();
        if (!copyMessage(msg, whole ? sendSize : sizeof(mach_msg_header_t), copy)) return MACH_SEND_INVALID_DATA;
        mach_msg_header_t head;
        std::memcpy(&head, copy, sizeof head);
        complex = head.msgh_bits & MACH_MSGH_BITS_COMPLEX;
        if (complex && !whole && !copyMessage(msg, sendSize, copy)) return MACH_SEND_INVALID_DATA;
        body = whole || complex ? copy : reinterpret_cast<const uint8_t*>(msg);
        if (complex) listDescriptors(body, sendSize, descs);
        Rights::instance().noteSending(reinterpret_cast<const mach_msg_header_t*>(body),
                                       complex || whole ? sendSize : sizeof head);
        parts[count++] = {const_cast<uint8_t*>(body), sendSize};
        // Each region's bytes: in the frame while they are small and few, else in the
        // send half of the memory file shared with the kernel, else a file of its own.
        // An out-of-line ports array's names always go in the stream, and then the
        // stream is gathered in one piece.
        bool framed = true, arrays = false;
        for (size_t i = 0, n = 0, total = 0; i < descs.size(); ++i) {
            if (descs[i].type == MACH_MSG_OOL_PORTS_DESCRIPTOR) arrays = true;
            if (!isRegion(descs[i].type)) continue;
            mach_msg_ool_descriptor_t d;
            std::memcpy(&d, body + descs[i].offset, sizeof d);
            if (d.size == 0) continue;
            total += d.size;
            if (d.size > wire::kSmallRegion || total > wire::kMaxSmallTotal || ++n > 8) framed = false;
        }
        if (!framed && !arrays && c->bulk) half = std::unique_lock(c->sendHalf, std::try_to_lock);
        const bool toBulk = half.owns_lock();
        uint32_t smallTotal = 0;
        int smallParts = 0;
        sb.stream.clear();
        auto* copyBody = const_cast<uint8_t*>(body);
        for (size_t i = 0; i < descs.size() && error == MACH_MSG_SUCCESS; ++i) {
            if (descs[i].type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
                mach_msg_ool_ports_descriptor_t d;
                std::memcpy(&d, body + descs[i].offset, sizeof d);
                const size_t bytes = size_t{d.count} * sizeof(mach_port_name_t);
                if (bytes > wire::kMaxSmallTotal) error = MACH_SEND_TOO_LARGE;
                else {
                    size_t at = sb.stream.size();
                    sb.stream.resize(at + bytes);
                    if (bytes && !copyMessage(d.address, bytes, sb.stream.data() + at))
                        error = MACH_SEND_INVALID_MEMORY;
                    for (size_t k = 0; k < d.count && error == MACH_MSG_SUCCESS; ++k) {
                        mach_port_name_t name;
                        std::memcpy(&name, sb.stream.data() + at + k * sizeof name, sizeof name);
                        Rights::instance().mayHaveMoved(name, d.disposition);
                    }
                    if (d.deallocate && bytes) sb.release.emplace_back(d.address, bytes);
                }
                continue;
            }
            if (!isRegion(descs[i].type)) continue;
            mach_msg_ool_descriptor_t d;
            std::memcpy(&d, body + descs[i].offset, sizeof d);
            if (d.copy != MACH_MSG_PHYSICAL_COPY && d.copy != MACH_MSG_VIRTUAL_COPY) break;  // the kernel refuses it
            if (d.size == 0) continue;
            void* const address = d.address;
            if (d.deallocate) sb.release.emplace_back(address, d.size);
            // The address on the wire says where the bytes are; the kernel reads no other.
            d.address = nullptr;
            if (toBulk && d.size <= wire::kBulkHalf - call.bulkBytes) {
                // Read without trusting the address, as the frame's own send would.
                if (!copyMessage(address, d.size, c->bulk + wire::kBulkSendAt + call.bulkBytes)) {
                    error = MACH_SEND_INVALID_MEMORY;
                    break;
                }
                call.bulkBytes += d.size;
            } else if (!toBulk && d.size <= wire::kSmallRegion && smallTotal + d.size <= wire::kMaxSmallTotal &&
                       (arrays || smallParts < 8)) {
                if (arrays) {
                    size_t at = sb.stream.size();
                    sb.stream.resize(at + d.size);
                    if (!copyMessage(address, d.size, sb.stream.data() + at)) error = MACH_SEND_INVALID_MEMORY;
                } else {
                    parts[count++] = {address, d.size};
                    ++smallParts;
                }
                smallTotal += d.size;
            } else if (nfds < static_cast<int>(wire::kMaxFds)) {
                int fd = sealedCopy(address, d.size, error);
                if (fd < 0) break;
                largest = std::max<size_t>(largest, d.size);
                fds[nfds++] = fd;
                d.address = reinterpret_cast<void*>(wire::kRegionInFile);
            } else {
                error = MACH_SEND_NO_BUFFER;
            }
            std::memcpy(copyBody + descs[i].offset, &d, sizeof d);
        }
        if (arrays && error == MACH_MSG_SUCCESS) {
            if (sb.stream.size() > wire::kMaxSmallTotal) error = MACH_SEND_TOO_LARGE;
            else parts[count++] = {sb.stream.data(), sb.stream.size()};
        }
        if (error != MACH_MSG_SUCCESS) {
            for (int i = 0; i < nfds; ++i) ::close(fds[i]);
            return error;
        }
    }
    parts[0] = {&call, sizeof call};

    Answer& a = threadAnswer();
    // A send alone is answered by the kernel at once (or parked on a full queue).
    int sent = c->call(wire::kMsg, parts, count, fds, nfds, a, !rcv);
    for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    if (sent == EFAULT) return complex ? MACH_SEND_INVALID_MEMORY : MACH_SEND_INVALID_DATA;
    if (sent != 0) return send ? MACH_SEND_INVALID_DEST : MACH_RCV_PORT_DIED;
    if (nfds > 0) Reclaimer::instance().prepareSpare(roundPage(largest));
    return takeAnswer(c, a, msg, send, rcv, rcvSize, &sb.release);
}

}  // namespace plat::mach

extern "C" {

mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify) {
    (void)notify;
    uint64_t us = kNoTimeout;
    if (option & (MACH_SEND_TIMEOUT | MACH_RCV_TIMEOUT)) us = uint64_t{timeout} * 1000;
    return machMsg(msg, option, send_size, rcv_size, rcv_name, us);
}

void mach_msg_destroy(mach_msg_header_t* msg) {
    if (!msg) return;
    mach_port_t self = mach_task_self();
    auto dropRight = [&](mach_port_name_t name, uint32_t type) {
        if (!MACH_PORT_VALID(name)) return;
        if (type == MACH_MSG_TYPE_PORT_RECEIVE) mach_port_mod_refs(self, name, MACH_PORT_RIGHT_RECEIVE, -1);
        else if (type == MACH_MSG_TYPE_PORT_SEND || type == MACH_MSG_TYPE_PORT_SEND_ONCE)
            mach_port_deallocate(self, name);
    };
    dropRight(msg->msgh_remote_port, MACH_MSGH_BITS_REMOTE(msg->msgh_bits));
    auto* m = reinterpret_cast<uint8_t*>(msg);
    std::vector<Descriptor> descs;
    listDescriptors(m, msg->msgh_size, descs);
    for (const Descriptor& desc : descs) {
        if (isRegion(desc.type)) {
            auto* d = reinterpret_cast<mach_msg_ool_descriptor_t*>(m + desc.offset);
            if (d->address && d->size) vm_deallocate(self, reinterpret_cast<vm_address_t>(d->address), d->size);
            d->address = nullptr;
        } else if (desc.type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
            auto* d = reinterpret_cast<mach_msg_ool_ports_descriptor_t*>(m + desc.offset);
            auto* names = static_cast<mach_port_name_t*>(d->address);
            for (size_t i = 0; names && i < d->count; ++i) dropRight(names[i], d->disposition);
            if (names && d->count)
                vm_deallocate(self, reinterpret_cast<vm_address_t>(names), d->count * sizeof(mach_port_name_t));
            d->address = nullptr;
        } else if (desc.type == MACH_MSG_PORT_DESCRIPTOR) {
            auto* d = reinterpret_cast<mach_msg_port_descriptor_t*>(m + desc.offset);
            dropRight(d->name, d->disposition);
        }
    }
}

}  // extern "C"
