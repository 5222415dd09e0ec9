// The kernel with real tasks: messages, full queues, and out-of-line memory in every size and on many threads.
#include "MachMessages.h"

namespace {

using Mach = KernelFixture;
using namespace machtest;

// ---- messages ---------------------------------------------------------------------------

TEST_F(Mach, SendReceiveAndBothInOneCall) {
    mach_port_t p = newPort(true);
    Buffer m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    m.header.msgh_remote_port = p;
    m.header.msgh_size = 999;  // the kernel goes by the send size
    m.header.msgh_id = 42;
    std::memcpy(&m.body, "hello, kernel!!!", 16);
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG, 40, 0, 0, 0, 0), KERN_SUCCESS);
    Buffer r;
    ASSERT_EQ(receive(p, r, sizeof r, 2000, MACH_RCV_TRAILER_ELEMENTS(MACH_RCV_TRAILER_AUDIT)), MACH_MSG_SUCCESS);
    EXPECT_EQ(r.header.msgh_size, 40u);
    EXPECT_EQ(r.header.msgh_id, 42);
    EXPECT_EQ(r.header.msgh_remote_port, MACH_PORT_NULL);
    EXPECT_EQ(std::memcmp(&r.body, "hello, kernel!!!", 16), 0);
    mach_msg_audit_trailer_t trailer;
    std::memcpy(&trailer, reinterpret_cast<uint8_t*>(&r) + 40, sizeof trailer);
    EXPECT_EQ(trailer.msgh_trailer_type, 0u);
    EXPECT_EQ(trailer.msgh_trailer_size, sizeof(mach_msg_audit_trailer_t));
    EXPECT_EQ(trailer.msgh_audit.val[5], static_cast<unsigned>(getpid()));

    // Both: the message goes to the port, then the same call takes it off again.
    m.header.msgh_id = 43;
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG, 40, sizeof m, p, 0, 0), KERN_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 43);
    mach_msg_trailer_t plain;
    std::memcpy(&plain, reinterpret_cast<uint8_t*>(&m) + 40, sizeof plain);
    EXPECT_EQ(plain.msgh_trailer_size, sizeof(mach_msg_trailer_t));

    EXPECT_EQ(receive(p, r, sizeof r, 30), MACH_RCV_TIMED_OUT);
    EXPECT_EQ(receive(0x6666603, r), MACH_RCV_INVALID_NAME);
    EXPECT_EQ(receive(bootstrap_port, r, sizeof r, 0), MACH_RCV_INVALID_NAME);  // a send right only
}

TEST_F(Mach, TooLargeDestroysTheMessageUnlessAskedToKeepIt) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "MACH_RCV_LARGE" : "plain");
        mach_port_t p = newPort(true), replyPort = newPort();
        Buffer m{};
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        m.header.msgh_remote_port = p;
        m.header.msgh_local_port = replyPort;
        ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG, 200, 0, 0, 0, 0), KERN_SUCCESS);
        Buffer r;
        EXPECT_EQ(receive(p, r, 64, 2000, keep ? MACH_RCV_LARGE : 0), MACH_RCV_TOO_LARGE);
        EXPECT_EQ(r.header.msgh_size, 200u);
        if (keep) {
            ASSERT_EQ(receive(p, r, sizeof r), MACH_MSG_SUCCESS);
            EXPECT_EQ(r.header.msgh_size, 200u);
            EXPECT_EQ(mach_port_deallocate(self(), r.header.msgh_remote_port), KERN_SUCCESS);
        } else {
            EXPECT_TRUE(queueEmpty(p));
        }
        // Either way the reply right was not lost silently: its port hears of it.
        ASSERT_EQ(receive(replyPort, r), MACH_MSG_SUCCESS);
        EXPECT_EQ(r.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
        EXPECT_EQ(r.header.msgh_size, sizeof(mach_msg_header_t));
    }
}

TEST_F(Mach, AFullQueueHoldsTheSenderBackButNotReplies) {
    mach_port_t p = newPort(true);
    for (int i = 0; i < MACH_PORT_QLIMIT_DEFAULT; ++i)
        ASSERT_EQ(sendHeader(p, MACH_MSG_TYPE_COPY_SEND, 0, 0, i), KERN_SUCCESS);
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_TIMED_OUT);
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    h.msgh_remote_port = p;
    EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, 0, 20, 0), MACH_SEND_TIMED_OUT);
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_MAKE_SEND_ONCE, 0, 0, 100), KERN_SUCCESS);

    // A sender without a timeout waits, on its own thread, while this one receives.
    std::atomic<int> blocked{-1};
    std::thread sender([&] { blocked = sendHeader(p, MACH_MSG_TYPE_COPY_SEND, 0, 0, 200, 0); });
    // Held back: the kernel has its send waiting, unanswered.
    EXPECT_TRUE(mvtest::parkedInKernel(::getpid()));
    EXPECT_EQ(blocked.load(), -1);
    Buffer r;
    for (int i = 0; i < MACH_PORT_QLIMIT_DEFAULT + 2; ++i) {
        ASSERT_EQ(receive(p, r), MACH_MSG_SUCCESS) << i;
        if (i < MACH_PORT_QLIMIT_DEFAULT) {
            EXPECT_EQ(r.header.msgh_id, i);
        }
    }
    sender.join();
    EXPECT_EQ(blocked.load(), KERN_SUCCESS);
}

// ---- out-of-line memory ----------------------------------------------------------------

TEST_F(Mach, OutOfLineRegionsAreTheReceiversOwnMappings) {
    mach_port_t service = newPort(true);
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.ool", service), KERN_SUCCESS);
    // 4096 then 100: the second region may reuse the first's page, whose tail must
    // read as a fresh mapping's would.
    // 9 MiB is beyond what a task keeps, and beyond the shared file's halves.
    for (size_t size : {size_t{4096}, size_t{100}, size_t{8192}, size_t{20000}, size_t{1} << 20, size_t{9} << 20}) {
        SCOPED_TRACE(size);
        pid_t pid = spawnHelper({"ool-send", "test.ool", std::to_string(size)});
        Buffer r;
        ASSERT_EQ(receive(service, r), MACH_MSG_SUCCESS);
        killAndWait(pid);  // the sender has unmapped its region and gone
        ASSERT_TRUE(r.header.msgh_bits & MACH_MSGH_BITS_COMPLEX);
        ASSERT_EQ(r.body.msgh_descriptor_count, 1u);
        EXPECT_EQ(r.ool.size, size);
        EXPECT_EQ(r.ool.type, uint32_t{MACH_MSG_OOL_DESCRIPTOR});
        EXPECT_EQ(r.ool.copy, uint32_t{MACH_MSG_VIRTUAL_COPY});
        auto* bytes = static_cast<uint8_t*>(r.ool.address);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % vm_page_size, 0u);
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i) wrong += bytes[i] != static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(wrong, 0u);
        size_t tail = 0;
        for (size_t i = size; i % vm_page_size; ++i) tail += bytes[i] != 0;
        EXPECT_EQ(tail, 0u);
        bytes[0] ^= 0xff;  // writable, and private to this task
        std::string mapping = mappingAt(bytes);
        ASSERT_FALSE(mapping.empty());
        EXPECT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(bytes), size), KERN_SUCCESS);
        // A region of more than the task keeps is unmapped (another thread may map
        // something new there); a smaller one's pages may be kept for the next region.
        if (size > (size_t{8} << 20)) {
            EXPECT_NE(mappingAt(bytes), mapping);
        }
    }
    auto s = statsWhen([](const sim::KernelStats& s) { return s.memoryFiles == 0 && s.queuedBytes == 0; });
    EXPECT_EQ(s.memoryFiles, 0u);
    EXPECT_EQ(s.queuedBytes, 0u);
}

// Small regions given back are kept for the next ones: receiving many leaves the
// task's mappings where they were, and an address given back is free to the task.
TEST_F(Mach, SmallRegionsGivenBackAreReusedAndFreeToTheTask) {
    mach_port_t port = newPort(true);
    std::vector<uint8_t> bytes(8192, 0x5a);
    auto roundTrip = [&](size_t size) -> void* {
        Buffer b{};
        b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
        b.header.msgh_remote_port = port;
        b.body.msgh_descriptor_count = 1;
        b.ool.address = bytes.data();
        b.ool.size = static_cast<mach_msg_size_t>(size);
        b.ool.copy = MACH_MSG_VIRTUAL_COPY;
        b.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        const auto sendSize = static_cast<mach_msg_size_t>(sizeof(mach_msg_base_t) + sizeof(mach_msg_ool_descriptor_t));
        if (mach_msg(&b.header, MACH_SEND_MSG, sendSize, 0, 0, 0, 0) != MACH_MSG_SUCCESS) return nullptr;
        if (receive(port, b) != MACH_MSG_SUCCESS || b.ool.size != size) return nullptr;
        return b.ool.address;
    };
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
    };
    for (size_t size : {size_t{8192}, size_t{4096}})
        (void)vm_deallocate(self(), reinterpret_cast<vm_address_t>(roundTrip(size)), size);
    const auto before = mappings();
    for (int i = 0; i < 500; ++i) {
        size_t size = i % 2 ? 8192 : 100;
        void* p = roundTrip(size);
        ASSERT_NE(p, nullptr) << i;
        ASSERT_EQ(static_cast<uint8_t*>(p)[size - 1], 0x5a);
        ASSERT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), size), KERN_SUCCESS);
    }
    EXPECT_LE(mappings(), before + 4);

    void* p = roundTrip(8192);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), 8192), KERN_SUCCESS);
    auto at = reinterpret_cast<vm_address_t>(p);
    EXPECT_EQ(vm_allocate(self(), &at, 8192, VM_FLAGS_FIXED), KERN_SUCCESS);
    EXPECT_EQ(at, reinterpret_cast<vm_address_t>(p));
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0);  // a fresh allocation, not the kept bytes
    EXPECT_EQ(vm_deallocate(self(), at, 8192), KERN_SUCCESS);
    // Part of a region given back: the rest stays the task's until it gives that back too.
    p = roundTrip(8192);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), 4096), KERN_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(p)[4096], 0x5a);
    EXPECT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p) + 4096, 4096), KERN_SUCCESS);
    mach_port_mod_refs(self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
}

// Large regions sent and received on several threads at once: each call has the
// shared file's halves to itself or goes through files, and every region arrives whole.
TEST_F(Mach, LargeRegionsOnManyThreadsArriveWhole) {
    mach_port_t port = newPort(true);
    constexpr int kSenders = 4, kEach = 6;
    constexpr size_t kSize = 300000;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            std::vector<uint8_t> bytes(kSize);
            for (int k = 0; k < kEach; ++k) {
                for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(s * 31 + k * 7 + i);
                Buffer b{};
                b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
                b.header.msgh_remote_port = port;
                b.header.msgh_id = s * 100 + k;
                b.body.msgh_descriptor_count = 1;
                b.ool.address = bytes.data();
                b.ool.size = kSize;
                b.ool.copy = MACH_MSG_VIRTUAL_COPY;
                b.ool.type = MACH_MSG_OOL_DESCRIPTOR;
                const auto size =
                    static_cast<mach_msg_size_t>(sizeof(mach_msg_base_t) + sizeof(mach_msg_ool_descriptor_t));
                if (mach_msg(&b.header, MACH_SEND_MSG, size, 0, 0, 0, 0) != MACH_MSG_SUCCESS) ++bad;
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            for (int n = 0; n < kSenders * kEach / 2; ++n) {
                Buffer b;
                if (receive(port, b) != MACH_MSG_SUCCESS || b.ool.size != kSize) {
                    ++bad;
                    continue;
                }
                const int s = b.header.msgh_id / 100, k = b.header.msgh_id % 100;
                auto* p = static_cast<uint8_t*>(b.ool.address);
                for (size_t i = 0; i < kSize; ++i)
                    if (p[i] != static_cast<uint8_t>(s * 31 + k * 7 + i)) {
                        ++bad;
                        break;
                    }
                vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), kSize);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    mach_port_mod_refs(self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
    auto s = stats();
    EXPECT_EQ(s.memoryFiles, 0u);
    EXPECT_EQ(s.queuedBytes, 0u);
}

// Many threads allocating and releasing at once (one-way calls and answered ones
// mixed), and a file-carrying message between two plain ones: each thread's calls
// arrive in its order, and nothing is left.
TEST_F(Mach, EachThreadsCallsArriveInItsOrderWhicheverWayTheyTravel) {
    const sim::KernelStats before = stats();
    mach_port_t port = newPort(true);
    constexpr size_t kLarge = 5u << 20;  // more than the shared file's half: a file of its own
    std::vector<uint8_t> bytes(kLarge, 0x5a);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                mach_port_t p[60];
                for (auto& n : p)
                    if (mach_port_allocate(self(), MACH_PORT_RIGHT_RECEIVE, &n) != KERN_SUCCESS) ++bad;
                for (auto n : p)
                    if (mach_port_mod_refs(self(), n, MACH_PORT_RIGHT_RECEIVE, -1) != KERN_SUCCESS) ++bad;
            }
        });
    for (int id = 0; id < 9; id += 3) {
        Buffer b{};
        ASSERT_EQ(sendHeader(port, MACH_MSG_TYPE_COPY_SEND, 0, 0, id), MACH_MSG_SUCCESS);
        b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
        b.header.msgh_remote_port = port;
        b.header.msgh_id = id + 1;
        b.body.msgh_descriptor_count = 1;
        b.ool.address = bytes.data();
        b.ool.size = kLarge;
        b.ool.copy = MACH_MSG_VIRTUAL_COPY;
        b.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        ASSERT_EQ(mach_msg(&b.header, MACH_SEND_MSG, sizeof(mach_msg_base_t) + sizeof b.ool, 0, 0, 0, 0),
                  MACH_MSG_SUCCESS);
        ASSERT_EQ(sendHeader(port, MACH_MSG_TYPE_COPY_SEND, 0, 0, id + 2), MACH_MSG_SUCCESS);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(receive(port, b), MACH_MSG_SUCCESS);
            EXPECT_EQ(b.header.msgh_id, id + k);
            if (k == 1) {
                EXPECT_EQ(b.ool.size, kLarge);
                vm_deallocate(self(), reinterpret_cast<vm_address_t>(b.ool.address), b.ool.size);
            }
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    mach_port_mod_refs(self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
    mach_port_deallocate(self(), port);
    const sim::KernelStats after = stats();
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
}

// A release needs no answer, yet it must reach a kernel that has gone to sleep:
// here the port's end sets off a notification another thread is waiting for.
TEST_F(Mach, AReleaseReachesAKernelThatSleeps) {
    mach_port_t doomed = newPort(), notify = newPort();
    // The message queued on `doomed` holds a send-once right to `notify`.
    ASSERT_EQ(sendHeader(doomed, MACH_MSG_TYPE_MAKE_SEND, notify, MACH_MSG_TYPE_MAKE_SEND_ONCE), KERN_SUCCESS);
    mach_msg_return_t got = MACH_RCV_INVALID_NAME;
    Buffer b;
    // A release that never reached the kernel would leave this receive to time out.
    std::thread waiter([&] { got = receive(notify, b); });
    // The receive waits in the kernel, which has nothing else to do; this thread
    // makes no call between the last answer and the release.
    ASSERT_TRUE(mvtest::parkedInKernel(::getpid()));
    ASSERT_EQ(mach_port_mod_refs(self(), doomed, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    waiter.join();
    ASSERT_EQ(got, MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
    mach_port_mod_refs(self(), notify, MACH_PORT_RIGHT_RECEIVE, -1);
}

}  // namespace
