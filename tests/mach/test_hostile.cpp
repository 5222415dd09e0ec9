// Frames no honest task sends, written straight to the kernel's socket: each is
// refused with Mach's error or gets its sender cut off, and the kernel carries on.
#include "KernelFixture.h"

#include <plat/mach/Frame.h>
#include <plat/mach/SealedFile.h>
#include <plat/mach/Wire.h>
#include <servers/bootstrap.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace wire = plat::mach::wire;
using Hostile = KernelFixture;

// A receive right of this task, with a send right beside it, registered under `name`.
void registerService(const char* name, mach_port_t& port) {
    // A fatal check returns from this helper alone, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE and why the port comes back by reference.
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    ASSERT_EQ(bootstrap_register(bootstrap_port, name, port), KERN_SUCCESS);
}

// A message call as a raw task sends it: the call, then a message of one region.
struct RawOolMessage {
    wire::MsgCall call;
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_ool_descriptor_t ool;
};

struct RawTask {
    int fd = -1;
    uint32_t seq = 1;
    wire::HelloReply names{};

    explicit RawTask(const std::filesystem::path& root) {
        // SOCK_SEQPACKET keeps message boundaries: one sendmsg is one frame and one recv returns
        // one frame, so no length has to be sent along.
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (root / ".simulator/kernel.sock").string();
        // The last byte is left out of the copy and stays zero from the initialiser, so the path
        // is terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // A non-fatal check, because gtest's fatal ones cannot be used in a constructor.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~RawTask() { ::close(fd); }

    bool send(uint32_t op, const void* body, size_t n, const std::vector<int>& fds = {}) {
        std::vector<uint8_t> frame;
        append(frame, op, body, n);
        return sendRaw(frame.data(), frame.size(), fds);
    }
    // One call, header first, at the end of `frame`.
    void append(std::vector<uint8_t>& frame, uint32_t op, const void* body, size_t n) {
        const wire::FrameHeader h{op, seq++};
        const auto* b = static_cast<const uint8_t*>(body);
        frame.insert(frame.end(), reinterpret_cast<const uint8_t*>(&h),
                     reinterpret_cast<const uint8_t*>(&h) + sizeof h);
        frame.insert(frame.end(), b, b + n);
    }
    bool sendRaw(const void* bytes, size_t n, const std::vector<int>& fds = {}) {
        return wire::sendFrame(fd, bytes, n, fds, MSG_DONTWAIT) >= 0;
    }
    // The next frame's body; nullopt once the kernel has closed the channel.
    std::optional<std::vector<uint8_t>> receive() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(mvtest::kFailingTestBound.count())) != 1) return std::vector<uint8_t>{};
        std::vector<uint8_t> buf(wire::kMaxFrame);
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        buf.erase(buf.begin(), buf.begin() + sizeof(wire::FrameHeader));
        return buf;
    }
    int32_t ret() {
        auto r = receive();
        if (!r || r->size() < 4) return -1;
        int32_t v;
        std::memcpy(&v, r->data(), 4);
        return v;
    }
    bool hello(wire::Privilege privilege = wire::Privilege::ordinary) {
        wire::HelloCall c{privilege};
        send(wire::kHello, &c, sizeof c);
        auto r = receive();
        if (!r || r->size() < sizeof names) return false;
        std::memcpy(&names, r->data(), sizeof names);
        return names.ret == KERN_SUCCESS;
    }
    // The next frame's body and its descriptors.
    std::vector<uint8_t> receive(std::vector<int>& fds) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(mvtest::kFailingTestBound.count())) != 1) return {};
        std::vector<uint8_t> buf(wire::kMaxFrame);
        iovec iov{buf.data(), buf.size()};
        const ssize_t n = wire::receiveFrame(fd, &iov, 1, fds, 0).size;
        if (n < static_cast<ssize_t>(sizeof(wire::FrameHeader))) return {};
        buf.resize(static_cast<size_t>(n));
        buf.erase(buf.begin(), buf.begin() + sizeof(wire::FrameHeader));
        return buf;
    }
    bool closedByKernel() { return !receive().has_value(); }
    // A receive right of this task's, through an answered call: its name, or 0.
    uint32_t allocateReceive() {
        wire::PortCall c{0, MACH_PORT_RIGHT_RECEIVE, 0, 0};
        send(wire::kPortAllocate, &c, sizeof c);
        auto r = receive();
        wire::PortReply p{};
        if (r && r->size() >= sizeof p) std::memcpy(&p, r->data(), sizeof p);
        return p.ret == KERN_SUCCESS ? p.value : 0;
    }
    uint32_t lookUp(const char* name) {
        wire::NameCall c{};
        c.bootstrap = names.bootstrap;
        std::strncpy(c.name, name, sizeof c.name - 1);
        send(wire::kBootstrapLookUp, &c, sizeof c);
        auto r = receive();
        wire::PortReply p{};
        if (r && r->size() >= sizeof p) std::memcpy(&p, r->data(), sizeof p);
        return p.ret == KERN_SUCCESS ? p.value : 0;
    }
};

int sealedFile(size_t size, bool seal) {
    int fd = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    std::vector<char> zeros(size);
    EXPECT_EQ(write(fd, zeros.data(), size), static_cast<ssize_t>(size));
    if (seal) fcntl(fd, F_ADD_SEALS, wire::kRegionSeals);
    return fd;
}

TEST_F(Hostile, BrokenChannelsAreCutOff) {
    struct Case {
        const char* name;
        std::function<void(RawTask&)> act;
    };
    // After the greeting, one allocation of `right` under `name` that asks for no answer.
    auto unansweredAllocation = [](uint32_t name, uint32_t right) {
        return [name, right](RawTask& t) {
            ASSERT_TRUE(t.hello());
            wire::PortCall c{name, right, 0, 0};
            t.send(wire::kPortAllocate | wire::kOneWay, &c, sizeof c);
        };
    };
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    const Case cases[] = {
        {"garbage before the greeting", [](RawTask& t) { t.sendRaw("\x01\x02\x03", 3); }},
        {"a call before the greeting",
         [](RawTask& t) {
             wire::PortCall c{};
             t.send(wire::kPortAllocate, &c, sizeof c);
         }},
        {"asking for privilege",
         [](RawTask& t) {
             wire::HelloCall c{wire::Privilege::privileged};
             t.send(wire::kHello, &c, sizeof c);
             EXPECT_EQ(t.ret(), KERN_NO_ACCESS);
         }},
        {"an unknown call",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             t.send(999, "xxxxxxxx", 8);
         }},
        {"a call cut short",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             t.send(wire::kPortModRefs, "abc", 3);
         }},
        {"a message call cut short",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             t.send(wire::kMsg, "abcdefgh", 8);
         }},
        {"a greeting twice",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             wire::HelloCall c{};
             t.send(wire::kHello, &c, sizeof c);
         }},
        {"descriptors with a plain call",
         [&](RawTask& t) {
             ASSERT_TRUE(t.hello());
             wire::PortCall c{};
             t.send(wire::kPortType, &c, sizeof c, {pipefd[0]});
         }},
        // Calls go unanswered only where the task can know the outcome: releases,
        // and receive rights under names from its own range that are free.
        {"an unanswered call that needs its answer",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             wire::PortCall c{t.names.bootstrap, 0, 0, 0};
             t.send(wire::kPortType | wire::kOneWay, &c, sizeof c);
         }},
        {"an unanswered message call",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             wire::MsgCall c{};
             t.send(wire::kMsg | wire::kOneWay, &c, sizeof c);
         }},
        {"an unanswered allocation under a name of the kernel's range",
         unansweredAllocation(0x12345600 | wire::kKernelNamedTag, MACH_PORT_RIGHT_RECEIVE)},
        {"an unanswered allocation under a name in use",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             wire::PortCall c{0x12345600 | wire::kTaskNamedTag, MACH_PORT_RIGHT_RECEIVE, 0, 0};
             t.send(wire::kPortAllocate | wire::kOneWay, &c, sizeof c);
             wire::PortCall type{c.name, 0, 0, 0};
             t.send(wire::kPortType, &type, sizeof type);
             auto r = t.receive();
             wire::PortReply p{};
             ASSERT_TRUE(r && r->size() >= sizeof p);
             std::memcpy(&p, r->data(), sizeof p);
             EXPECT_EQ(p.value, MACH_PORT_TYPE_RECEIVE);
             t.send(wire::kPortAllocate | wire::kOneWay, &c, sizeof c);
         }},
        {"an unanswered allocation of a low name",
         unansweredAllocation(0x0700 | wire::kTaskNamedTag, MACH_PORT_RIGHT_RECEIVE)},
        {"an unanswered allocation of a port set",
         unansweredAllocation(0x12345600 | wire::kTaskNamedTag, MACH_PORT_RIGHT_PORT_SET)},
        // Unanswered calls may ride ahead of a frame's last call, each exactly its fixed part.
        {"a call that needs its answer ahead of another",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             std::vector<uint8_t> frame;
             wire::PortCall c{t.names.bootstrap, 0, 0, 0};
             t.append(frame, wire::kPortType | wire::kOneWay, &c, sizeof c);
             t.append(frame, wire::kPortType, &c, sizeof c);
             t.sendRaw(frame.data(), frame.size());
         }},
        {"more calls in one frame than any task sends",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             std::vector<uint8_t> frame;
             wire::PortCall c{MACH_PORT_NULL, 0, 0, 0};
             for (uint32_t i = 0; i <= wire::kMaxCallsPerFrame; ++i)
                 t.append(frame, wire::kPortDeallocate | wire::kOneWay, &c, sizeof c);
             t.sendRaw(frame.data(), frame.size());
         }},
        {"a frame bigger than any call",
         [](RawTask& t) {
             ASSERT_TRUE(t.hello());
             std::vector<uint8_t> big(wire::kMaxFrame + 4096, 0xee);
             int size = 1 << 20;
             setsockopt(t.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
             t.sendRaw(big.data(), big.size());
         }},
    };
    sim::KernelStats before = stats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawTask t(root);
        c.act(t);
        EXPECT_TRUE(t.closedByKernel());
    }
    sim::KernelStats after = statsBackTo(before);
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.ports, before.ports);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

// An unanswered release names rights in the sender's own space only: one of a name
// it does not hold changes nothing, for it or for the task that holds that name.
TEST_F(Hostile, UnansweredReleasesOfRightsNotHeldChangeNothing) {
    mach_port_t service;
    ASSERT_NO_FATAL_FAILURE(registerService("test.forged", service));
    sim::KernelStats before = stats();
    {
        RawTask t(root);
        ASSERT_TRUE(t.hello());
        uint32_t dest = t.lookUp("test.forged");
        ASSERT_NE(dest, 0u);
        // The service's own names, and the task's send right dropped as if it were a receive right.
        const wire::PortCall forged[] = {
            {service, MACH_PORT_RIGHT_RECEIVE, -1, 0},
            {service, 0, 0, 0},
            {dest, MACH_PORT_RIGHT_RECEIVE, -1, 0},
            {dest, MACH_PORT_RIGHT_SEND_ONCE, -1, 0},
            {t.names.taskSelf, MACH_PORT_RIGHT_RECEIVE, -1, 0},
        };
        for (const auto& c : forged)
            t.send(c.right || c.delta ? wire::kPortModRefs | wire::kOneWay : wire::kPortDeallocate | wire::kOneWay, &c,
                   sizeof c);
        // Still a task, still holding its send right: a message reaches the service.
        struct {
            wire::MsgCall call;
            mach_msg_header_t header;
        } m{};
        m.call.option = MACH_SEND_MSG;
        m.call.sendSize = sizeof m.header;
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        m.header.msgh_remote_port = dest;
        m.header.msgh_id = 77;
        t.send(wire::kMsg, &m, sizeof m);
        EXPECT_EQ(t.ret(), MACH_MSG_SUCCESS);
    }
    mach_msg_header_t h[16];
    ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof h, service, mvtest::kFailingTestBound.count(), 0),
              MACH_MSG_SUCCESS);
    EXPECT_EQ(h[0].msgh_id, 77);
    mach_port_type_t type = 0;
    EXPECT_EQ(mach_port_type(mach_task_self(), service, &type), KERN_SUCCESS);
    EXPECT_EQ(type, MACH_PORT_TYPE_SEND_RECEIVE);
    sim::KernelStats after = statsBackTo(before);
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
}

// Ports a task made without an answer are its ports like any other: they die with
// it, and a right to one that another task holds becomes a dead name.
TEST_F(Hostile, PortsAllocatedWithoutAnAnswerDieWithTheirTask) {
    sim::KernelStats before = stats();
    mach_port_t holder;
    ASSERT_NO_FATAL_FAILURE(registerService("test.holder", holder));
    mach_msg_header_t h[16];
    mach_port_t right = MACH_PORT_NULL;
    {
        RawTask t(root);
        ASSERT_TRUE(t.hello());
        uint32_t dest = t.lookUp("test.holder");
        for (uint32_t i = 0; i < 10; ++i) {
            wire::PortCall c{(0x4000 + i) << 8 | wire::kTaskNamedTag, MACH_PORT_RIGHT_RECEIVE, 0, 0};
            t.send(wire::kPortAllocate | wire::kOneWay, &c, sizeof c);
        }
        // A send right to one of them goes to the holder.
        struct {
            wire::MsgCall call;
            mach_msg_header_t header;
        } m{};
        m.call.option = MACH_SEND_MSG;
        m.call.sendSize = sizeof m.header;
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND);
        m.header.msgh_remote_port = dest;
        m.header.msgh_local_port = 0x4003u << 8 | wire::kTaskNamedTag;
        t.send(wire::kMsg, &m, sizeof m);
        EXPECT_EQ(t.ret(), MACH_MSG_SUCCESS);
        ASSERT_EQ(
            mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof h, holder, mvtest::kFailingTestBound.count(), 0),
            MACH_MSG_SUCCESS);
        right = h[0].msgh_remote_port;
        mach_port_type_t type = 0;
        EXPECT_EQ(mach_port_type(mach_task_self(), right, &type), KERN_SUCCESS);
        EXPECT_EQ(type, MACH_PORT_TYPE_SEND);
    }
    mach_port_type_t type = 0;
    mvtest::eventually([&] {
        return mach_port_type(mach_task_self(), right, &type) != KERN_SUCCESS || type == MACH_PORT_TYPE_DEAD_NAME;
    });
    EXPECT_EQ(type, MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), right), KERN_SUCCESS);
    EXPECT_EQ(mach_port_mod_refs(mach_task_self(), holder, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), holder), KERN_SUCCESS);
    sim::KernelStats after = statsBackTo(before);
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
}

TEST_F(Hostile, LyingMessagesAreRefusedWithMachErrors) {
    mach_port_t service;
    ASSERT_NO_FATAL_FAILURE(registerService("test.hostile", service));
    RawTask t(root);
    ASSERT_TRUE(t.hello());
    uint32_t dest = t.lookUp("test.hostile");
    ASSERT_NE(dest, 0u);

    // inFile: the region is the frame's memory file, as its address on the wire says.
    auto base = [&](uint32_t regionSize, bool inFile) {
        RawOolMessage m{};
        m.call.option = MACH_SEND_MSG | MACH_SEND_TIMEOUT;
        m.call.sendSize = sizeof m - sizeof m.call;
        if (inFile) m.ool.address = reinterpret_cast<void*>(wire::kRegionInFile);
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
        m.header.msgh_remote_port = dest;
        m.body.msgh_descriptor_count = 1;
        m.ool.size = regionSize;
        m.ool.copy = MACH_MSG_VIRTUAL_COPY;
        m.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        return m;
    };
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(std::vector<int>&)> frame;
        mach_msg_return_t expected;
    };
    auto bytesOf = [](const RawOolMessage& m, size_t extra = 0) {
        std::vector<uint8_t> v(sizeof m + extra, 0x5a);
        std::memcpy(v.data(), &m, sizeof m);
        return v;
    };
    const Case cases[] = {
        {"size beyond the frame",
         [&](std::vector<int>&) {
             RawOolMessage m = base(0, 0);
             m.call.sendSize = 1000;
             return bytesOf(m);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"size beyond what the kernel takes",
         [&](std::vector<int>&) {
             RawOolMessage m = base(0, 0);
             m.call.sendSize = 1u << 30;
             return bytesOf(m);
         },
         MACH_SEND_TOO_LARGE},
        {"descriptor count beyond the message",
         [&](std::vector<int>&) {
             RawOolMessage m = base(0, 0);
             m.body.msgh_descriptor_count = 100;
             return bytesOf(m);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"memory file promised, none sent", [&](std::vector<int>&) { return bytesOf(base(100000, 1)); },
         MACH_SEND_INVALID_MEMORY},
        {"small region without its bytes", [&](std::vector<int>&) { return bytesOf(base(64, 0)); },
         MACH_SEND_INVALID_MEMORY},
        {"bytes no region accounts for", [&](std::vector<int>&) { return bytesOf(base(64, 0), 100); },
         MACH_SEND_INVALID_MEMORY},
        {"memory file smaller than the region",
         [&](std::vector<int>& fds) {
             fds.push_back(sealedFile(100, true));
             return bytesOf(base(8192, 1));
         },
         MACH_SEND_INVALID_MEMORY},
        {"memory file the sender can still change",
         [&](std::vector<int>& fds) {
             fds.push_back(sealedFile(4096, false));
             return bytesOf(base(4096, 1));
         },
         MACH_SEND_INVALID_MEMORY},
        {"a pipe for a region",
         [&](std::vector<int>& fds) {
             fds.push_back(dup(pipefd[0]));
             return bytesOf(base(4096, 1));
         },
         MACH_SEND_INVALID_MEMORY},
        {"a region on a plain message",
         [&](std::vector<int>& fds) {
             fds.push_back(sealedFile(4096, true));
             RawOolMessage m = base(4096, 1);
             m.header.msgh_bits &= ~MACH_MSGH_BITS_COMPLEX;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"regions said to fill more than the send half",
         [&](std::vector<int>&) {
             RawOolMessage m = base(64, 0);
             m.call.bulkBytes = wire::kBulkHalf + 64;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"regions both in the frame and in the send half",
         [&](std::vector<int>&) {
             RawOolMessage m = base(64, 0);
             m.call.bulkBytes = 64;
             return bytesOf(m, 64);
         },
         MACH_SEND_INVALID_MEMORY},
        {"send-half bytes no region accounts for",
         [&](std::vector<int>&) {
             RawOolMessage m = base(64, 0);
             m.call.bulkBytes = 128;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"destination it does not hold",
         [&](std::vector<int>&) {
             RawOolMessage m = base(0, 0);
             m.header.msgh_remote_port = service;  // the test's name, meaningless here
             return bytesOf(m);
         },
         MACH_SEND_INVALID_DEST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> fds;
        auto frame = c.frame(fds);
        ASSERT_TRUE(t.send(wire::kMsg, frame.data(), frame.size(), fds));
        for (int fd : fds) ::close(fd);
        EXPECT_EQ(t.ret(), c.expected);
    }
    auto s = statsWhen([](const sim::KernelStats& s) { return s.queuedMessages == 0 && s.memoryFiles == 0; });
    EXPECT_EQ(s.queuedMessages, 0u);
    EXPECT_EQ(s.memoryFiles, 0u);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
}

// The receive half of the file a task shares with the kernel holds one delivery
// at a time: while a task has not given it back, large regions come in a file of
// their own, whole, and nothing is lost. The kernel never waits on the task.
TEST_F(Hostile, ATaskHoldingItsReceiveHalfGetsRegionsInFiles) {
    RawTask t(root);
    wire::HelloCall hello{wire::Privilege::ordinary};
    ASSERT_TRUE(t.send(wire::kHello, &hello, sizeof hello));
    std::vector<int> fds;
    auto greeting = t.receive(fds);
    ASSERT_GE(greeting.size(), sizeof t.names);
    std::memcpy(&t.names, greeting.data(), sizeof t.names);
    ASSERT_EQ(fds.size(), 1u);
    auto* bulk = static_cast<uint8_t*>(mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, fds[0], 0));
    ASSERT_NE(bulk, MAP_FAILED);
    // The kernel sealed it: the task cannot shrink it from under the kernel.
    EXPECT_NE(ftruncate(fds[0], 4096), 0);
    ::close(fds[0]);

    const uint32_t port = t.allocateReceive();
    ASSERT_NE(port, 0u);
    wire::NameCall reg{};
    reg.bootstrap = t.names.bootstrap;
    reg.port = port;
    std::strncpy(reg.name, "test.holding", sizeof reg.name - 1);
    t.send(wire::kBootstrapRegister, &reg, sizeof reg);
    ASSERT_EQ(t.ret(), KERN_SUCCESS);

    mach_port_t dest = MACH_PORT_NULL;
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.holding", &dest), KERN_SUCCESS);
    constexpr size_t kSize = 200000;
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    struct Msg {
        mach_msg_header_t header;
        mach_msg_body_t body;
        mach_msg_ool_descriptor_t ool;
    };
    auto receiveOne = [&](uint32_t& place, std::vector<uint8_t>& got) {
        const uint64_t boundUs = std::chrono::microseconds(mvtest::kFailingTestBound).count();
        wire::MsgCall call{MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 4096, port, boundUs, 0, 0};
        t.send(wire::kMsg, &call, sizeof call);
        std::vector<int> in;
        auto frame = t.receive(in);
        wire::MsgReply r{};
        ASSERT_GE(frame.size(), sizeof r);
        std::memcpy(&r, frame.data(), sizeof r);
        ASSERT_EQ(r.ret, MACH_MSG_SUCCESS);
        place = r.place;
        got.assign(kSize, 0);
        if (r.place == wire::kInBulk) {
            std::memcpy(got.data(), bulk + wire::kBulkReceiveAt, kSize);
        } else if (r.place == wire::kInFile) {
            ASSERT_EQ(in.size(), 1u);
            ASSERT_EQ(pread(in[0], got.data(), kSize, 0), static_cast<ssize_t>(kSize));
            // Sealed: the task reads it, and nobody writes it any more.
            EXPECT_LT(pwrite(in[0], "x", 1, 0), 0);
        }
        for (int fd : in) ::close(fd);
    };
    const uint32_t expected[] = {wire::kInBulk, wire::kInFile, wire::kInBulk};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RawOolMessage m{};
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
        m.header.msgh_remote_port = dest;
        m.body.msgh_descriptor_count = 1;
        m.ool.address = bytes.data();
        m.ool.size = kSize;
        m.ool.copy = MACH_MSG_VIRTUAL_COPY;
        m.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG, sizeof m, 0, 0, 0, 0), MACH_MSG_SUCCESS);
        uint32_t place = 99;
        std::vector<uint8_t> got;
        ASSERT_NO_FATAL_FAILURE(receiveOne(place, got));
        EXPECT_EQ(place, expected[i]);
        EXPECT_TRUE(got == bytes);
        // The task gives the half back only after the second delivery.
        if (i == 1) std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk)).store(0);
    }
    munmap(bulk, wire::kBulkSize);
    mach_port_deallocate(mach_task_self(), dest);
}

// One-way calls and answered ones are taken in the order the task sent them,
// whether each has a frame of its own or the one-way ones ride ahead of the next
// call in its frame: a port allocated without an answer, released, then allocated
// again under the same name is there at the end (taken out of order, the second
// allocation would find the name in use, or the release would leave nothing).
TEST_F(Hostile, OneWayAndAnsweredCallsAreTakenInTheTasksOrder) {
    for (const bool oneFrame : {false, true}) {
        SCOPED_TRACE(oneFrame ? "in one frame" : "a frame each");
        RawTask t(root);
        ASSERT_TRUE(t.hello());
        const uint32_t own = 0x5000 | wire::kTaskNamedTag;
        const wire::PortCall allocate{own, MACH_PORT_RIGHT_RECEIVE, 0, 0};
        const wire::PortCall release{own, MACH_PORT_RIGHT_RECEIVE, -1, 0};
        const wire::PortCall type{own, 0, 0, 0};
        const std::pair<uint32_t, wire::PortCall> calls[] = {{wire::kPortAllocate | wire::kOneWay, allocate},
                                                             {wire::kPortModRefs | wire::kOneWay, release},
                                                             {wire::kPortAllocate | wire::kOneWay, allocate},
                                                             {wire::kPortType, type}};
        std::vector<uint8_t> frame;
        for (const auto& [op, call] : calls) {
            if (!oneFrame) {
                ASSERT_TRUE(t.send(op, &call, sizeof call));
                continue;
            }
            t.append(frame, op, &call, sizeof call);
        }
        if (oneFrame) {
            ASSERT_TRUE(t.sendRaw(frame.data(), frame.size()));
        }
        auto answer = t.receive();
        ASSERT_TRUE(answer.has_value());
        wire::PortReply r{};
        ASSERT_GE(answer->size(), sizeof r);
        std::memcpy(&r, answer->data(), sizeof r);
        EXPECT_EQ(r.ret, KERN_SUCCESS);
        EXPECT_EQ(r.value, MACH_PORT_TYPE_RECEIVE);
    }
}

// The sandbox is the kernel's to enforce: a sandboxed task's process, or a child of
// it, that connects again asking to be ordinary is still sandboxed, looks up no
// locked name and starts no program.
TEST_F(Hostile, ASandboxedProcessStaysSandboxedOnEveryConnection) {
    mach_port_t locked;
    ASSERT_NO_FATAL_FAILURE(registerService("test.locked", locked));
    const std::string no = std::to_string(BOOTSTRAP_NOT_PRIVILEGED);
    const std::string sandboxed = std::to_string(static_cast<int>(sim::Privilege::sandboxed));
    struct Case {
        sim::Privilege started;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {sim::Privilege::sandboxed, {{"attached", "1"}, {"privilege", sandboxed}, {"look_up", no}, {"spawn", "0"}}},
        {sim::Privilege::ordinary, {{"attached", "1"}, {"privilege", "0"}, {"look_up", "0"}, {"spawn", "1"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string file = out("reattach" + std::to_string(n++));
        spawnHelper({"reattach", root.string(), "test.locked", file}, c.started);
        for (const std::string& who : {file, file + ".child"}) {
            SCOPED_TRACE(who);
            auto r = results(who);
            for (auto& [key, value] : c.expected) EXPECT_EQ(r[key], value) << key;
        }
    }
}

// Open descriptors of the kernel's process.
size_t kernelDescriptors(pid_t kernel) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(kernel) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Whatever a task takes, it takes within a bound (the kernel refuses it the next
// one with Mach's error and serves everyone else), and its death gives all of it
// back: ports (moved into messages to itself), send-once messages to itself,
// bootstrap names, connections.
TEST_F(Hostile, AHoardingTaskIsBoundedAndItsDeathGivesEverythingBack) {
    struct Case {
        const char* kind;
        long cap;  // well past the kernel's bound
        long stopped;
    };
    const Case cases[] = {
        {"ports", 200000, KERN_RESOURCE_SHORTAGE},
        {"once", 200000, MACH_SEND_NO_BUFFER},
        {"names", 20000, BOOTSTRAP_NO_MEMORY},
        {"connections", 2000, 1},
    };
    const sim::KernelStats before = stats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string file = out(std::string("hoard-") + c.kind);
        pid_t pid = spawnHelper({"hoard", c.kind, std::to_string(c.cap), root.string(), file});
        auto r = results(file);
        ASSERT_EQ(r["done"], "1");
        EXPECT_EQ(r["stopped"], std::to_string(c.stopped));
        EXPECT_LT(std::stol(r["made"]), c.cap);
        EXPECT_GT(std::stol(r["made"]), 0);
        // Everyone else is still served.
        EXPECT_TRUE(sim::kernelStats());
        killAndWait(pid);
        EXPECT_EQ(statsBackTo(before), before);
    }
}

// A channel closed is released at once, its descriptors with it: a tool that keeps
// connecting and hanging up while it lives leaves the kernel as it found it.
TEST_F(Hostile, ConnectionsClosedAreReleasedWhileTheirProcessLives) {
    const size_t fds = kernelDescriptors(kernel.pid());
    ASSERT_GT(fds, 0u);
    const std::string file = out("churn");
    pid_t pid = spawnHelper({"hoard", "churn", "3000", root.string(), file});
    auto r = results(file);
    ASSERT_EQ(r["made"], "3000");
    // The churning task's own channel and pidfd are all it holds now, once the
    // kernel has seen the last of its closes.
    EXPECT_TRUE(mvtest::eventually([&] { return kernelDescriptors(kernel.pid()) <= fds + 2; }))
        << kernelDescriptors(kernel.pid()) << " descriptors, " << fds << " before";
    killAndWait(pid);
}

// Out-of-line memory costs its sender: a region as large as it claims, even a
// sparse file's, counts against the sender's quota, so a huge one is refused; one
// within it reaches the receiver mapped lazily, costing it nothing until touched.
TEST_F(Hostile, ALargeSparseRegionCostsItsSenderNotItsReceiver) {
    mach_port_t service;
    ASSERT_NO_FATAL_FAILURE(registerService("test.sparse", service));
    RawTask t(root);
    ASSERT_TRUE(t.hello());
    uint32_t dest = t.lookUp("test.sparse");
    ASSERT_NE(dest, 0u);
    auto sparse = [](uint64_t size) {
        int fd = memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        fcntl(fd, F_ADD_SEALS, wire::kRegionSeals);
        return fd;
    };
    auto send = [&](uint32_t size) {
        RawOolMessage m{};
        m.call.option = MACH_SEND_MSG | MACH_SEND_TIMEOUT;
        m.call.sendSize = sizeof m - sizeof m.call;
        m.ool.address = reinterpret_cast<void*>(wire::kRegionInFile);
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
        m.header.msgh_remote_port = dest;
        m.body.msgh_descriptor_count = 1;
        m.ool.size = size;
        m.ool.copy = MACH_MSG_VIRTUAL_COPY;
        m.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        int fd = sparse(size);
        t.send(wire::kMsg, &m, sizeof m, {fd});
        ::close(fd);
        return t.ret();
    };
    EXPECT_EQ(send(0xfff00000u), MACH_SEND_NO_BUFFER);
    EXPECT_EQ(stats().memoryFiles, 0u);  // refused in this task's own call: nothing was kept
    constexpr uint32_t kSize = 64u << 20;
    ASSERT_EQ(send(kSize), MACH_MSG_SUCCESS);
    auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        uint64_t total = 0, rss = 0;
        statm >> total >> rss;
        return rss * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    };
    const uint64_t rssBefore = resident();
    struct {
        mach_msg_header_t header;
        mach_msg_body_t body;
        mach_msg_ool_descriptor_t ool;
        uint8_t trailer[64];
    } got{};
    ASSERT_EQ(mach_msg(&got.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof got, service,
                       mvtest::kFailingTestBound.count(), 0),
              MACH_MSG_SUCCESS);
    ASSERT_EQ(got.ool.size, kSize);
    EXPECT_LT(resident(), rssBefore + kSize / 4);
    EXPECT_EQ(static_cast<uint8_t*>(got.ool.address)[kSize - 1], 0);
    EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(got.ool.address), kSize), KERN_SUCCESS);
}

// A task sends a request with a send-once reply right, floods the kernel with calls
// whose answers it never reads, and is gone. Whether the service takes the request
// before or after the kernel has seen the sender's death, nothing hangs and nothing
// is left: taken before, the reply right is a live send-once name that becomes a dead
// name with the death; taken after, it arrives as MACH_PORT_DEAD.
TEST_F(Hostile, ASenderDyingMidSendLeavesADeadReplyPortNotAHang) {
    mach_port_t service;
    ASSERT_NO_FATAL_FAILURE(registerService("test.midsend", service));
    const sim::KernelStats before = stats();
    for (bool takenBeforeTheDeath : {false, true}) {
        SCOPED_TRACE(takenBeforeTheDeath ? "taken before the death" : "taken after the death");
        mach_msg_header_t h[16];
        {
            RawTask t(root);
            ASSERT_TRUE(t.hello());
            uint32_t dest = t.lookUp("test.midsend");
            const uint32_t reply = t.allocateReceive();
            ASSERT_NE(reply, 0u);
            struct {
                wire::MsgCall call;
                mach_msg_header_t header;
            } m{};
            m.call.option = MACH_SEND_MSG | MACH_RCV_MSG;
            m.call.sendSize = sizeof m.header;
            m.call.rcvSize = 1024;
            m.call.rcvName = reply;
            m.call.timeoutUs = UINT64_MAX;
            m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
            m.header.msgh_remote_port = dest;
            m.header.msgh_local_port = reply;
            t.send(wire::kMsg, &m, sizeof m);
            // ... and a flood it never reads the answers of, then it is gone.
            wire::PortCall type{reply, 0, 0, 0};
            for (int i = 0; i < 100000 && t.send(wire::kPortType, &type, sizeof type); ++i) {}
            if (takenBeforeTheDeath) {
                ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof h, service,
                                   mvtest::kFailingTestBound.count(), 0),
                          MACH_MSG_SUCCESS);
                mach_port_type_t type = 0;
                EXPECT_EQ(mach_port_type(mach_task_self(), h[0].msgh_remote_port, &type), KERN_SUCCESS);
                EXPECT_EQ(type, MACH_PORT_TYPE_SEND_ONCE);
            }
        }
        // The kernel has seen the death: the task is gone from its figures.
        ASSERT_EQ(statsWhen([&](const sim::KernelStats& s) { return s.tasks == before.tasks; }).tasks, before.tasks);
        if (takenBeforeTheDeath) {
            mach_port_type_t type = 0;
            EXPECT_EQ(mach_port_type(mach_task_self(), h[0].msgh_remote_port, &type), KERN_SUCCESS);
            EXPECT_EQ(type, MACH_PORT_TYPE_DEAD_NAME);
            EXPECT_EQ(mach_port_deallocate(mach_task_self(), h[0].msgh_remote_port), KERN_SUCCESS);
        } else {
            ASSERT_EQ(mach_msg(h, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof h, service,
                               mvtest::kFailingTestBound.count(), 0),
                      MACH_MSG_SUCCESS);
            EXPECT_EQ(h[0].msgh_remote_port, MACH_PORT_DEAD);
        }
        EXPECT_EQ(statsBackTo(before), before);
    }
}

}  // namespace
