// The Mach calls of a task, each one frame to the kernel and its answer.
#include "Connection.h"
#include "Reclaimer.h"
#include "RegionPool.h"
#include "Rights.h"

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

using namespace plat::mach;

extern "C" {
mach_port_t bootstrap_port = MACH_PORT_NULL;
// Holds 4096 until g_pageSize is constructed and asks the system; static initialisers that run
// earlier see this value.
vm_size_t vm_page_size = 4096;
}

namespace {

struct PageSize {
    PageSize() { vm_page_size = static_cast<vm_size_t>(sysconf(_SC_PAGESIZE)); }
} g_pageSize;

// Both masks rely on the page size being a power of two. With 4096, address 5000 truncates to 4096
// and rounds up to 8192, while 4096 stays as it is. Rounding a value in the last page wraps to 0,
// which vm_allocate and vm_deallocate check for.
uintptr_t truncPage(uintptr_t a) { return a & ~(vm_page_size - 1); }
uintptr_t roundPage(uintptr_t a) { return (a + vm_page_size - 1) & ~(vm_page_size - 1); }

// The null test matters because taskSelf starts at 0, so a null task would otherwise match a
// connection that has not been given its task port.
bool isSelf(mach_port_t task) {
    Connection* c = connection();
    return c && task != MACH_PORT_NULL && task == c->taskSelf;
}

// The next kernel call made through this buffer on the same thread overwrites it, so machMsg must
// not make one while it is still reading its answer.
thread_local Answer t_answer;

// A port call of wire's table; its answer's value into `value` on success.
template <wire::Op op>
kern_return_t portCall(mach_port_t task, uint32_t name, uint32_t right, int32_t delta, uint32_t other,
                       uint32_t* value = nullptr) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    wire::PortReply reply{};
    if (connection()->ask<op>(wire::PortCall{name, right, delta, other}, reply, t_answer) != 0)
        return MACH_SEND_INVALID_DEST;
    if (reply.ret == KERN_SUCCESS && value) *value = reply.value;
    return reply.ret;
}

// A release the task knows succeeds: one frame, no answer. KERN_SUCCESS, or the
// round trip's answer when the kernel is gone.
template <wire::Op op>
kern_return_t postPortCall(uint32_t name, uint32_t right, int32_t delta) {
    Connection* c = connection();
    return c && c->tell<op>(wire::PortCall{name, right, delta, 0}) == 0 ? KERN_SUCCESS : MACH_SEND_INVALID_DEST;
}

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
    // Reading through the system call turns a bad pointer into an error, and a range that is only
    // partly readable into a short count, which is refused as well.
    ssize_t n = ::process_vm_readv(selfPid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(size)) return true;
    // Where the call does not exist or is not permitted, a plain copy stands in, and there a bad
    // pointer faults like any other read.
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(into, msg, size);
        return true;
    }
    return false;
}

// The offset counts from the start of the message, so it holds for both the send copy and the
// receiver's buffer.
struct Descriptor {
    size_t offset;
    uint8_t type;
};

// The descriptors of a complex message, as far as they lie inside it.
size_t listDescriptors(const uint8_t* m, size_t size, Descriptor* out, size_t max) {
    size_t n = 0;
    wire::forEachDescriptor(m, size, [&](uint32_t, size_t at, uint8_t type) {
        if (n == max) return false;
        out[n++] = {at, type};
        return true;
    });
    return n;
}

using wire::isRegion;

// Receive errors have the form 0x10004xxx, and one of those means the send half had already gone
// through. MACH_RCV_TIMED_OUT, 0x10004003, masks to 0x10004000 and counts as sent;
// MACH_SEND_INVALID_DEST, 0x10000003, masks to 0x10000000 and does not.
bool sendSucceeded(mach_msg_return_t r) { return r == MACH_MSG_SUCCESS || (r & 0xffffc000) == 0x10004000; }

// `size` bytes of a received memory file, from `at`.
bool readWhole(int fd, void* into, size_t size, off_t at = 0) {
    auto* p = static_cast<uint8_t*>(into);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

constexpr size_t kShortMessage = 1024;
// Aligned because it is read in place as a mach_msg_header_t. machMsg rejects larger sends before
// copying, so the copy always fits.
alignas(8) thread_local uint8_t t_sendCopy[wire::kMaxInlineMessage];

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

    wire::MsgCall call{option, send ? sendSize : 0, rcvSize, rcvName, timeoutUs, 0, 0, 0};
    iovec parts[11];
    int count = 1;
    int fds[wire::kMaxFds];
    int nfds = 0;
    Descriptor descs[wire::kMaxDescriptors];
    size_t ndesc = 0;
    const uint8_t* body = nullptr;
    bool complex = false;
    mach_msg_return_t error = MACH_MSG_SUCCESS;
    // Regions beyond the iovec budget go as memory files too.
    int smallParts = 0;
    std::unique_lock<std::mutex> half;  // the send half, held until the kernel has answered
    size_t largest = 0;
    if (send) {
        // A short message is read whole in one go; a long one only whole when complex.
        const bool whole = sendSize <= kShortMessage;
        if (!copyMessage(msg, whole ? sendSize : sizeof(mach_msg_header_t), t_sendCopy)) return MACH_SEND_INVALID_DATA;
        mach_msg_header_t head;
        std::memcpy(&head, t_sendCopy, sizeof head);
        complex = head.msgh_bits & MACH_MSGH_BITS_COMPLEX;
        if (whole) {
            body = t_sendCopy;
            if (complex) ndesc = listDescriptors(body, sendSize, descs, wire::kMaxDescriptors);
            Rights::instance().noteSending(reinterpret_cast<const mach_msg_header_t*>(body), sendSize);
        } else if (complex) {
            if (!copyMessage(msg, sendSize, t_sendCopy)) return MACH_SEND_INVALID_DATA;
            body = t_sendCopy;
            ndesc = listDescriptors(body, sendSize, descs, wire::kMaxDescriptors);
            Rights::instance().noteSending(reinterpret_cast<const mach_msg_header_t*>(body), sendSize);
        } else {
            body = reinterpret_cast<const uint8_t*>(msg);
            Rights::instance().noteSending(&head, sizeof head);
        }
        parts[count++] = {const_cast<uint8_t*>(body), sendSize};
        // Regions go in the frame while they are small and few. Otherwise every one
        // that fits goes to the send half of the memory file shared with the kernel,
        // and the rest go as files of their own.
        bool framed = true;
        for (size_t i = 0, n = 0, total = 0; i < ndesc; ++i) {
            if (!isRegion(descs[i].type)) continue;
            mach_msg_ool_descriptor_t d;
            std::memcpy(&d, body + descs[i].offset, sizeof d);
            if (d.size == 0) continue;
            total += d.size;
            if (d.size > wire::kSmallRegion || total > wire::kMaxSmallTotal || ++n > 8) framed = false;
        }
        if (!framed && c->bulk) half = std::unique_lock(c->sendHalf, std::try_to_lock);
        const bool toBulk = half.owns_lock();
        uint32_t smallTotal = 0;
        for (size_t i = 0; i < ndesc && error == MACH_MSG_SUCCESS; ++i) {
            if (!isRegion(descs[i].type)) continue;
            mach_msg_ool_descriptor_t d;
            std::memcpy(&d, body + descs[i].offset, sizeof d);
            if (d.copy != MACH_MSG_PHYSICAL_COPY && d.copy != MACH_MSG_VIRTUAL_COPY) break;  // the kernel refuses it
            if (d.size == 0) continue;
            if (toBulk && d.size <= wire::kBulkHalf - call.bulkBytes) {
                // Read without trusting the address, as the frame's own send would.
                if (!copyMessage(d.address, d.size, c->bulk + wire::kBulkSendAt + call.bulkBytes)) {
                    error = MACH_SEND_INVALID_MEMORY;
                    break;
                }
                call.bulkBytes += d.size;
            } else if (!toBulk && d.size <= wire::kSmallRegion && smallTotal + d.size <= wire::kMaxSmallTotal &&
                       smallParts < 8) {
                parts[count++] = {d.address, d.size};
                smallTotal += d.size;
                ++smallParts;
            } else {
                int fd = sealedCopy(d.address, d.size, error);
                if (fd < 0) break;
                largest = std::max<size_t>(largest, d.size);
                fds[nfds++] = fd;
                call.fdMask |= uint64_t{1} << i;
            }
        }
        if (error != MACH_MSG_SUCCESS) {
            for (int i = 0; i < nfds; ++i) ::close(fds[i]);
            return error;
        }
    }
    parts[0] = {&call, sizeof call};

    Answer& a = t_answer;
    // A send alone is answered by the kernel at once (or parked on a full queue).
    int sent = c->call(wire::kMsg, parts, count, fds, nfds, a, !rcv);
    for (int i = 0; i < nfds; ++i) ::close(fds[i]);
    if (sent == EFAULT) return complex ? MACH_SEND_INVALID_MEMORY : MACH_SEND_INVALID_DATA;
    if (sent != 0) return send ? MACH_SEND_INVALID_DEST : MACH_RCV_PORT_DIED;

    auto dropFds = [&] {
        for (int fd : a.fds) ::close(fd);
        a.fds.clear();
    };
    wire::MsgReply reply{};
    if (a.size < sizeof reply) {
        dropFds();
        return send ? MACH_SEND_INVALID_DEST : MACH_RCV_PORT_DIED;
    }
    std::memcpy(&reply, a.data.get(), sizeof reply);
    // The receive half is the task's again once this call is done with it, however it ends.
    struct HalfDone {
        uint8_t* bulk;
        ~HalfDone() {
            if (bulk) std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk)).store(0, std::memory_order_release);
        }
    } halfDone{reply.place == wire::kInBulk ? c->bulk : nullptr};
    // The regions' own bytes, when the kernel put them in a file: the frame's last descriptor.
    int regionFile = -1;
    if (reply.place == wire::kInFile && !a.fds.empty()) {
        regionFile = a.fds.back();
        a.fds.pop_back();
    }
    // Closed once read (the last close frees its pages: not on this thread).
    struct FileDone {
        int fd;
        ~FileDone() {
            if (fd >= 0) Reclaimer::instance().closeLater(fd);
        }
    } fileDone{regionFile};

    if (nfds > 0) Reclaimer::instance().prepareSpare(roundPage(largest));
    if (send && sendSucceeded(reply.ret)) {
        for (size_t i = 0; i < ndesc; ++i) {
            if (!isRegion(descs[i].type)) continue;
            mach_msg_ool_descriptor_t d;
            std::memcpy(&d, body + descs[i].offset, sizeof d);
            if (d.deallocate && d.size)
                vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(d.address), d.size);
        }
    }
    if (!rcv || reply.ret != MACH_MSG_SUCCESS || reply.msgSize == 0) {
        dropFds();
        if (reply.ret == MACH_RCV_TOO_LARGE && rcvSize >= 8) msg->msgh_size = reply.msgSize;
        return reply.ret;
    }

    // The received message: bytes, trailer, then the small regions.
    const uint8_t* in = a.data.get() + sizeof reply;
    size_t total = size_t{reply.msgSize} + reply.trailerSize;
    if (total > rcvSize || sizeof reply + total > a.size) {
        dropFds();
        return MACH_RCV_INVALID_DATA;
    }
    auto* out = reinterpret_cast<uint8_t*>(msg);
    std::memcpy(out, in, total);
    Rights::instance().noteReceived(msg);
    const uint8_t* small = in + total;
    const uint8_t* smallEnd = a.data.get() + a.size;
    if (reply.place == wire::kInBulk) {
        small = c->bulk ? c->bulk + wire::kBulkReceiveAt : nullptr;
        smallEnd = small ? small + wire::kBulkHalf : nullptr;
    } else if (reply.place == wire::kInFile) {
        small = smallEnd = nullptr;
    }
    off_t fileAt = 0;
    // The next `n` bytes of the regions that are not files of their own.
    auto takeSmall = [&](void* into, size_t n) {
        if (reply.place == wire::kInFile) {
            if (regionFile < 0 || !readWhole(regionFile, into, n, fileAt)) return false;
            fileAt += static_cast<off_t>(n);
            return true;
        }
        if (!small || static_cast<size_t>(smallEnd - small) < n) return false;
        std::memcpy(into, small, n);
        small += n;
        return true;
    };
    mach_msg_return_t result = MACH_MSG_SUCCESS;
    if (reinterpret_cast<mach_msg_header_t*>(out)->msgh_bits & MACH_MSGH_BITS_COMPLEX) {
        size_t n = listDescriptors(out, reply.msgSize, descs, wire::kMaxDescriptors);
        size_t nextFd = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!isRegion(descs[i].type)) continue;
            auto* d = reinterpret_cast<mach_msg_ool_descriptor_t*>(out + descs[i].offset);
            d->address = nullptr;
            if (d->size == 0) continue;
            size_t len = roundPage(d->size);
            if (reply.fdMask & (uint64_t{1} << i)) {
                if (nextFd >= a.fds.size()) {
                    result = MACH_RCV_BODY_ERROR;
                    continue;
                }
                int fd = a.fds[nextFd];
                a.fds[nextFd++] = -1;
                // Up to a few MiB the bytes are copied into kept pages: cheaper than
                // building and tearing down page tables for the file's pages.
                if (len <= RegionPool::kMaxCopied) {
                    void* p = RegionPool::instance().take(len);
                    if (p && readWhole(fd, p, d->size)) {
                        std::memset(static_cast<uint8_t*>(p) + d->size, 0, len - d->size);
                        d->address = p;
                        Reclaimer::instance().closeLater(fd);
                        continue;
                    }
                    if (p) vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(p), len);
                }
                void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) {
                    ::close(fd);
                    result = MACH_RCV_BODY_ERROR;
                    continue;
                }
                if (!Reclaimer::instance().keep(p, fd)) ::close(fd);
                // Mapped lazily, as Mach maps a region: a page costs the receiver
                // only once it is touched, however large the sender said it is.
                d->address = p;
            } else {
                void* p = RegionPool::instance().take(len);
                if (!p) p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) p = nullptr;
                if (!p || !takeSmall(p, d->size)) {
                    // The rest of the regions are not where they should be either.
                    if (p) vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(p), len);
                    small = smallEnd = nullptr;
                    regionFile = -1;
                    result = MACH_RCV_BODY_ERROR;
                    continue;
                }
                // A kept region holds an earlier message's bytes past this one's end.
                std::memset(static_cast<uint8_t*>(p) + d->size, 0, len - d->size);
                d->address = p;
            }
        }
    }
    for (int fd : a.fds)
        if (fd >= 0) ::close(fd);
    a.fds.clear();
    return result;
}

}  // namespace plat::mach

extern "C" {

mach_msg_return_t mach_msg(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t send_size,
                           mach_msg_size_t rcv_size, mach_port_name_t rcv_name, mach_msg_timeout_t timeout,
                           mach_port_name_t notify) {
    (void)notify;
    uint64_t us = kNoTimeout;
    // Milliseconds become microseconds, so 250 gives 250000. Widening first matters: above 4294967
    // ms the product no longer fits 32 bits. One limit serves both halves of the call.
    if (option & (MACH_SEND_TIMEOUT | MACH_RCV_TIMEOUT)) us = uint64_t{timeout} * 1000;
    return machMsg(msg, option, send_size, rcv_size, rcv_name, us);
}

// Gives up what a received message brought: the right in the remote port field and, if it is
// complex, the port rights and regions of its descriptors. The local port is left alone.
void mach_msg_destroy(mach_msg_header_t* msg) {
    if (!msg) return;
    mach_port_t self = mach_task_self();
    auto dropRight = [&](mach_port_name_t name, uint32_t type) {
        if (!MACH_PORT_VALID(name)) return;
        // A receive right is dropped by a reference change of -1; mach_port_deallocate serves send
        // and send-once rights.
        if (type == MACH_MSG_TYPE_PORT_RECEIVE) mach_port_mod_refs(self, name, MACH_PORT_RIGHT_RECEIVE, -1);
        else if (type == MACH_MSG_TYPE_PORT_SEND || type == MACH_MSG_TYPE_PORT_SEND_ONCE)
            mach_port_deallocate(self, name);
    };
    dropRight(msg->msgh_remote_port, MACH_MSGH_BITS_REMOTE(msg->msgh_bits));
    if (!(msg->msgh_bits & MACH_MSGH_BITS_COMPLEX)) return;
    auto* m = reinterpret_cast<uint8_t*>(msg);
    Descriptor descs[wire::kMaxDescriptors];
    size_t n = listDescriptors(m, msg->msgh_size, descs, wire::kMaxDescriptors);
    for (size_t i = 0; i < n; ++i) {
        if (isRegion(descs[i].type)) {
            auto* d = reinterpret_cast<mach_msg_ool_descriptor_t*>(m + descs[i].offset);
            if (d->address && d->size) vm_deallocate(self, reinterpret_cast<vm_address_t>(d->address), d->size);
            // A second destroy of the same message then finds no region to unmap, where otherwise
            // it could hit memory mapped there since.
            d->address = nullptr;
        } else if (descs[i].type == MACH_MSG_PORT_DESCRIPTOR) {
            auto* d = reinterpret_cast<mach_msg_port_descriptor_t*>(m + descs[i].offset);
            dropRight(d->name, d->disposition);
        }
    }
}

mach_port_t mach_task_self(void) {
    Connection* c = connection();
    return c ? c->taskSelf : MACH_PORT_NULL;
}

kern_return_t task_get_special_port(task_t task, int which_port, mach_port_t* special_port) {
    if (!special_port) return KERN_INVALID_ARGUMENT;
    *special_port = MACH_PORT_NULL;
    if (!isSelf(task)) return KERN_INVALID_ARGUMENT;
    // The bootstrap port is answered from the connection's own field without a round trip. Any
    // other selector is refused with the result already set to null.
    if (which_port != TASK_BOOTSTRAP_PORT) return KERN_INVALID_ARGUMENT;
    *special_port = connection()->bootstrap;
    return KERN_SUCCESS;
}

kern_return_t mach_port_allocate(ipc_space_t task, mach_port_right_t right, mach_port_name_t* name) {
    if (!name) return KERN_INVALID_ARGUMENT;
    *name = MACH_PORT_NULL;
    Rights& rights = Rights::instance();
    if (right == MACH_PORT_RIGHT_RECEIVE && isSelf(task)) {
        Connection* c = connection();
        *name = rights.allocateOwn([&](mach_port_name_t own) {
            return c->tell<wire::kPortAllocate>(wire::PortCall{own, MACH_PORT_RIGHT_RECEIVE, 0, 0}) == 0;
        });
        if (*name != MACH_PORT_NULL) return KERN_SUCCESS;
    }
    uint64_t before = rights.beforeAllocate();
    kern_return_t kr = portCall<wire::kPortAllocate>(task, 0, right, 0, 0, name);
    if (right == MACH_PORT_RIGHT_RECEIVE) rights.answeredAllocate(before, kr == KERN_SUCCESS);
    if (kr == KERN_SUCCESS && right == MACH_PORT_RIGHT_RECEIVE) rights.addReceive(*name);
    else if (kr == KERN_SUCCESS && right == MACH_PORT_RIGHT_DEAD_NAME) rights.addSend(*name);
    return kr;
}

kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    kern_return_t kr = KERN_SUCCESS;
    if (Rights::instance().takeSend(name, [&] { kr = postPortCall<wire::kPortDeallocate>(name, 0, 0); })) return kr;
    return portCall<wire::kPortDeallocate>(task, name, 0, 0, 0);
}

kern_return_t mach_port_mod_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_delta_t delta) {
    if (!isSelf(task)) return KERN_INVALID_TASK;
    kern_return_t kr = KERN_SUCCESS;
    if (right == MACH_PORT_RIGHT_RECEIVE && delta == -1 &&
        Rights::instance().takeReceive(name, [&] { kr = postPortCall<wire::kPortModRefs>(name, right, delta); }))
        return kr;
    kr = portCall<wire::kPortModRefs>(task, name, right, delta, 0);
    if (kr == KERN_SUCCESS && (right == MACH_PORT_RIGHT_SEND || right == MACH_PORT_RIGHT_DEAD_NAME)) {
        if (delta < 0) Rights::instance().releasedSend(name, static_cast<uint32_t>(-int64_t{delta}));
        else if (delta > 0) Rights::instance().addSend(name, static_cast<uint32_t>(delta));
    }
    return kr;
}

kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
    if (!refs) return KERN_INVALID_ARGUMENT;
    return portCall<wire::kPortGetRefs>(task, name, right, 0, 0, refs);
}

kern_return_t mach_port_insert_right(ipc_space_t task, mach_port_name_t name, mach_port_t poly,
                                     mach_msg_type_name_t polyPoly) {
    kern_return_t kr = portCall<wire::kPortInsertRight>(task, name, polyPoly, 0, poly);
    if (kr == KERN_SUCCESS && (polyPoly == MACH_MSG_TYPE_MAKE_SEND || polyPoly == MACH_MSG_TYPE_COPY_SEND))
        Rights::instance().addSend(name);
    return kr;
}

kern_return_t mach_port_type(ipc_space_t task, mach_port_name_t name, mach_port_type_t* ptype) {
    if (!ptype) return KERN_INVALID_ARGUMENT;
    return portCall<wire::kPortType>(task, name, 0, 0, 0, ptype);
}

kern_return_t mach_port_insert_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t pset) {
    return portCall<wire::kPortInsertMember>(task, member, 0, 0, pset);
}

kern_return_t mach_port_extract_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t pset) {
    return portCall<wire::kPortExtractMember>(task, member, 0, 0, pset);
}

kern_return_t mach_port_move_member(ipc_space_t task, mach_port_name_t member, mach_port_name_t after) {
    return portCall<wire::kPortMoveMember>(task, member, 0, 0, after);
}

// Memory is the process's own; the kernel process is not involved.
kern_return_t vm_allocate(vm_map_t target_task, vm_address_t* address, vm_size_t size, int flags) {
    if (!address) return KERN_INVALID_ARGUMENT;
    if (target_task != mach_task_self() && target_task != MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
    if (size == 0) {
        if (flags & VM_FLAGS_ANYWHERE) *address = 0;
        return KERN_SUCCESS;
    }
    size_t len = roundPage(size);
    if (len < size) return KERN_INVALID_ARGUMENT;
    int mflags = MAP_PRIVATE | MAP_ANONYMOUS;
    void* hint = nullptr;
    if (!(flags & VM_FLAGS_ANYWHERE)) {
        if (*address & (vm_page_size - 1)) return KERN_INVALID_ADDRESS;
        hint = reinterpret_cast<void*>(*address);
        mflags |= MAP_FIXED_NOREPLACE;
    }
    void* p = ::mmap(hint, len, PROT_READ | PROT_WRITE, mflags, -1, 0);
    // Pages kept for received regions are free as far as the task knows.
    if (p == MAP_FAILED && hint && errno == EEXIST && RegionPool::instance().clear(*address, len))
        p = ::mmap(hint, len, PROT_READ | PROT_WRITE, mflags, -1, 0);
    if (p == MAP_FAILED) return (flags & VM_FLAGS_ANYWHERE) ? KERN_RESOURCE_SHORTAGE : KERN_NO_SPACE;
    *address = reinterpret_cast<vm_address_t>(p);
    return KERN_SUCCESS;
}

kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) {
    if (target_task != mach_task_self() && target_task != MACH_PORT_NULL) return KERN_INVALID_ARGUMENT;
    if (size == 0) return KERN_SUCCESS;
    uintptr_t start = truncPage(address), end = roundPage(address + size);
    if (end < start || address + size < address) return KERN_INVALID_ARGUMENT;
    if (RegionPool::instance().giveBack(start, end - start)) return KERN_SUCCESS;
    if (::munmap(reinterpret_cast<void*>(start), end - start) != 0) return KERN_INVALID_ADDRESS;
    Reclaimer::instance().release(reinterpret_cast<void*>(start));
    return KERN_SUCCESS;
}

}  // extern "C"
