// The service's request handler and reply sender, and the client's reply reader
// and stale-port handling, in one process attached to a kernel of its own. Bytes
// the kernel would refuse to carry (sizes that are not a multiple of 4) reach the
// handler here as the run loop would hand them over.
#include "../mach/KernelFixture.h"

#include <mvtest/FakeApplications.h>
#include <mvtest/ServiceOnThread.h>

#include <Foundation/Foundation.h>
#include <morvane/LMMessage.h>
#include <morvane/Shared.h>
#include <morvane/engine/Service.h>
#include <morvane/prefs/AppListClient.h>
#include <morvane/prefs/AppListReply.h>
#include <plat/foundation/Simulator.h>
#include <rocketbootstrap/rocketbootstrap.h>

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstring>
#include <thread>

using morvane::LMMessage;
using morvane::engine::sendReply;

namespace {

using mvtest::setFakeApplications;

struct ReceiveBuffer : mvtest::ReceiveBuffer {
    LMMessage* msg() { return as<LMMessage>(); }
};

}  // namespace

class ServiceHandler : public KernelFixture {
protected:
    // Holds the receive right. A test that destroys it must allocate another before it ends,
    // because TearDown drops one receive reference on this name.
    mach_port_t replyPort = MACH_PORT_NULL;
    void* pool = nullptr;

    // The base fixture goes first so that the port is allocated in the kernel it sets up; TearDown
    // undoes the steps in reverse.
    void SetUp() override {
        KernelFixture::SetUp();
        pool = objc_autoreleasePoolPush();
        ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort), KERN_SUCCESS);
        setFakeApplications({{"com.apple.camera", "Camera"}, {"com.apple.Maps", "Maps"}});
    }
    void TearDown() override {
        mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
        objc_autoreleasePoolPop(pool);
        KernelFixture::TearDown();
    }

    // A send-once right to the reply port, as a received request's msgh_remote_port
    // names it: made by a message to ourselves with MAKE_SEND_ONCE.
    mach_port_t sendOnceToReply() {
        mach_port_t relay;
        EXPECT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &relay), KERN_SUCCESS);
        mach_msg_header_t h{};
        h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        h.msgh_size = sizeof h;
        h.msgh_remote_port = relay;
        h.msgh_local_port = replyPort;
        EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0), MACH_MSG_SUCCESS);
        ReceiveBuffer in;
        EXPECT_EQ(mach_msg(&in.msg()->head, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof in.bytes, relay, 0, 0),
                  MACH_MSG_SUCCESS);
        mach_port_mod_refs(mach_task_self(), relay, MACH_PORT_RIGHT_RECEIVE, -1);
        return in.msg()->head.msgh_remote_port;
    }

    // The reply that arrived, or false when none came.
    // The handler sends in this thread, before the receive: a reply not queued by then never comes.
    bool receiveReply(ReceiveBuffer& in, int timeoutMs = static_cast<int>(mvtest::kFailingTestBound.count())) {
        return mach_msg(&in.msg()->head, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof in.bytes, replyPort, timeoutMs,
                        0) == MACH_MSG_SUCCESS;
    }
};

// ---- the handler's size check ----------------------------------------------------------------

namespace {
// An emptyReply is still a message: 44 bytes with descriptor count 0 and length 0, which the
// client's reader turns into no list. With noReply nothing arrives at the port.
enum class Answer { emptyReply, fullList, noReply };
struct RequestCase {
    const char* what;
    CFIndex size;        // as the run loop hands it over (msgh_size)
    uint32_t count;      // msgh_descriptor_count
    uint32_t length;     // the inline length field (offset 28)
    bool withReplyPort;  // msgh_remote_port names a send-once right
    int32_t id;
    Answer answer;
};
}  // namespace

TEST_F(ServiceHandler, SizeCheckDecidesBetweenEmptyReplyAndFullList) {
    const RequestCase cases[] = {
        {"header alone, 24 bytes", 24, 0, 0, true, 4369, Answer::emptyReply},
        {"27 bytes", 27, 0, 8, true, 4369, Answer::emptyReply},
        {"28 bytes, no length field", 28, 0, 0, true, 4369, Answer::emptyReply},
        {"32 bytes, length 0", 32, 0, 0, true, 4369, Answer::fullList},
        {"40 bytes, length 9 (40 < 9 + 32)", 40, 0, 9, true, 4369, Answer::emptyReply},
        {"40 bytes, length 8", 40, 0, 8, true, 4369, Answer::fullList},
        {"descriptor count 1 at 43 bytes", 43, 1, 0, true, 4369, Answer::emptyReply},
        {"descriptor count 1 at 44 bytes", 44, 1, 0, true, 4369, Answer::fullList},
        {"length near 2^32 cannot wrap the sum", 4140, 0, 0xFFFFFFF0u, true, 4369, Answer::emptyReply},
        {"the request's id is never read", 52, 0, 8, true, 0, Answer::fullList},
        {"the payload is never read", 52, 0, 8, true, -7, Answer::fullList},
        {"no reply port: the list is built, nothing is sent", 52, 0, 8, false, 4369, Answer::noReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        alignas(8) uint8_t request[4208] = {};
        auto* m = reinterpret_cast<LMMessage*>(request);
        m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, 0);
        m->head.msgh_size = static_cast<mach_msg_size_t>(c.size);
        m->head.msgh_remote_port = c.withReplyPort ? sendOnceToReply() : MACH_PORT_NULL;
        m->head.msgh_id = c.id;
        m->body.msgh_descriptor_count = c.count;
        m->data.inlineForm.length = c.length;
        std::memcpy(request + 32, "\xde\xad\xbe\xef garbage", 12);
        machPortCallback(nullptr, request, c.size, nullptr);

        ReceiveBuffer in;
        bool got = c.answer == Answer::noReply ? receiveReply(in, 0) : receiveReply(in);
        if (c.answer == Answer::noReply) {
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        // As received: the reply carried no port of its own and is not complex.
        EXPECT_EQ(MACH_MSGH_BITS_REMOTE(in.msg()->head.msgh_bits), 0u);
        EXPECT_EQ(in.msg()->head.msgh_bits & MACH_MSGH_BITS_COMPLEX, 0u);
        EXPECT_EQ(in.msg()->head.msgh_id, 0);
        if (c.answer == Answer::emptyReply) {
            EXPECT_EQ(in.msg()->head.msgh_size, 44u);
            EXPECT_EQ(in.msg()->body.msgh_descriptor_count, 0u);
            EXPECT_EQ(in.msg()->data.inlineForm.length, 0u);
            EXPECT_FALSE(morvane::prefs::readAppListReply(in.msg()));
        } else {
            auto decoded = morvane::prefs::readAppListReply(in.msg());
            auto* list = objc::cast<NSDictionary>(decoded.get());
            ASSERT_TRUE(list);
            EXPECT_EQ(list->count(), 2u);
            EXPECT_EQ(ns::describe(list->objectForKey("com.apple.Maps")), "Maps");
        }
    }
}

// Five entries go in and two keys come out: the two with a missing name or identifier are skipped,
// and the second camera entry replaces the first under the same key.
TEST_F(ServiceHandler, ListSkipsAppsWithoutNameOrIdentifierAndKeepsTheLastOfADuplicate) {
    setFakeApplications({{"com.apple.camera", "Camera"},
                         {"com.example.nameless", nullptr},
                         {nullptr, "No Identifier"},
                         {"com.apple.camera", "Camera 2"},
                         {"com.apple.Maps", "Maps"}});
    alignas(8) uint8_t request[64] = {};
    auto* m = reinterpret_cast<LMMessage*>(request);
    m->head.msgh_size = 52;
    m->head.msgh_remote_port = sendOnceToReply();
    m->data.inlineForm.length = 8;
    machPortCallback(nullptr, request, 52, nullptr);
    ReceiveBuffer in;
    ASSERT_TRUE(receiveReply(in));
    auto decoded = morvane::prefs::readAppListReply(in.msg());
    auto* list = objc::cast<NSDictionary>(decoded.get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(ns::describe(list->objectForKey("com.apple.camera")), "Camera 2");
    EXPECT_FALSE(list->objectForKey("com.example.nameless"));
}

// ---- out-of-line memory a request carries ------------------------------------------------------

namespace {
// mincore fails for a range that is not mapped, so its return value alone gives the answer and the
// residency byte in v is ignored. The address must be page-aligned, which mmap guarantees.
bool mapped(void* address) {
    unsigned char v;
    return ::mincore(address, 4096, &v) == 0;
}
}  // namespace

// Release depends on the complex bit, not on whether the request passes the size check. At 43
// bytes the message ends one byte short of its descriptor (28 + 16 = 44) and gets an empty reply,
// yet the region still has to go or each refused request would leak it.
TEST_F(ServiceHandler, RequestRegionsTheKernelMappedAreReleasedAcceptedOrRefused) {
    struct Case {
        const char* what;
        CFIndex size;
        bool complex;
        bool released;
    } cases[] = {
        {"accepted, 44 bytes", 44, true, true},
        {"refused, 43 bytes", 43, true, true},
        // Not complex: the descriptor's bytes are the sender's own, not a mapping of ours.
        {"not complex, 44 bytes", 44, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Plays the part of the mapping the kernel makes in the receiver when out-of-line memory
        // arrives.
        void* region = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(region, MAP_FAILED);
        alignas(8) uint8_t request[64] = {};
        auto* m = reinterpret_cast<LMMessage*>(request);
        m->head.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_PORT_SEND_ONCE, 0) | (c.complex ? MACH_MSGH_BITS_COMPLEX : 0);
        m->head.msgh_size = static_cast<mach_msg_size_t>(c.size);
        m->head.msgh_remote_port = sendOnceToReply();
        m->body.msgh_descriptor_count = 1;
        m->data.outOfLine.address = region;
        m->data.outOfLine.size = 4096;
        m->data.outOfLine.copy = MACH_MSG_VIRTUAL_COPY;
        m->data.outOfLine.type = MACH_MSG_OOL_DESCRIPTOR;
        machPortCallback(nullptr, request, c.size, nullptr);
        ReceiveBuffer in;
        ASSERT_TRUE(receiveReply(in));
        EXPECT_EQ(mapped(region), !c.released);
        // A release also zeroes the count in the request buffer itself, so the descriptor no
        // longer claims memory that is gone.
        EXPECT_EQ(m->body.msgh_descriptor_count, c.released ? 0u : 1u);
        // Only the region the handler left alone is still ours to unmap; unmapping a released
        // address could hit a later mapping placed there.
        if (!c.released) ::munmap(region, 4096);
    }
}

// ---- the reply's forms -------------------------------------------------------------------------

TEST_F(ServiceHandler, ReplyFormFollowsTheSizeRuleByteForByte) {
    // Up to 4096 bytes travel inline in a message of 44 plus the length rounded up to a multiple
    // of 4: 13 rounds to 16 and gives 60, 4096 gives 4140. From 4097 on, the message is 44 bytes
    // again and a descriptor points at the payload.
    struct Case {
        uint32_t length;
        uint32_t msgSize;
        bool outOfLine;
    } cases[] = {{0, 44, false},      {1, 48, false},   {8, 52, false},      {13, 60, false},
                 {4096, 4140, false}, {4097, 44, true}, {1u << 20, 44, true}};
    std::vector<uint8_t> payload(1u << 20);
    // Neighbouring bytes differ and the pattern repeats only every 256 bytes, so a payload shifted
    // by a few bytes fails the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_EQ(sendReply(sendOnceToReply(), c.length ? payload.data() : nullptr, c.length), KERN_SUCCESS);
        ReceiveBuffer in;
        ASSERT_TRUE(receiveReply(in));
        LMMessage* m = in.msg();
        EXPECT_EQ(m->head.msgh_size, c.msgSize);
        // As received: sent as 0x12 or 0x80000012, the send-once destination is now the local port.
        EXPECT_EQ(m->head.msgh_bits,
                  (c.outOfLine ? MACH_MSGH_BITS_COMPLEX : 0u) | MACH_MSGH_BITS(0, MACH_MSG_TYPE_PORT_SEND_ONCE));
        EXPECT_EQ(m->head.msgh_remote_port, 0u);
        EXPECT_EQ(m->head.msgh_voucher_port, 0u);
        EXPECT_EQ(m->head.msgh_id, 0);
        if (c.outOfLine) {
            ASSERT_EQ(m->body.msgh_descriptor_count, 1u);
            EXPECT_EQ(m->data.outOfLine.size, c.length);
            EXPECT_EQ(m->data.outOfLine.type, uint32_t{MACH_MSG_OOL_DESCRIPTOR});
            EXPECT_EQ(std::memcmp(m->data.outOfLine.address, payload.data(), c.length), 0);
            // Out-of-line memory belongs to the receiver once the message is in, so each case has
            // to free its own.
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(m->data.outOfLine.address), c.length);
        } else {
            EXPECT_EQ(m->body.msgh_descriptor_count, 0u);
            EXPECT_EQ(m->data.inlineForm.length, c.length);
            EXPECT_EQ(std::memcmp(in.bytes + 32, payload.data(), c.length), 0);
            // Every byte the payload does not fill, up to msgh_size, is zero.
            for (uint32_t i = 32 + c.length; i < c.msgSize; ++i) EXPECT_EQ(in.bytes[i], 0) << "byte " << i;
        }
    }
}

// A null port counts as success with nothing to do. After a failed send the right stays with the
// sender, so sendReply() has to drop it itself; the name no longer being known to mach_port_type
// is the proof.
TEST_F(ServiceHandler, ReplyToNoPortSendsNothingAndAFailedSendDropsTheRight) {
    EXPECT_EQ(sendReply(MACH_PORT_NULL, "x", 1), KERN_SUCCESS);
    ReceiveBuffer in;
    EXPECT_FALSE(receiveReply(in, 100));

    mach_port_t once = sendOnceToReply();
    // The reply port dies first: the send fails and leaves no right behind.
    mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
    EXPECT_NE(sendReply(once, "x", 1), KERN_SUCCESS);
    mach_port_type_t type = 0;
    EXPECT_NE(mach_port_type(mach_task_self(), once, &type), KERN_SUCCESS);
    // Gives TearDown a live receive right to drop in place of the one destroyed above.
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort), KERN_SUCCESS);
}

// ---- the client's reading of a reply ---------------------------------------------------------

namespace {
// A binary property list of exactly `size` bytes: a dictionary of one long string.
std::vector<uint8_t> plistOfSize(size_t size) {
    // Adds one character at a time until the encoded size matches. The size can jump by more than
    // one where the encoding needs wider fields, so a target may be stepped over; the result is
    // then empty, and the caller must check for that.
    for (size_t n = 0; n < size; ++n) {
        auto d = NSMutableDictionary::dictionary();
        d->setObject(NSString::string(std::string(n, 'a')), "k");
        auto data = NSPropertyListSerialization::dataWithPropertyList(d.get(), NSPropertyListBinaryFormat_v1_0, 0);
        if (data->length() == size) return data->vec();
        if (data->length() > size) break;
    }
    return {};
}
}  // namespace

// The limit is the largest inline message less the bytes before the payload: 4140 - 32 = 4108. The
// length field is only a claim, so even 0xFFFFFFFF must not move the read past that point.
TEST_F(ServiceHandler, ClientReadsAtMost4108InlineBytesWhateverTheLengthSays) {
    // A plist of 4108 bytes decodes only if exactly 4108 bytes are read: its trailer ends it.
    auto exact = plistOfSize(4108);
    ASSERT_EQ(exact.size(), 4108u);
    for (uint32_t length : {4108u, 4109u, 9999u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        ReceiveBuffer in;
        // The buffer is zero after the plist. Reading even one byte more would put a zero behind
        // the trailer, which a binary plist must end with, and decoding would fail.
        std::memcpy(in.bytes + 32, exact.data(), exact.size());
        in.msg()->head.msgh_size = 4140;
        in.msg()->data.inlineForm.length = length;
        auto decoded = morvane::prefs::readAppListReply(in.msg());
        EXPECT_TRUE(objc::cast<NSDictionary>(decoded.get()));
    }
}

// No row has the complex bit set, so each is read as inline at best. The result must be null
// whether the length is 0, the bytes do not parse or a descriptor is present without the bit that
// vouches for it.
TEST_F(ServiceHandler, ClientRefusesRepliesWithNothingToDecode) {
    struct Case {
        const char* what;
        uint32_t bits, size, count, length;
        uint64_t address;
    } cases[] = {
        {"empty reply", 0x12, 44, 0, 0, 0},
        {"inline bytes that are not a property list", 0x12, 48, 0, 4, 0},
        // Not complex: the address is the sender's word, never read.
        {"descriptor in a message that is not complex", 0x12, 44, 1, 0, 0xdeadbeef000},
        {"send-once notification (the service died)", 0x12, 32, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveBuffer in;
        LMMessage* m = in.msg();
        m->head.msgh_bits = c.bits;
        m->head.msgh_size = c.size;
        m->body.msgh_descriptor_count = c.count;
        // The descriptor and the inline length share the same bytes from offset 28, so a case can
        // fill in only one of them.
        if (c.count) {
            m->data.outOfLine.address = reinterpret_cast<void*>(c.address);
            m->data.outOfLine.size = 4096;
            m->data.outOfLine.type = MACH_MSG_OOL_DESCRIPTOR;
        } else {
            m->data.inlineForm.length = c.length;
            std::memcpy(in.bytes + 32, "junk", 4);
        }
        EXPECT_FALSE(morvane::prefs::readAppListReply(m));
    }
}

// ---- the client's exchange: stale service ports ----------------------------------------------

namespace {
// Look-ups answer a dead name this many times before the real one.
std::atomic<int> g_staleAnswers{0};
// Counts the stale answers as well as the real ones, which lets a test see how often the client
// tried.
std::atomic<int> g_lookUps{0};
}  // namespace

// Takes the place of the library's function for callers in this process, so the client's look-ups
// land here. Once the stale answers are used up, it passes the call on to the next definition that
// dlsym finds.
extern "C" kern_return_t rocketbootstrap_look_up(mach_port_t bp, const name_t name, mach_port_t* sp) {
    ++g_lookUps;
    if (g_staleAnswers > 0) {
        --g_staleAnswers;
        mach_port_t port;
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port);
        // The send right is what keeps the name in use: when the receive right goes, the name
        // turns into a dead name. Without it the name would simply vanish.
        mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
        mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);  // now a dead name
        *sp = port;
        return KERN_SUCCESS;
    }
    using Fn = kern_return_t (*)(mach_port_t, const name_t, mach_port_t*);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rocketbootstrap_look_up"));
    return real(bp, name, sp);
}

TEST_F(ServiceHandler, StaleServicePortIsLookedUpAgainUpToABound) {
    // The service: a thread of ours that answers each request with the engine's handler.
    mvtest::ServiceOnThread service;
    const std::string failed = service.start(
        morvane::kServiceName, [](void* bytes, long size) { machPortCallback(nullptr, bytes, size, nullptr); });
    ASSERT_TRUE(failed.empty()) << failed;
    struct Case {
        int stale;
        bool listed;
        int lookUps;
    } cases[] = {{0, true, 1}, {1, true, 2}, {3, true, 4}, {4, false, 4}, {50, false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stale);
        g_staleAnswers = c.stale;
        g_lookUps = 0;
        size_t logged = plat::foundation::loggedLines().size();
        NSDictionaryRef list = morvane::prefs::requestAppList();
        EXPECT_EQ(bool(list), c.listed);
        EXPECT_EQ(g_lookUps.load(), c.lookUps);
        auto lines = plat::foundation::loggedLines();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_EQ(lines.back().rfind("Morvane: ", 0), 0u);
        if (!c.listed) {
            EXPECT_EQ(lines.back(), "Morvane: (null)");
        }
    }
    g_staleAnswers = 0;
    service.stop();
}

TEST_F(ServiceHandler, ClientLeavesNoRightBehindAfterAnExchange) {
    // One exchange against no service, then many against a dead name: names stay put.
    auto before = stats();
    for (int i = 0; i < 20; ++i) {
        g_staleAnswers = 4;
        EXPECT_FALSE(morvane::prefs::requestAppList());
    }
    g_staleAnswers = 0;
    EXPECT_FALSE(morvane::prefs::requestAppList());  // nothing registered: the look-up fails
    auto after = stats();
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.ports, before.ports);
}
