// Frames no honest task sends, written straight to the kernel's socket: each is
// refused with Mach's error or gets its sender cut off, and the kernel carries on.
#include "KernelFixture.h"

#include <plat/mach/Wire.h>
#include <servers/bootstrap.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace {

namespace wire = plat::mach::wire;
using Hostile = KernelFixture;

// A receive right of this task, with a send right beside it, registered under `name`.
void registerService(const char* name, mach_port_t& port) {
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    ASSERT_EQ(bootstrap_register(bootstrap_port, name, port), KERN_SUCCESS);
}

struct RawTask {
    int fd = -1;
    uint32_t seq = 1;
    wire::HelloReply names{};

    explicit RawTask(const std::filesystem::path& root) {
        fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (root / ".simulator/kernel.sock").string();
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    ~RawTask() { ::close(fd); }

    bool send(uint32_t op, const void* body, size_t n, const std::vector<int>& fds = {}) {
        std::vector<uint8_t> frame(sizeof(wire::FrameHeader) + n);
        wire::FrameHeader h{op, seq++};
        std::memcpy(frame.data(), &h, sizeof h);
        if (n) std::memcpy(frame.data() + sizeof h, body, n);
        return sendRaw(frame.data(), frame.size(), fds);
    }
    bool sendRaw(const void* bytes, size_t n, const std::vector<int>& fds = {}) {
        iovec iov{const_cast<void*>(bytes), n};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        if (!fds.empty()) {
            m.msg_control = control;
            m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        return ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0;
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
    bool hello(uint32_t privilege = wire::kOrdinary) {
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
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
        if (n < static_cast<ssize_t>(sizeof(wire::FrameHeader))) return {};
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            const int* p = reinterpret_cast<const int*>(CMSG_DATA(c));
            fds.insert(fds.end(), p, p + (c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        }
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
    if (seal) fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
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
             wire::HelloCall c{wire::kPrivileged};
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

    struct Msg {
        wire::MsgCall call;
        mach_msg_header_t header;
        mach_msg_body_t body;
        mach_msg_ool_descriptor_t ool;
    };
    auto base = [&](uint32_t regionSize, uint64_t fdMask) {
        Msg m{};
        m.call.option = MACH_SEND_MSG | MACH_SEND_TIMEOUT;
        m.call.sendSize = sizeof m - sizeof m.call;
        m.call.fdMask = fdMask;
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
    auto bytesOf = [](const Msg& m, size_t extra = 0) {
        std::vector<uint8_t> v(sizeof m + extra, 0x5a);
        std::memcpy(v.data(), &m, sizeof m);
        return v;
    };
    const Case cases[] = {
        {"size beyond the frame",
         [&](std::vector<int>&) {
             Msg m = base(0, 0);
             m.call.sendSize = 1000;
             return bytesOf(m);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"size beyond what the kernel takes",
         [&](std::vector<int>&) {
             Msg m = base(0, 0);
             m.call.sendSize = 1u << 30;
             return bytesOf(m);
         },
         MACH_SEND_TOO_LARGE},
        {"descriptor count beyond the message",
         [&](std::vector<int>&) {
             Msg m = base(0, 0);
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
             Msg m = base(4096, 1);
             m.header.msgh_bits &= ~MACH_MSGH_BITS_COMPLEX;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"regions said to fill more than the send half",
         [&](std::vector<int>&) {
             Msg m = base(64, 0);
             m.call.bulkBytes = wire::kBulkHalf + 64;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"regions both in the frame and in the send half",
         [&](std::vector<int>&) {
             Msg m = base(64, 0);
             m.call.bulkBytes = 64;
             return bytesOf(m, 64);
         },
         MACH_SEND_INVALID_MEMORY},
        {"send-half bytes no region accounts for",
         [&](std::vector<int>&) {
             Msg m = base(64, 0);
             m.call.bulkBytes = 128;
             return bytesOf(m);
         },
         MACH_SEND_INVALID_MEMORY},
        {"destination it does not hold",
         [&](std::vector<int>&) {
             Msg m = base(0, 0);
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
    wire::HelloCall hello{wire::kOrdinary};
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
        wire::MsgCall call{MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, 4096, port, boundUs, 0, 0, 0};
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
        Msg m{};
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

// A raw task's greeting, with the file it shares with the kernel mapped; its
// ring's records written by hand.
struct RingTask : RawTask {
    uint8_t* bulk = nullptr;
    uint64_t tail = 0;

    explicit RingTask(const std::filesystem::path& root) : RawTask(root) {
        wire::HelloCall hello{wire::kOrdinary};
        EXPECT_TRUE(send(wire::kHello, &hello, sizeof hello));
        std::vector<int> fds;
        auto greeting = receive(fds);
        EXPECT_GE(greeting.size(), sizeof names);
        if (greeting.size() >= sizeof names) std::memcpy(&names, greeting.data(), sizeof names);
        for (int fd : fds) {
            void* p = mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) bulk = static_cast<uint8_t*>(p);
            ::close(fd);
        }
        EXPECT_NE(bulk, nullptr);
    }
    ~RingTask() {
        if (bulk) munmap(bulk, wire::kBulkSize);
    }
    // One record whose frame is `op` with a port call; `size` and `published`
    // (the tail after it) as the record claims, when given.
    void put(uint64_t stamp, uint32_t op, wire::PortCall call, std::optional<uint32_t> size = {},
             std::optional<uint64_t> published = {}) {
        const uint32_t frame = sizeof(wire::FrameHeader) + sizeof call;
        struct {
            wire::RingRecord record;
            wire::FrameHeader header;
            wire::PortCall call;
        } r{{size.value_or(frame), 0, stamp}, {op, seq++}, call};
        write(&r, sizeof r);
        tail = published.value_or(tail + wire::ringRecordBytes(frame));
        publish();
    }
    // The bytes at the tail, wrapping at the ring's end; seen by the kernel once published.
    void write(const void* bytes, size_t n, uint64_t at = UINT64_MAX) {
        const size_t from = (at == UINT64_MAX ? tail : at) % wire::kRingBytes,
                     first = std::min(n, wire::kRingBytes - from);
        std::memcpy(bulk + wire::kRingAt + from, bytes, first);
        std::memcpy(bulk + wire::kRingAt, static_cast<const uint8_t*>(bytes) + first, n - first);
    }
    void publish() {
        std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(bulk + wire::kRingTailAt))
            .store(tail, std::memory_order_release);
    }
    bool ring() { return send(wire::kDoorbell | wire::kOneWay, nullptr, 0); }
    // Whether the kernel says it polls this ring; an honest task rings when it does not.
    bool kernelPolling() const {
        return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bulk + wire::kRingPollingAt)).load() != 0;
    }
    uint64_t taken() const {
        return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(bulk + wire::kRingHeadAt)).load();
    }
};

// The ring a task shares with the kernel is outside input as its socket is: a
// record that lies about its size or its place among the socket's frames, or a
// frame no honest task sends, cuts the task off. A record that claims to come
// after socket frames not yet sent only waits; the task's socket still works.
TEST_F(Hostile, LyingRingsAreCutOff) {
    const uint32_t frame = sizeof(wire::FrameHeader) + sizeof(wire::PortCall);
    const uint64_t greeted = 1;  // socket frames read when the ring is first read: the greeting
    struct Case {
        const char* name;
        std::function<void(RingTask&)> write;
        bool cut;
    };
    const wire::PortCall type{1, 0, 0, 0};
    const Case cases[] = {
        {"a tail past the ring's size",
         [&](RingTask& t) { t.put(greeted, wire::kPortType, type, {}, wire::kRingBytes + 64); }, true},
        {"a record of no frame", [&](RingTask& t) { t.put(greeted, wire::kPortType, type, 0u, 32); }, true},
        {"a record larger than any ring frame",
         [&](RingTask& t) { t.put(greeted, wire::kPortType, type, wire::kRingMaxFrame + 8, wire::kRingBytes); }, true},
        {"a record longer than the bytes written",
         [&](RingTask& t) { t.put(greeted, wire::kPortType, type, frame + 64); }, true},
        {"a record from before the greeting", [&](RingTask& t) { t.put(0, wire::kPortType, type); }, true},
        {"an op no task sends", [&](RingTask& t) { t.put(greeted, 0xdead, type); }, true},
        {"an unanswered call that must be answered",
         [&](RingTask& t) { t.put(greeted, wire::kPortType | wire::kOneWay, type); }, true},
        {"a record after socket frames never sent", [&](RingTask& t) { t.put(greeted + 1000, wire::kPortType, type); },
         false},
    };
    const sim::KernelStats before = stats();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RingTask t(root);
        ASSERT_NE(t.bulk, nullptr);
        c.write(t);
        ASSERT_TRUE(t.ring());
        if (c.cut) {
            EXPECT_TRUE(t.closedByKernel());
        } else {
            // The socket's calls are answered; the waiting record is not.
            ASSERT_TRUE(t.send(wire::kStats, nullptr, 0));
            auto answer = t.receive();
            ASSERT_TRUE(answer.has_value());
            EXPECT_GE(answer->size(), sizeof(wire::StatsReply));
        }
    }
    const sim::KernelStats s = statsBackTo(before);
    EXPECT_EQ(s.tasks, before.tasks);
    EXPECT_EQ(s.ports, before.ports);
    EXPECT_EQ(s.names, before.names);
}

// Before a socket frame the kernel takes every record written before it, but only
// those it finds there: a task that goes on writing records that claim to come
// before the frame cannot hold the kernel, which serves the others and cuts it off.
TEST_F(Hostile, ARingWrittenWithoutEndDoesNotHoldTheKernel) {
    RingTask t(root);
    ASSERT_NE(t.bulk, nullptr);
    std::atomic<bool> stop{false}, rung{false};
    std::thread writer([&] {
        const wire::PortCall release{0x1234, 0, 0, 0};  // refused without an answer: nothing to cut it off for
        const uint64_t record = wire::ringRecordBytes(sizeof(wire::FrameHeader) + sizeof release);
        struct {
            wire::RingRecord record;
            wire::FrameHeader header;
            wire::PortCall call;
        } r{{sizeof(wire::FrameHeader) + sizeof release, 0, 1}, {wire::kPortDeallocate | wire::kOneWay, 9}, release};
        static_assert(sizeof r == 40);
        // The ring kept full, faster than the kernel takes it, until the kernel cuts the
        // task off. Once the doorbell (socket frame 2) is sent, after the first fill,
        // every record that says it came before it is a lie. A kernel gone to sleep is
        // rung again, as an honest task would, so that it reads them.
        while (!stop) {
            const uint64_t room = wire::kRingBytes - (t.tail - t.taken());
            for (uint64_t n = 0; n + record <= room; n += record) {
                t.write(&r, sizeof r);
                t.tail += record;
            }
            t.publish();
            if (!rung) rung = t.ring();
            else if (!t.kernelPolling()) t.ring();
        }
    });
    // While it writes, another task's call is answered: a kernel held by the ring
    // would never answer it, and the test would not end.
    ASSERT_TRUE(mvtest::eventually([&] { return rung.load(); }));
    mach_port_t p = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_DEAD_NAME, &p), KERN_SUCCESS);
    EXPECT_TRUE(t.closedByKernel());
    stop = true;
    writer.join();
    mach_port_deallocate(mach_task_self(), p);
}

// Each record says how many socket frames came before it, and the kernel takes
// the two streams in that one order: a port allocated in the ring, released
// through the socket, then allocated again in the ring under the same name is
// there at the end (taken ring first, the second allocation would find the name
// in use, and the release would leave nothing).
TEST_F(Hostile, TheRingAndTheSocketAreTakenInTheTasksOrder) {
    RingTask t(root);
    ASSERT_NE(t.bulk, nullptr);
    const uint32_t own = 0x5000 | wire::kTaskNamedTag;
    const wire::PortCall allocate{own, MACH_PORT_RIGHT_RECEIVE, 0, 0};
    t.put(1, wire::kPortAllocate | wire::kOneWay, allocate);
    t.put(2, wire::kPortAllocate | wire::kOneWay, allocate);  // after the release below
    const wire::PortCall release{own, MACH_PORT_RIGHT_RECEIVE, -1, 0};
    ASSERT_TRUE(t.send(wire::kPortModRefs | wire::kOneWay, &release, sizeof release));
    const wire::PortCall type{own, 0, 0, 0};
    ASSERT_TRUE(t.send(wire::kPortType, &type, sizeof type));
    auto answer = t.receive();
    ASSERT_TRUE(answer.has_value());
    wire::PortReply r{};
    ASSERT_GE(answer->size(), sizeof r);
    std::memcpy(&r, answer->data(), sizeof r);
    EXPECT_EQ(r.ret, KERN_SUCCESS);
    EXPECT_EQ(r.value, MACH_PORT_TYPE_RECEIVE);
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
        const sim::KernelStats after = statsBackTo(before);
        EXPECT_EQ(after.tasks, before.tasks);
        EXPECT_EQ(after.ports, before.ports);
        EXPECT_EQ(after.names, before.names);
        EXPECT_EQ(after.parkedCalls, before.parkedCalls);
    }
}

}  // namespace
