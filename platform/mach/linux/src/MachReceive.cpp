// The receive side of a task's messages: the kernel's answer taken (the message in
// the caller's buffer, its regions copied into kept pages or mapped lazily, its
// out-of-line ports arrays in memory of their own), and a run loop's receives timed
// in the task.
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

using wire::isRegion;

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

}  // namespace

namespace plat::mach {

void listDescriptors(const uint8_t* m, size_t size, std::vector<Descriptor>& out) {
    out.clear();
    wire::forEachDescriptor(m, size, [&](uint32_t, size_t at, uint8_t type) {
        out.push_back({at, type});
        return true;
    });
}

mach_msg_return_t takeAnswer(Connection* c, Answer& a, mach_msg_header_t* msg, bool send, bool rcv,
                             mach_msg_size_t rcvSize, const std::vector<std::pair<void*, size_t>>* release) {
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

    if (send && release && sendSucceeded(reply.ret))
        for (auto& [address, size] : *release)
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(address), size);
    if (!rcv || reply.ret != MACH_MSG_SUCCESS || reply.msgSize == 0) {
        dropFds();
        if (reply.ret == MACH_RCV_TOO_LARGE && rcvSize >= 8) msg->msgh_size = reply.msgSize;
        return reply.ret;
    }

    // The received message: bytes, trailer, then the stream of region bytes.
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
    // The next `n` bytes of the stream.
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
        std::vector<Descriptor> got;
        listDescriptors(out, reply.msgSize, got);
        size_t nextFd = 0;
        for (const Descriptor& desc : got) {
            if (desc.type == MACH_MSG_OOL_PORTS_DESCRIPTOR) {
                auto* d = reinterpret_cast<mach_msg_ool_ports_descriptor_t*>(out + desc.offset);
                d->address = nullptr;
                const size_t bytes = size_t{d->count} * sizeof(mach_port_name_t);
                if (!bytes) continue;
                vm_address_t at = 0;
                if (vm_allocate(mach_task_self(), &at, bytes, VM_FLAGS_ANYWHERE) != KERN_SUCCESS ||
                    !takeSmall(reinterpret_cast<void*>(at), bytes)) {
                    if (at) vm_deallocate(mach_task_self(), at, bytes);
                    small = smallEnd = nullptr;
                    regionFile = -1;
                    result = MACH_RCV_BODY_ERROR;
                    continue;
                }
                d->address = reinterpret_cast<void*>(at);
                continue;
            }
            if (!isRegion(desc.type)) continue;
            auto* d = reinterpret_cast<mach_msg_ool_descriptor_t*>(out + desc.offset);
            const bool inFile = reinterpret_cast<uintptr_t>(d->address) == wire::kRegionInFile;
            d->address = nullptr;
            if (d->size == 0) continue;
            size_t len = roundPage(d->size);
            if (inFile) {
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

namespace {

// The receive a thread's run loop left with the kernel, and the messages taken back
// with receives it ended, by the name they were for.
struct Lingering {
    uint32_t seq = 0;
    mach_port_name_t name = 0;
    mach_msg_option_t option = 0;
    mach_msg_size_t size = 0;
    uint64_t generation = 0;
    std::unordered_map<mach_port_name_t, Answer> kept;

    // Takes the waiting receive back; its message, if one came first, is kept.
    void end() {
        const uint32_t s = seq;
        seq = 0;
        Connection* c = connection();
        if (!s || !c || generation != plat::mach::generation()) return;
        Answer a;
        if (c->tell<wire::kCancel>(wire::CancelCall{s}) != 0 || c->wait(s, a, false) != 0) return;
        wire::MsgReply reply{};
        if (a.size >= sizeof reply) std::memcpy(&reply, a.data.get(), sizeof reply);
        if (reply.ret == MACH_MSG_SUCCESS && reply.msgSize) kept[name] = std::move(a);
        else
            for (int fd : a.fds) ::close(fd);
    }
    ~Lingering() {
        end();
        // Messages nobody will receive now: their rights and regions go.
        for (auto& [n, a] : kept) {
            std::vector<uint8_t> buffer(a.size + MAX_TRAILER_SIZE);
            auto* m = reinterpret_cast<mach_msg_header_t*>(buffer.data());
            if (Connection* c = connection();
                c && takeAnswer(c, a, m, false, true, static_cast<mach_msg_size_t>(buffer.size()), nullptr) ==
                         MACH_MSG_SUCCESS)
                mach_msg_destroy(m);
        }
    }
};

thread_local Lingering t_lingering;

}  // namespace

mach_msg_return_t lingeringReceive(mach_msg_header_t* msg, mach_msg_option_t option, mach_msg_size_t rcvSize,
                                   mach_port_name_t rcvName, uint64_t timeoutUs) {
    Connection* c = connection();
    if (!c) return MACH_RCV_INVALID_NAME;
    Lingering& l = t_lingering;
    option = (option | MACH_RCV_MSG) & ~(MACH_SEND_MSG | MACH_RCV_TIMEOUT);
    if (l.generation != generation()) {
        // Attached anew: the old receive and its messages went with the old task.
        l.seq = 0;
        l.kept.clear();
        l.generation = generation();
    }
    if (auto it = l.kept.find(rcvName); it != l.kept.end()) {
        Answer a = std::move(it->second);
        l.kept.erase(it);
        return takeAnswer(c, a, msg, false, true, rcvSize, nullptr);
    }
    if (l.seq && (l.name != rcvName || l.option != option || l.size > rcvSize)) l.end();
    if (!l.seq) {
        wire::MsgCall call{option, 0, rcvSize, rcvName, kNoTimeout, 0, 0};
        iovec part{&call, sizeof call};
        int error = 0;
        l.seq = c->start(wire::kMsg, &part, 1, nullptr, 0, error);
        if (!l.seq) return MACH_RCV_PORT_DIED;
        l.name = rcvName;
        l.option = option;
        l.size = rcvSize;
    }
    uint64_t deadline = 0;
    if (timeoutUs != kNoTimeout) {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        deadline = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec) +
                   std::max<uint64_t>(timeoutUs, 1) * 1000;
    }
    Answer& a = threadAnswer();
    const int w = c->wait(l.seq, a, false, deadline);
    if (w == 1) return MACH_RCV_TIMED_OUT;  // still the kernel's, for the next receive
    l.seq = 0;
    if (w < 0) return MACH_RCV_PORT_DIED;
    return takeAnswer(c, a, msg, false, true, rcvSize, nullptr);
}

}  // namespace plat::mach
