// The kernel's intake: frames from a task, as they arrive on its channel. Each
// input is a list of records; the harness gives the fuzzed task a service to talk
// to (another task's registered port) and, at the end, ends both tasks: the
// kernel must then hold nothing at all.
//
// Record: op (1 byte), length (2 bytes, little-endian), payload, kind (1 byte: its
// low two bits the descriptor, 0 none, 1 sealed memory file, 2 unsealed, 3 pipe, of
// kind >> 2 KiB; 0x40 unanswered; 0x40 with 0x20 held for the next record's frame;
// 0x80 the service receives). In a payload the words 0xAAAA0001..4 stand for the fuzzed
// task's names: the service, its own receive right, its task port, its bootstrap
// port.
#include <launchd/Kernel.h>
#include <plat/mach/Frame.h>
#include <plat/mach/SealedFile.h>
#include <plat/mach/Wire.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace wire = plat::mach::wire;

namespace {

launchd::Kernel& kernel() {
    static auto* k = [] {
        auto r = launchd::Kernel::create("");
        if (!r) std::abort();
        return r.value().release();
    }();
    return *k;
}

struct Channel {
    int fd;
    uint32_t seq = 1;
    std::vector<uint8_t> last;
    uint8_t* bulk = nullptr;  // the shared file, when kept from the greeting

    ~Channel() {
        if (bulk) ::munmap(bulk, wire::kBulkSize);
    }

    std::vector<uint8_t> held;  // calls to go ahead of the next one, in its frame

    // `hold`: the call waits for the next one, as a task holds its one-way calls.
    void send(uint32_t op, const void* body, size_t n, int attach = -1, bool hold = false) {
        wire::FrameHeader h{op, seq++};
        held.insert(held.end(), reinterpret_cast<const uint8_t*>(&h), reinterpret_cast<const uint8_t*>(&h) + sizeof h);
        held.insert(held.end(), static_cast<const uint8_t*>(body), static_cast<const uint8_t*>(body) + n);
        if (hold && attach < 0) return;
        std::vector<int> fds;
        if (attach >= 0) fds.push_back(attach);
        wire::sendFrame(fd, held.data(), held.size(), fds, MSG_DONTWAIT);
        held.clear();
        for (int i = 0; i < 4; ++i) kernel().runOnce(0);
    }
    // Reads every answer waiting; keeps the last one (and the greeting's file, mapped).
    void drain() {
        std::vector<uint8_t> buf(wire::kMaxFrame + 64);
        for (;;) {
            iovec iov{buf.data(), buf.size()};
            std::vector<int> fds;
            const ssize_t n = wire::receiveFrame(fd, &iov, 1, fds, MSG_DONTWAIT).size;
            for (int got : fds) {
                wire::FrameHeader h{};
                std::memcpy(&h, buf.data(), sizeof h);
                if (n > 0 && !bulk && h.op == (wire::kHello | wire::kReply)) {
                    void* p = ::mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, got, 0);
                    if (p != MAP_FAILED) bulk = static_cast<uint8_t*>(p);
                }
                ::close(got);
            }
            if (n <= 0) return;
            last.assign(buf.begin() + sizeof(wire::FrameHeader), buf.begin() + n);
        }
    }
    uint32_t value() const {
        wire::PortReply r{};
        if (last.size() >= sizeof r) std::memcpy(&r, last.data(), sizeof r);
        return r.value;
    }
    wire::HelloReply hello() {
        wire::HelloCall c{};
        send(wire::kHello, &c, sizeof c);
        drain();
        wire::HelloReply r{};
        if (last.size() >= sizeof r) std::memcpy(&r, last.data(), sizeof r);
        return r;
    }
    uint32_t allocate() {
        wire::PortCall c{0, 1, 0, 0};
        send(wire::kPortAllocate, &c, sizeof c);
        drain();
        return value();
    }
};

int descriptor(uint8_t kind, size_t size) {
    switch (kind % 4) {
        case 1:
        case 2: {
            int fd = memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            if (ftruncate(fd, static_cast<off_t>(size)) != 0) return fd;
            if (kind % 4 == 1) fcntl(fd, F_ADD_SEALS, wire::kRegionSeals);
            return fd;
        }
        case 3: {
            int p[2];
            if (pipe2(p, O_CLOEXEC) != 0) return -1;
            ::close(p[1]);
            return p[0];
        }
        default:
            return -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    launchd::Kernel& k = kernel();
    auto victimFd = k.addLoopbackTask(launchd::Privilege::privileged, "victim");
    auto fuzzFd = k.addLoopbackTask(launchd::Privilege::ordinary, "fuzz");
    if (!victimFd || !fuzzFd) std::abort();
    Channel victim{*victimFd, 1, {}}, task{*fuzzFd, 1, {}};

    wire::HelloReply v = victim.hello();
    uint32_t service = victim.allocate();
    wire::PortCall make{service, MACH_MSG_TYPE_MAKE_SEND, 0, service};
    victim.send(wire::kPortInsertRight, &make, sizeof make);
    wire::NameCall reg{};
    reg.bootstrap = v.bootstrap;
    reg.port = service;
    std::strcpy(reg.name, "fuzz.victim");
    victim.send(wire::kBootstrapRegister, &reg, sizeof reg);
    victim.drain();

    wire::HelloReply t = task.hello();
    wire::NameCall look{};
    look.bootstrap = t.bootstrap;
    std::strcpy(look.name, "fuzz.victim");
    task.send(wire::kBootstrapLookUp, &look, sizeof look);
    task.drain();
    uint32_t names[4] = {task.value(), task.allocate(), t.taskSelf, t.bootstrap};

    size_t at = 0;
    while (at + 4 <= size) {
        uint32_t op = data[at] % (wire::kOpLimit + 1);
        size_t len = data[at + 1] | (size_t{data[at + 2]} << 8);
        at += 3;
        len = std::min(len, size - at - (at < size ? 1 : 0));
        std::vector<uint8_t> payload(data + at, data + at + len);
        at += len;
        uint8_t kind = at < size ? data[at++] : 0;
        for (size_t i = 0; i + 4 <= payload.size(); i += 4) {
            uint32_t w;
            std::memcpy(&w, &payload[i], 4);
            if (w >= 0xAAAA0001u && w <= 0xAAAA0004u) std::memcpy(&payload[i], &names[w - 0xAAAA0001u], 4);
        }
        int fd = descriptor(kind, (kind >> 2) * 1024);
        // Now and then the call goes unanswered, as the task's sure releases and own-named
        // allocations do, and such a call may wait to go ahead of the next one in its frame.
        uint32_t sent = (op == wire::kOpLimit ? 12345u : uint32_t(op)) | ((kind & 0x40) ? uint32_t(wire::kOneWay) : 0u);
        task.send(sent, payload.data(), payload.size(), fd, (kind & 0x60) == 0x60);
        if (fd >= 0) ::close(fd);
        task.drain();
        // The service takes what arrived, now and then, as a server would.
        if (kind & 0x80) {
            wire::MsgCall rcv{MACH_RCV_MSG | MACH_RCV_TIMEOUT | MACH_RCV_LARGE, 0, 65536, service, 0, 0, 0};
            victim.send(wire::kMsg, &rcv, sizeof rcv);
            victim.drain();
        }
    }

    ::close(task.fd);
    ::close(victim.fd);
    for (int i = 0; i < 64 && k.stats().tasks; ++i) k.runOnce(0);
    const launchd::Stats s = k.stats();
    // With both tasks gone, nothing they made may outlive them.
    if (s != launchd::Stats{}) {
        std::ostringstream kept;
        kept << s;
        std::fprintf(stderr, "kernel kept %s\n", kept.str().c_str());
        std::abort();
    }
    return 0;
}
