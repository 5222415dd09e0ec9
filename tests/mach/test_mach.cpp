// The kernel with real tasks: rights, messages, death, names and the sandbox.
#include "KernelFixture.h"

#include <plat/mach/Wire.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>

namespace {

using Mach = KernelFixture;

mach_port_t self() { return mach_task_self(); }

// Uses EXPECT and not ASSERT because a gtest ASSERT can only stand in a function that returns
// void. When the allocation fails the test goes on with MACH_PORT_NULL, so later checks fail as
// well.
mach_port_t newPort(bool withSend = false) {
    mach_port_t p = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_RECEIVE, &p), KERN_SUCCESS);
    if (withSend) {
        // Passing `p` as both name and right puts the new send right under the name that already
        // holds the receive right. The caller then has one name of type SEND_RECEIVE with one send
        // reference.
        EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    }
    return p;
}

// Gives 0 for a name the kernel refuses to describe, so callers compare with 0 to say that a name
// is gone altogether, as opposed to having become a dead name.
mach_port_type_t typeOf(mach_port_t name) {
    mach_port_type_t t = 0;
    return mach_port_type(self(), name, &t) == KERN_SUCCESS ? t : 0;
}

// The result code is dropped on purpose: `r` starts at 0, so a call that fails without writing it
// reads as no references of that right.
mach_port_urefs_t refs(mach_port_t name, mach_port_right_t right) {
    mach_port_urefs_t r = 0;
    mach_port_get_refs(self(), name, right, &r);
    return r;
}

// Holds a message with one descriptor, which is as much as these tests need. A message without
// MACH_MSGH_BITS_COMPLEX has no body or descriptors; its inline bytes start right after the
// 24-byte header, so tests put and read plain payload at `&body`.
struct Buffer {
    mach_msg_header_t header;
    mach_msg_body_t body;
    union {
        mach_msg_port_descriptor_t port;
        mach_msg_ool_descriptor_t ool;
    };
    // Gives room for the trailer the kernel writes behind the message on a receive. Tests find it
    // at the message's own size, for example at byte 40 of a 40-byte message.
    uint8_t rest[4096];
};

// Sends a bare header. `rdisp` says how the right to the destination is taken, and `local` with
// `ldisp` adds a reply right. The default option goes with a timeout of 0 in the call below, so a
// full queue gives MACH_SEND_TIMED_OUT at once and does not hang the test; pass 0 as `option` to
// get a send that waits.
mach_msg_return_t sendHeader(mach_port_t dest, uint32_t rdisp, mach_port_t local = 0, uint32_t ldisp = 0,
                             mach_msg_id_t id = 0, int option = MACH_SEND_TIMEOUT) {
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(rdisp, ldisp);
    h.msgh_remote_port = dest;
    h.msgh_local_port = local;
    h.msgh_id = id;
    return mach_msg(&h, MACH_SEND_MSG | option, sizeof h, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
}

// A receive that is to succeed waits as long as a failing test may; one that is
// to time out names its own short timeout.
mach_msg_return_t receive(mach_port_t port, Buffer& b, uint32_t size = sizeof(Buffer),
                          int timeoutMs = static_cast<int>(mvtest::kFailingTestBound.count()), int extra = 0) {
    // Clearing first keeps the fields of an earlier message out of the checks when a buffer is
    // used again and the receive fails or brings a shorter message.
    std::memset(&b, 0, sizeof b);
    // `size` is the limit offered to the kernel and may be smaller than the buffer, which is how
    // the too-large case is provoked. `extra` adds receive options, such as MACH_RCV_LARGE or the
    // wanted trailer elements.
    return mach_msg(&b.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT | extra, 0, size, port,
                    static_cast<mach_msg_timeout_t>(timeoutMs), MACH_PORT_NULL);
}

// The /proc/self/maps line of the mapping that holds `p`, or "".
std::string mappingAt(const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t lo = 0, hi = 0;
        // The upper address in a maps line is the first byte past the mapping, hence `a < hi`. The
        // whole line is returned, with its range, permissions and file, so comparing two results
        // also notices a different mapping at the same address.
        if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2 && a >= lo && a < hi) return line;
    }
    return "";
}

// Polls with a timeout of 0. The check is not free of effects: a message that is there gets taken
// off the queue and lost. A receive that fails for another reason, such as a bad name, also gives
// false.
bool queueEmpty(mach_port_t port) {
    Buffer b;
    return receive(port, b, sizeof b, 0) == MACH_RCV_TIMED_OUT;
}

// ---- rights -------------------------------------------------------------------------

TEST_F(Mach, RightsCountTheirReferencesAndDieIntoDeadNames) {
    mach_port_t p = newPort();
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_RECEIVE), 1u);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 0u);
    // COPY_SEND needs a send right that already exists, and here the name has just the receive
    // right. MAKE_SEND on the next line works because it starts from the receive right.
    EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_COPY_SEND), KERN_INVALID_RIGHT);
    EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_SEND_RECEIVE);
    // The last argument is a change, not a new count: 1 made above plus 2 is 3, and the deallocate
    // below takes one to leave 2.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, 2), KERN_SUCCESS);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 3u);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 2u);
    // Taking 3 from 2 is refused as a whole. The count stays at 2, which the later change of -2
    // relies on. A receive right is one of a kind, so raising its count is refused too.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, -3), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, 1), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, -2), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);

    // Receive right gone, send rights left: the name becomes a dead name keeping their count.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, 0), KERN_INVALID_RIGHT);
    // Two rights made means two send references, and they carry over to the dead name. That is why
    // it takes exactly two deallocates below before the name itself becomes invalid.
    mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
    mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_DEAD_NAME), 2u);
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    mach_port_type_t t;
    EXPECT_EQ(mach_port_type(self(), p, &t), KERN_INVALID_NAME);

    // A reply right whose port died: the failed reply takes the dead name with it.
    mach_port_t q = newPort(true), holder = newPort(true);
    Buffer m;
    // The test plays both sides: it sends `holder` a message whose reply right is a send-once
    // right to `q`, then receives it. On arrival the reply right is in `msgh_remote_port`, under a
    // name of its own.
    ASSERT_EQ(sendHeader(holder, MACH_MSG_TYPE_COPY_SEND, q, MACH_MSG_TYPE_MAKE_SEND_ONCE), KERN_SUCCESS);
    ASSERT_EQ(receive(holder, m), MACH_MSG_SUCCESS);
    mach_port_t once = m.header.msgh_remote_port;
    EXPECT_EQ(mach_port_mod_refs(self(), q, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_EQ(typeOf(once), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(sendHeader(once, MACH_MSG_TYPE_MOVE_SEND_ONCE), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(mach_port_type(self(), once, &t), KERN_INVALID_NAME);

    EXPECT_EQ(mach_port_deallocate(self(), 0x12345603), KERN_INVALID_NAME);
    EXPECT_STREQ(mach_error_string(MACH_SEND_INVALID_DEST), "(ipc/send) invalid destination port");
    // The first argument must name a task. A number that is not this task's port is refused before
    // the question of the right in `p` comes up.
    EXPECT_EQ(mach_port_deallocate(0x4242, p), KERN_INVALID_TASK);
    mach_port_t dead;
    // A dead name can be allocated directly, since it stands for no port. A send right cannot,
    // because there would be no port for it to lead to.
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_DEAD_NAME, &dead), KERN_SUCCESS);
    EXPECT_EQ(typeOf(dead), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_SEND, &dead), KERN_INVALID_VALUE);

    mach_port_t set, member = newPort();
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_PORT_SET, &set), KERN_SUCCESS);
    EXPECT_EQ(typeOf(set), MACH_PORT_TYPE_PORT_SET);
    EXPECT_EQ(mach_port_extract_member(self(), member, set), KERN_NOT_IN_SET);
    EXPECT_EQ(mach_port_insert_member(self(), member, set), KERN_SUCCESS);
    EXPECT_EQ(mach_port_insert_member(self(), member, set), KERN_ALREADY_IN_SET);
    // The arguments are swapped here: the set is offered as the member and the plain port as the
    // set, and neither has the kind of right its place calls for.
    EXPECT_EQ(mach_port_insert_member(self(), set, member), KERN_INVALID_RIGHT);
}

// Allocations and releases the task is sure of go to the kernel without waiting for
// an answer; what the task sees afterwards is what the answered calls give.
TEST_F(Mach, UnansweredAllocationsAndReleasesEndAsAnsweredOnesDo) {
    // The kernel takes this task's calls in its order: each answer sees every call before it.
    sim::KernelStats before = stats();
    // Past the run of unanswered allocations, so answered ones come between.
    std::vector<mach_port_t> ports;
    for (int i = 0; i < 200; ++i) ports.push_back(newPort());
    // Sorting puts equal names next to each other, so adjacent_find reaching the end proves that
    // all 200 names differ. From here on `ports` is no longer in order of allocation.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    for (mach_port_t p : ports) ASSERT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE) << std::hex << p;
    EXPECT_EQ(stats().ports, before.ports + 200);
    // Each is a port: a message to it arrives.
    Buffer m;
    // The port has no send right, so the send makes a send-once right from the receive right for
    // this one message. It is used up by the delivery, and no reference is left to upset the
    // counts below.
    ASSERT_EQ(sendHeader(ports[7], MACH_MSG_TYPE_MAKE_SEND_ONCE, 0, 0, 9), KERN_SUCCESS);
    ASSERT_EQ(receive(ports[7], m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 9);
    for (mach_port_t p : ports) ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    // The first pass may have returned before the kernel acted on the releases. Releasing every
    // name again must still give KERN_INVALID_NAME, which shows that the first release was in
    // effect by then.
    for (mach_port_t p : ports)
        ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_NAME);
    sim::KernelStats after = stats();
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);

    // Each case runs in a lambda that returns void, so a failed ASSERT ends that case and the loop
    // goes on. A case must give back all it allocates, because the port and name counts are
    // compared once after the last one.
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a receive right moved away in a message is not dropped again; the one received is",
         [] {
             mach_port_t p = newPort(), holder = newPort(true);
             Buffer b{};
             b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
             b.header.msgh_remote_port = holder;
             b.body.msgh_descriptor_count = 1;
             b.port.name = p;
             b.port.disposition = MACH_MSG_TYPE_MOVE_RECEIVE;
             b.port.type = MACH_MSG_PORT_DESCRIPTOR;
             ASSERT_EQ(mach_msg(&b.header, MACH_SEND_MSG, sizeof(mach_msg_base_t) + sizeof b.port, 0, 0, 0, 0),
                       MACH_MSG_SUCCESS);
             // The send took the receive right out of this task, so `p` names nothing and its
             // release has to be refused. A release reported as done just because the task once
             // allocated `p` would fail here.
             EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_NAME);
             // The right comes back to the same task, but under the name in the received
             // descriptor, so from here on the case uses `got` and not `p`.
             ASSERT_EQ(receive(holder, b), MACH_MSG_SUCCESS);
             mach_port_t got = b.port.name;
             EXPECT_EQ(typeOf(got), MACH_PORT_TYPE_RECEIVE);
             EXPECT_EQ(mach_port_mod_refs(self(), got, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
             EXPECT_EQ(typeOf(got), 0u);
             // `holder` also has a send reference, so dropping its receive right leaves a dead
             // name. The deallocate that follows clears it; without that the final count of names
             // would be one too high.
             mach_port_mod_refs(self(), holder, MACH_PORT_RIGHT_RECEIVE, -1);
             mach_port_deallocate(self(), holder);
         }},
        {"two looked-up references release twice, a third release is refused",
         [] {
             mach_port_t p = newPort(true), a, b;
             ASSERT_EQ(bootstrap_register(bootstrap_port, "test.refs", p), KERN_SUCCESS);
             // Gives up the reference made by newPort, so that what is counted below comes from
             // the lookups alone: 1 - 1 + 2 = 2.
             mach_port_deallocate(self(), p);
             ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.refs", &a), KERN_SUCCESS);
             ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.refs", &b), KERN_SUCCESS);
             // Send rights to one port gather under one name in a task. Since this task also holds
             // the receive right, both lookups return `p` and merely raise its send count.
             EXPECT_EQ(a, p);
             EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 2u);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             // The refusal is KERN_INVALID_RIGHT and not KERN_INVALID_NAME, because the name lives
             // on through its receive right, as the next line checks.
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_INVALID_RIGHT);
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"a send right whose port died releases as its dead name",
         [] {
             mach_port_t p = newPort(), s;
             Buffer b;
             // Sends the port a message that carries a send right to that same port. Receiving it
             // gives this task one send reference that came by message and not from
             // mach_port_insert_right.
             ASSERT_EQ(sendHeader(p, MACH_MSG_TYPE_MAKE_SEND_ONCE, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
             ASSERT_EQ(receive(p, b), MACH_MSG_SUCCESS);
             s = b.header.msgh_remote_port;  // the same name: a send right beside the receive right
             EXPECT_EQ(s, p);
             ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_DEAD_NAME);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             EXPECT_EQ(typeOf(p), 0u);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_INVALID_NAME);
         }},
        {"a refused send keeps the right it would have moved",
         [] {
             mach_port_t p = newPort(true);
             mach_msg_header_t h{};
             h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, MACH_MSG_TYPE_MOVE_SEND_ONCE);
             h.msgh_remote_port = p;
             h.msgh_local_port = p;  // no send-once right there: refused
             EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0), MACH_SEND_INVALID_REPLY);
             // The destination was given as MOVE_SEND, so a send that went halfway would have used
             // up the reference. It is still 1, and the two deallocates below find exactly that
             // one.
             EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 1u);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_INVALID_RIGHT);
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
    after = stats();
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
}

// A set delivers in the order the messages were sent, whichever member they are on and whenever
// that member joined. Message 1 on `b` therefore comes before message 2 on `a`, although `a`
// joined first.
TEST_F(Mach, PortSetsDeliverTheOldestMessageOfAnyMember) {
    mach_port_t set, a = newPort(true), b = newPort(true), c = newPort(true);
    ASSERT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_PORT_SET, &set), KERN_SUCCESS);
    ASSERT_EQ(sendHeader(b, MACH_MSG_TYPE_COPY_SEND, 0, 0, 1), KERN_SUCCESS);  // queued before it joins
    mach_port_insert_member(self(), a, set);
    mach_port_insert_member(self(), b, set);
    ASSERT_EQ(sendHeader(a, MACH_MSG_TYPE_COPY_SEND, 0, 0, 2), KERN_SUCCESS);
    ASSERT_EQ(sendHeader(c, MACH_MSG_TYPE_COPY_SEND, 0, 0, 3), KERN_SUCCESS);  // not a member
    Buffer m;
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 1);
    // The local port of a message received through a set is the member it was sent to, not the
    // set. A server listening on many ports tells them apart by this field.
    EXPECT_EQ(m.header.msgh_local_port, b);
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 2);
    EXPECT_EQ(m.header.msgh_local_port, a);
    // Message 3 is still queued on `c`, but `c` is outside the set, so a poll of the set finds
    // nothing.
    EXPECT_EQ(receive(set, m, sizeof m, 0), MACH_RCV_TIMED_OUT);
    // move_member into the set brings c's queued message within reach.
    EXPECT_EQ(mach_port_move_member(self(), c, set), KERN_SUCCESS);
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 3);
    // Moving to MACH_PORT_NULL takes the port out of its set without putting it in another, so
    // extracting it afterwards fails.
    EXPECT_EQ(mach_port_move_member(self(), c, MACH_PORT_NULL), KERN_SUCCESS);
    EXPECT_EQ(mach_port_extract_member(self(), c, set), KERN_NOT_IN_SET);
}

// ---- dispositions ---------------------------------------------------------------------

TEST_F(Mach, EachDispositionMovesCopiesOrMakesTheRight) {
    struct Case {
        const char* name;
        uint32_t disposition;
        bool senderHasSend;       // the local name holds a send right beside its receive right
        bool viaSendOnce;         // the local name is a send-once right made first
        uint32_t localAfterSend;  // type of the local name once sent (0: gone)
        uint32_t receivedType;    // msgh_bits' remote part as received
        bool sameName;            // the receiver's name is the local name (one space here)
        uint32_t receivedNameType;
    };
    // Sender and receiver share one name space here, which shapes the table. For "move send" the
    // local name drops from SEND_RECEIVE to RECEIVE on the send, then is SEND_RECEIVE again after
    // the receive, because the send right rejoins the receive right under the same name. Send-once
    // rights do not gather like this and arrive under a different name.
    const Case cases[] = {
        {"move receive", MACH_MSG_TYPE_MOVE_RECEIVE, false, false, 0, MACH_MSG_TYPE_PORT_RECEIVE, false,
         MACH_PORT_TYPE_RECEIVE},
        {"move send", MACH_MSG_TYPE_MOVE_SEND, true, false, MACH_PORT_TYPE_RECEIVE, MACH_MSG_TYPE_PORT_SEND, true,
         MACH_PORT_TYPE_SEND_RECEIVE},
        {"copy send", MACH_MSG_TYPE_COPY_SEND, true, false, MACH_PORT_TYPE_SEND_RECEIVE, MACH_MSG_TYPE_PORT_SEND, true,
         MACH_PORT_TYPE_SEND_RECEIVE},
        {"make send", MACH_MSG_TYPE_MAKE_SEND, false, false, MACH_PORT_TYPE_RECEIVE, MACH_MSG_TYPE_PORT_SEND, true,
         MACH_PORT_TYPE_SEND_RECEIVE},
        {"make send-once", MACH_MSG_TYPE_MAKE_SEND_ONCE, false, false, MACH_PORT_TYPE_RECEIVE,
         MACH_MSG_TYPE_PORT_SEND_ONCE, false, MACH_PORT_TYPE_SEND_ONCE},
        {"move send-once", MACH_MSG_TYPE_MOVE_SEND_ONCE, false, true, 0, MACH_MSG_TYPE_PORT_SEND_ONCE, false,
         MACH_PORT_TYPE_SEND_ONCE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mach_port_t dest = newPort(true);
        mach_port_t local = newPort(c.senderHasSend);
        Buffer m;
        // A send-once right cannot be had by allocation, so one is made by sending it to `dest`
        // and receiving it. `local` then stands for the name it arrived under.
        if (c.viaSendOnce) {
            ASSERT_EQ(sendHeader(dest, MACH_MSG_TYPE_COPY_SEND, local, MACH_MSG_TYPE_MAKE_SEND_ONCE), KERN_SUCCESS);
            ASSERT_EQ(receive(dest, m), MACH_MSG_SUCCESS);
            local = m.header.msgh_remote_port;
            ASSERT_EQ(typeOf(local), MACH_PORT_TYPE_SEND_ONCE);
        }
        ASSERT_EQ(sendHeader(dest, MACH_MSG_TYPE_COPY_SEND, local, c.disposition, 7), KERN_SUCCESS);
        // Checked before the receive on purpose: the receive hands the right back to this same
        // task and could hide that the send had taken it.
        EXPECT_EQ(typeOf(local), c.localAfterSend);
        ASSERT_EQ(receive(dest, m), MACH_MSG_SUCCESS);
        EXPECT_EQ(MACH_MSGH_BITS_REMOTE(m.header.msgh_bits), c.receivedType);
        // The local half of the bits tells by what kind of right the message came in. The send
        // used COPY_SEND on `dest`, and that arrives as a plain send right.
        EXPECT_EQ(MACH_MSGH_BITS_LOCAL(m.header.msgh_bits), uint32_t{MACH_MSG_TYPE_PORT_SEND});
        EXPECT_EQ(m.header.msgh_local_port, dest);
        EXPECT_EQ(m.header.msgh_id, 7);
        EXPECT_EQ(m.header.msgh_remote_port == local, c.sameName);
        EXPECT_EQ(typeOf(m.header.msgh_remote_port), c.receivedNameType);
    }
}

TEST_F(Mach, RefusedSendsReturnTheRightErrorAndTakeNothing) {
    mach_port_t dest = newPort(true);
    mach_port_t other = newPort();
    // Mapping and at once unmapping a megabyte gives an address range that is well formed but no
    // longer belongs to this task, for the two cases with out-of-line memory the kernel cannot
    // read.
    void* unmapped = mmap(nullptr, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(unmapped, 1 << 20);
    struct Case {
        const char* name;
        std::function<mach_msg_return_t()> send;
        mach_msg_return_t expected;
    };
    // Builds a sender of a message with one descriptor. The destination goes as MOVE_SEND, so a
    // refusal that still took the right would show in the count checked after each case. The inner
    // lambda copies `fill`, `size` and `dest`, because it runs after this call has returned.
    auto complex = [&](std::function<void(Buffer&)> fill, uint32_t size) {
        return [=] {
            Buffer b{};
            b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
            b.header.msgh_remote_port = dest;
            b.body.msgh_descriptor_count = 1;
            // Runs last so that a case can override what was set above, for example a descriptor
            // count of 50 in place of 1.
            fill(b);
            return mach_msg(&b.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, size, 0, 0, 0, 0);
        };
    };
    auto ool = [&](void* address, uint32_t size, uint32_t copy) {
        return complex(
            [=](Buffer& b) {
                b.ool.address = address;
                b.ool.size = size;
                b.ool.copy = copy;
                b.ool.type = MACH_MSG_OOL_DESCRIPTOR;
            },
            sizeof(mach_msg_base_t) + sizeof(mach_msg_ool_descriptor_t));
    };
    // Sizes in the table follow the layout: 24 bytes of header, 4 of descriptor count and 12 for a
    // port descriptor make 40. A count of 50 would need 600 bytes of descriptors, far beyond 40,
    // and a complex message of 24 bytes has no room even for the count.
    const Case cases[] = {
        {"unknown destination", [&] { return sendHeader(0x7777703, MACH_MSG_TYPE_COPY_SEND); }, MACH_SEND_INVALID_DEST},
        {"null destination", [&] { return sendHeader(MACH_PORT_NULL, MACH_MSG_TYPE_COPY_SEND); },
         MACH_SEND_INVALID_DEST},
        {"destination without a send right", [&] { return sendHeader(other, MACH_MSG_TYPE_COPY_SEND); },
         MACH_SEND_INVALID_DEST},
        {"receive right as destination", [&] { return sendHeader(dest, MACH_MSG_TYPE_MOVE_RECEIVE); },
         MACH_SEND_INVALID_HEADER},
        {"no disposition", [&] { return sendHeader(dest, 0); }, MACH_SEND_INVALID_HEADER},
        {"reply without the right",
         [&] { return sendHeader(dest, MACH_MSG_TYPE_MOVE_SEND, other, MACH_MSG_TYPE_MOVE_SEND); },
         MACH_SEND_INVALID_REPLY},
        {"receive right sent to its own port",
         [&] { return sendHeader(dest, MACH_MSG_TYPE_MOVE_SEND, dest, MACH_MSG_TYPE_MOVE_RECEIVE); },
         MACH_SEND_INVALID_REPLY},
        {"a voucher (this kernel has none to give)",
         [&] {
             mach_msg_header_t h{};
             h.msgh_bits = MACH_MSGH_BITS_SET(MACH_MSG_TYPE_MOVE_SEND, 0, MACH_MSG_TYPE_COPY_SEND, 0);
             h.msgh_remote_port = dest;
             h.msgh_voucher_port = other;
             return mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0);
         },
         MACH_SEND_INVALID_VOUCHER},
        {"shorter than a header",
         [&] {
             mach_msg_header_t h{};
             return mach_msg(&h, MACH_SEND_MSG, 20, 0, 0, 0, 0);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"size not a multiple of four",
         [&] {
             // 26 bytes are enough for a header, so it is the remainder of 2 after dividing by
             // four that gets this message refused, and not its length as in the case before.
             Buffer b{};
             b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, 0);
             b.header.msgh_remote_port = dest;
             return mach_msg(&b.header, MACH_SEND_MSG, 26, 0, 0, 0, 0);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"descriptor count beyond the message", complex([](Buffer& b) { b.body.msgh_descriptor_count = 50; }, 40),
         MACH_SEND_MSG_TOO_SMALL},
        {"complex without a body", complex([](Buffer&) {}, 24), MACH_SEND_MSG_TOO_SMALL},
        {"port descriptor naming nothing",
         complex(
             [](Buffer& b) {
                 b.port.name = 0x5555503;
                 b.port.disposition = MACH_MSG_TYPE_COPY_SEND;
                 b.port.type = MACH_MSG_PORT_DESCRIPTOR;
             },
             40),
         MACH_SEND_INVALID_RIGHT},
        {"unknown descriptor type", complex([](Buffer& b) { b.port.type = 9; }, 40), MACH_SEND_INVALID_TYPE},
        {"unknown copy option", ool(nullptr, 16, 7), MACH_SEND_INVALID_TYPE},
        {"small region outside the sender's memory", ool(unmapped, 100, MACH_MSG_VIRTUAL_COPY),
         MACH_SEND_INVALID_MEMORY},
        {"large region outside the sender's memory", ool(unmapped, 1 << 20, MACH_MSG_VIRTUAL_COPY),
         MACH_SEND_INVALID_MEMORY},
        {"larger than the kernel takes inline",
         [&] {
             // Static storage keeps a megabyte off the stack and starts out zeroed, so apart from
             // the bits and the destination the header is empty.
             static std::vector<uint8_t> big(1 << 20);
             auto* h = reinterpret_cast<mach_msg_header_t*>(big.data());
             h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, 0);
             h->msgh_remote_port = dest;
             return mach_msg(h, MACH_SEND_MSG, 1 << 20, 0, 0, 0, 0);
         },
         MACH_SEND_TOO_LARGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same two ports serve every case, so the checks below also guard the next case: had
        // one refusal taken the send right on `dest`, the following ones would fail for the wrong
        // reason.
        EXPECT_EQ(c.send(), c.expected);
        // The move-send destination was not taken, the other port kept its receive right.
        EXPECT_EQ(refs(dest, MACH_PORT_RIGHT_SEND), 1u);
        EXPECT_EQ(typeOf(other), MACH_PORT_TYPE_RECEIVE);
        EXPECT_TRUE(queueEmpty(dest));
    }
}

// ---- messages ---------------------------------------------------------------------------

TEST_F(Mach, SendReceiveAndBothInOneCall) {
    mach_port_t p = newPort(true);
    Buffer m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    m.header.msgh_remote_port = p;
    m.header.msgh_size = 999;  // the kernel goes by the send size
    m.header.msgh_id = 42;
    std::memcpy(&m.body, "hello, kernel!!!", 16);
    // 40 is the 24-byte header plus the 16 bytes of text. The received header shows this size, and
    // the 999 written above is gone.
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG, 40, 0, 0, 0, 0), KERN_SUCCESS);
    Buffer r;
    // Asks for the trailer up to its audit token. The receive limit must leave room for it behind
    // the message, which is why the whole buffer is offered.
    ASSERT_EQ(receive(p, r, sizeof r, 2000, MACH_RCV_TRAILER_ELEMENTS(MACH_RCV_TRAILER_AUDIT)), MACH_MSG_SUCCESS);
    EXPECT_EQ(r.header.msgh_size, 40u);
    EXPECT_EQ(r.header.msgh_id, 42);
    // The message was sent without a reply right, and the receiver sees that as a null remote
    // port.
    EXPECT_EQ(r.header.msgh_remote_port, MACH_PORT_NULL);
    EXPECT_EQ(std::memcmp(&r.body, "hello, kernel!!!", 16), 0);
    mach_msg_audit_trailer_t trailer;
    std::memcpy(&trailer, reinterpret_cast<uint8_t*>(&r) + 40, sizeof trailer);
    EXPECT_EQ(trailer.msgh_trailer_type, 0u);
    EXPECT_EQ(trailer.msgh_trailer_size, sizeof(mach_msg_audit_trailer_t));
    // The sixth word of an audit token is the sender's process id. The kernel fills it in, so a
    // receiver can tell who sent a message without relying on its contents.
    EXPECT_EQ(trailer.msgh_audit.val[5], static_cast<unsigned>(getpid()));

    // Both: the message goes to the port, then the same call takes it off again.
    m.header.msgh_id = 43;
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG, 40, sizeof m, p, 0, 0), KERN_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 43);
    mach_msg_trailer_t plain;
    std::memcpy(&plain, reinterpret_cast<uint8_t*>(&m) + 40, sizeof plain);
    // Without trailer options in the receive the kernel adds just the smallest trailer, so its
    // size field holds that of mach_msg_trailer_t and not that of the audit form.
    EXPECT_EQ(plain.msgh_trailer_size, sizeof(mach_msg_trailer_t));

    EXPECT_EQ(receive(p, r, sizeof r, 30), MACH_RCV_TIMED_OUT);
    EXPECT_EQ(receive(0x6666603, r), MACH_RCV_INVALID_NAME);
    EXPECT_EQ(receive(bootstrap_port, r, sizeof r, 0), MACH_RCV_INVALID_NAME);  // a send right only
}

// The reply port receives the proof in both rounds. Its send-once right travels in the message,
// and whichever way that right ends without being used, the kernel has to send
// MACH_NOTIFY_SEND_ONCE in its place.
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
        // The limit of 64 is too small for the 200-byte message. The header is still filled in
        // with the real size, so a caller using MACH_RCV_LARGE knows how big a buffer to bring for
        // its second try.
        EXPECT_EQ(receive(p, r, 64, 2000, keep ? MACH_RCV_LARGE : 0), MACH_RCV_TOO_LARGE);
        EXPECT_EQ(r.header.msgh_size, 200u);
        if (keep) {
            ASSERT_EQ(receive(p, r, sizeof r), MACH_MSG_SUCCESS);
            EXPECT_EQ(r.header.msgh_size, 200u);
            // Giving up the received send-once right unused is what sets off the notification in
            // this round. In the other round the kernel destroyed the right together with the
            // message.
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
    // The queue is at its limit, and sendHeader's timeout of 0 turns the wait into an immediate
    // refusal. The send below does the same with a real wait of 20 ms.
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_TIMED_OUT);
    mach_msg_header_t h{};
    h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    h.msgh_remote_port = p;
    EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, 0, 20, 0), MACH_SEND_TIMED_OUT);
    // A send-once right gets past the queue limit. A reply is owed exactly once, and a server must
    // be able to deliver it without being held up by a client's full queue.
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_MAKE_SEND_ONCE, 0, 0, 100), KERN_SUCCESS);

    // A sender without a timeout waits, on its own thread, while this one receives.
    std::atomic<int> blocked{-1};
    std::thread sender([&] { blocked = sendHeader(p, MACH_MSG_TYPE_COPY_SEND, 0, 0, 200, 0); });
    // Held back: the kernel has its send waiting, unanswered.
    EXPECT_TRUE(mvtest::parkedInKernel(::getpid()));
    EXPECT_EQ(blocked.load(), -1);
    Buffer r;
    // Two more than the limit: the messages that filled the queue, the one sent by send-once
    // right, and the one the blocked thread gets in once there is room. The order is checked just
    // for the first group.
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
        // Counts the wrong bytes and checks once, since a check per byte would flood the output
        // when a 9 MiB region is bad. The helper fills byte i with i * 7 + 3 cut to eight bits, so
        // byte 100 must be 703 % 256 = 191.
        for (size_t i = 0; i < size; ++i) wrong += bytes[i] != static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(wrong, 0u);
        size_t tail = 0;
        // Walks from the end of the data to the next page boundary. With 4096-byte pages a size of
        // 100 checks bytes 100 to 4095, while a size of 4096 checks none. Leftovers here would be
        // another message's data.
        for (size_t i = size; i % vm_page_size; ++i) tail += bytes[i] != 0;
        EXPECT_EQ(tail, 0u);
        bytes[0] ^= 0xff;  // writable, and private to this task
        std::string mapping = mappingAt(bytes);
        ASSERT_FALSE(mapping.empty());
        EXPECT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(bytes), size), KERN_SUCCESS);
        // A region of more than the task keeps is unmapped (another thread may map
        // something new there); a smaller one's pages may be kept for the next region.
        if (size > (size_t{8} << 20)) {
            // Compares the whole maps line and does not ask for an empty one, because a new
            // mapping may already lie at that address. `mapping` was taken before the deallocate
            // for this reason.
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
    // Sends the first `size` bytes to this task's own port and receives them as a new region. The
    // caller owns the returned address and must give it back with vm_deallocate; nullptr means
    // that the send or the receive failed or the size was wrong.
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
    // The maps file has one line per mapping, so counting line ends counts the mappings of the
    // whole process.
    auto mappings = [] {
        std::ifstream maps("/proc/self/maps");
        return std::count(std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>(), '\n');
    };
    // Warms up with both page counts used in the loop, two pages and one, so that whatever the
    // task keeps for later regions already exists when `before` is taken.
    for (size_t size : {size_t{8192}, size_t{4096}})
        (void)vm_deallocate(self(), reinterpret_cast<vm_address_t>(roundTrip(size)), size);
    const auto before = mappings();
    for (int i = 0; i < 500; ++i) {
        // Alternating sizes make a kept region serve requests of different length: 100 bytes need
        // one page and 8192 need two.
        size_t size = i % 2 ? 8192 : 100;
        void* p = roundTrip(size);
        ASSERT_NE(p, nullptr) << i;
        ASSERT_EQ(static_cast<uint8_t*>(p)[size - 1], 0x5a);
        ASSERT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), size), KERN_SUCCESS);
    }
    // Other parts of the process may add a mapping or two, hence the slack of 4. Losing one
    // mapping per round could add up to 500.
    EXPECT_LE(mappings(), before + 4);

    void* p = roundTrip(8192);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(vm_deallocate(self(), reinterpret_cast<vm_address_t>(p), 8192), KERN_SUCCESS);
    auto at = reinterpret_cast<vm_address_t>(p);
    // VM_FLAGS_FIXED asks for this very address. It must be granted, because after the deallocate
    // the range counts as free for the task, even if its pages were being kept for a later region.
    EXPECT_EQ(vm_allocate(self(), &at, 8192, VM_FLAGS_FIXED), KERN_SUCCESS);
    EXPECT_EQ(at, reinterpret_cast<vm_address_t>(p));
    EXPECT_EQ(static_cast<uint8_t*>(p)[0], 0);  // a fresh allocation, not the kept bytes
    EXPECT_EQ(vm_deallocate(self(), at, 8192), KERN_SUCCESS);
    // Part of a region given back: the rest stays the task's until it gives that back too.
    p = roundTrip(8192);
    ASSERT_NE(p, nullptr);
    // Gives back the first of two pages. The second must stay mapped with its contents, so the
    // kernel side may not treat this as the return of the whole region; the last deallocate then
    // completes it.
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
    // The threads count their failures here and the main thread checks the total after joining
    // them, so a failure does not make a thread leave early and strand the others.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s)
        threads.emplace_back([&, s] {
            std::vector<uint8_t> bytes(kSize);
            for (int k = 0; k < kEach; ++k) {
                // The start value s * 31 + k * 7 is different for all 24 messages and at most 128,
                // so two regions mixed up would show from their first byte. Sender 2 with message
                // 3 starts at 62 + 21 = 83.
                for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(s * 31 + k * 7 + i);
                Buffer b{};
                b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
                b.header.msgh_remote_port = port;
                // Packs sender and message number into the id so that the receiver can work out
                // the pattern: 203 is sender 2, message 3. This needs `kEach` to stay below 100.
                b.header.msgh_id = s * 100 + k;
                b.body.msgh_descriptor_count = 1;
                b.ool.address = bytes.data();
                b.ool.size = kSize;
                b.ool.copy = MACH_MSG_VIRTUAL_COPY;
                b.ool.type = MACH_MSG_OOL_DESCRIPTOR;
                const auto size =
                    static_cast<mach_msg_size_t>(sizeof(mach_msg_base_t) + sizeof(mach_msg_ool_descriptor_t));
                // Sent without a timeout, so a sender waits when the queue is full. Once the call
                // returns, the buffer is free to be filled for the next message, since the region
                // in the message has to keep the bytes as they were sent.
                if (mach_msg(&b.header, MACH_SEND_MSG, size, 0, 0, 0, 0) != MACH_MSG_SUCCESS) ++bad;
            }
        });
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            // The two receivers take 12 messages each, which is exactly the 24 sent. With fewer
            // receives, messages would be left queued; with more, the last one would wait until
            // its timeout and count as bad. Keep the product of the two constants even.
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
                        // Stops at the first wrong byte, so `bad` goes up by one per damaged
                        // region and not by one per byte.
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
    // Taken before the port below exists, so both its receive right and its send reference have to
    // be given back before the final comparison.
    const sim::KernelStats before = stats();
    mach_port_t port = newPort(true);
    constexpr size_t kLarge = 5u << 20;  // more than the shared file's half: a file of its own
    std::vector<uint8_t> bytes(kLarge, 0x5a);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // Sixty ports are held at once before any is released. Eight threads and 50 rounds
                // make 24000 allocations, which compete with the large messages sent below.
                mach_port_t p[60];
                for (auto& n : p)
                    if (mach_port_allocate(self(), MACH_PORT_RIGHT_RECEIVE, &n) != KERN_SUCCESS) ++bad;
                for (auto n : p)
                    if (mach_port_mod_refs(self(), n, MACH_PORT_RIGHT_RECEIVE, -1) != KERN_SUCCESS) ++bad;
            }
        });
    // Each pass sends three messages, with ids 0 to 2, then 3 to 5, then 6 to 8. The middle one
    // carries the 5 MiB region and the outer ones are bare headers, so a plain message overtaking
    // the large one shows as a wrong id.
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
            // Just the middle message of the three has a region. It is mapped into this task by
            // the receive, so it has to be unmapped here.
            if (k == 1) {
                EXPECT_EQ(b.ool.size, kLarge);
                vm_deallocate(self(), reinterpret_cast<vm_address_t>(b.ool.address), b.ool.size);
            }
        }
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    mach_port_mod_refs(self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
    // Dropping the receive right turned the name into a dead name because of its send reference.
    // This call removes it, so that the count of names can match.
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
    // Starts as an error so that a thread that failed to store its result cannot pass for a
    // success. A plain variable will do, since it is read after the join.
    mach_msg_return_t got = MACH_RCV_INVALID_NAME;
    Buffer b;
    // A release that never reached the kernel would leave this receive to time out.
    std::thread waiter([&] { got = receive(notify, b); });
    // The receive waits in the kernel, which has nothing else to do; this thread
    // makes no call between the last answer and the release.
    ASSERT_TRUE(mvtest::parkedInKernel(::getpid()));
    // Sets off a chain: the port dies, its queued message is destroyed, and with it the send-once
    // right to `notify`. The kernel reports the lost right to `notify`, which ends the waiting
    // receive.
    ASSERT_EQ(mach_port_mod_refs(self(), doomed, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    waiter.join();
    ASSERT_EQ(got, MACH_MSG_SUCCESS);
    EXPECT_EQ(b.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
    mach_port_mod_refs(self(), notify, MACH_PORT_RIGHT_RECEIVE, -1);
}

// ---- death ---------------------------------------------------------------------------------

TEST_F(Mach, AKilledServiceWakesTheClientWaitingForItsReply) {
    // The request either still queued at the service, or taken and held there.
    for (const char* mode : {"ignore", "hold"}) {
        SCOPED_TRACE(mode);
        std::string name = std::string("test.killed.") + mode;
        pid_t pid = spawnHelper({"serve", name, mode, out(name)}, sim::Privilege::privileged);
        // Waits for the helper to report its registration, as a lookup before that would fail. The
        // value is the result code as text, so "0" is KERN_SUCCESS.
        ASSERT_EQ(results(out(name), "register")["register"], "0");
        mach_port_t service;
        ASSERT_EQ(bootstrap_look_up(bootstrap_port, name.c_str(), &service), KERN_SUCCESS);
        mach_port_t replyPort = newPort();
        // The kill comes once the request is where the mode puts it: still queued at
        // the service, or taken there and the service waiting for the next; and this
        // task waits for the reply.
        const uint32_t queued = stats().queuedMessages;
        std::thread killer([&] {
            // This `service` is the number of kernel calls the helper should be waiting in, and
            // hides the port of the same name. With "ignore" the helper waits in none and the
            // request adds one to the queue; with "hold" it has taken the request, so the queue is
            // back at its old length, and waits in one.
            const uint32_t service = std::string(mode) == "ignore" ? 0 : 1;
            const uint32_t queue = queued + (service ? 0 : 1);
            // The result is not looked at: if the state is not reached in time the helper is
            // killed anyway, so the main thread gets its answer and the test can end.
            mvtest::eventually([&] {
                return mvtest::parkedCallsOf(::getpid()) == 1 && mvtest::parkedCallsOf(pid) == service &&
                       stats().queuedMessages == queue;
            });
            ::kill(pid, SIGKILL);
        });
        Buffer m{};
        m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        m.header.msgh_remote_port = service;
        m.header.msgh_local_port = replyPort;
        m.header.msgh_id = 0x1111;
        // Without the notification this would wait for ever; the timeout only bounds a failing test.
        mach_msg_return_t r = mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG | MACH_RCV_TIMEOUT, 32, sizeof m,
                                       replyPort, mvtest::kFailingTestBound.count(), MACH_PORT_NULL);
        // Joined before the first ASSERT, because leaving the function with a thread that has not
        // been joined would end the whole test program.
        killer.join();
        ASSERT_EQ(r, MACH_MSG_SUCCESS);
        EXPECT_EQ(m.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
        EXPECT_EQ(m.header.msgh_size, sizeof(mach_msg_header_t));
        EXPECT_EQ(m.header.msgh_remote_port, MACH_PORT_NULL);
        EXPECT_EQ(m.header.msgh_local_port, replyPort);
        // The notification came in through the send-once right made for the reply, so the client
        // finds it where it was waiting for the answer and tells it apart by its id.
        EXPECT_EQ(MACH_MSGH_BITS_LOCAL(m.header.msgh_bits), uint32_t{MACH_MSG_TYPE_PORT_SEND_ONCE});
        // The service's port died with it: our send right is a dead name now.
        EXPECT_TRUE(mvtest::eventually([&] { return typeOf(service) == MACH_PORT_TYPE_DEAD_NAME; }));
        EXPECT_EQ(sendHeader(service, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_INVALID_DEST);
    }
}

TEST_F(Mach, ANameIsFreedWhenItsPortDiesAndCanBeRegisteredAgain) {
    pid_t first = spawnHelper({"serve", "test.restart", "reply", out("first")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("first"), "register")["register"], "0");
    mach_port_t own = newPort(true);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "test.restart", own), BOOTSTRAP_NAME_IN_USE);
    mach_port_t found;
    EXPECT_EQ(bootstrap_check_in(bootstrap_port, "test.restart", &found), BOOTSTRAP_SERVICE_ACTIVE);
    killAndWait(first);
    kern_return_t kr = KERN_SUCCESS;
    // The name is freed a little after the process is gone, so the lookup is repeated until it
    // fails. `kr` keeps the last result, and the check below makes sure it failed because the name
    // is unknown.
    mvtest::eventually(
        [&] { return (kr = bootstrap_look_up(bootstrap_port, "test.restart", &found)) != KERN_SUCCESS; });
    EXPECT_EQ(kr, BOOTSTRAP_UNKNOWN_SERVICE);

    spawnHelper({"serve", "test.restart", "reply", out("second")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("second"), "register")["register"], "0");
    ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.restart", &found), KERN_SUCCESS);
    // And it answers.
    mach_port_t replyPort = newPort();
    Buffer m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
    m.header.msgh_remote_port = found;
    m.header.msgh_local_port = replyPort;
    // The request carries the wanted size as its first four inline bytes, and the helper answers
    // with an out-of-line region of that many bytes.
    uint32_t asked = 64;
    std::memcpy(&m.body, &asked, 4);
    ASSERT_EQ(mach_msg(&m.header, MACH_SEND_MSG | MACH_RCV_MSG | MACH_RCV_TIMEOUT, 32, sizeof m, replyPort,
                       mvtest::kFailingTestBound.count(), 0),
              KERN_SUCCESS);
    EXPECT_EQ(m.ool.size, 64u);
    // Releases what the reply brought, including its out-of-line region.
    mach_msg_destroy(&m.header);
}

// Port names are numbers that count within one task. The helper gets this task's names as text on
// its command line and tries them in its own name space, where they must lead nowhere.
TEST_F(Mach, NamesMeanNothingInAnotherTask) {
    std::vector<std::string> args = {"guess", out("guess")};
    std::vector<mach_port_t> mine;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(newPort(true));
        args.push_back(std::to_string(mine.back()));
    }
    args.push_back(std::to_string(bootstrap_port));
    spawnHelper(args);
    auto r = results(out("guess"));
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(r["send" + std::to_string(i)], std::to_string(MACH_SEND_INVALID_DEST)) << i;
        EXPECT_EQ(r["refs" + std::to_string(i)], std::to_string(KERN_INVALID_NAME)) << i;
        // The helper's attempts to use the number must not have touched the right it stands for in
        // this task.
        EXPECT_EQ(typeOf(mine[i]), MACH_PORT_TYPE_SEND_RECEIVE);
    }
}

// ---- the sandbox ---------------------------------------------------------------------------

TEST_F(Mach, TheSandboxReachesOnlyWhatAPrivilegedTaskUnlocked) {
    mach_port_t open = newPort(true);
    ASSERT_EQ(rocketbootstrap_unlock("test.unlocked"), KERN_SUCCESS);
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.unlocked", open), KERN_SUCCESS);
    mach_port_t locked = newPort(true);
    ASSERT_EQ(bootstrap_register(bootstrap_port, "test.locked", locked), KERN_SUCCESS);

    const std::string no = std::to_string(BOOTSTRAP_NOT_PRIVILEGED);
    struct Case {
        sim::Privilege privilege;
        const char* probeName;
        // Holds just the keys that matter for the case. The comparison goes by these, so other
        // results in the helper's file are not checked.
        std::map<std::string, std::string> expected;
    };
    // An unlock opens a single way in. Even for the unlocked name, a sandboxed task's plain
    // bootstrap lookup is refused, and the one through rocketbootstrap gives it a send right. An
    // ordinary task may look up both names either way, yet may not unlock one.
    const Case cases[] = {
        {sim::Privilege::sandboxed,
         "test.locked",
         {{"register", no},
          {"check_in", no},
          {"unlock", no},
          {"look_up_locked", no},
          {"rocket_locked", no},
          {"look_up_unlocked", no},
          {"rocket_unlocked", "0"},
          {"rocket_unlocked_type", std::to_string(MACH_PORT_TYPE_SEND)}}},
        // A sandboxed task cannot take a name before its service does.
        {sim::Privilege::sandboxed, "test.free", {{"register", no}, {"check_in", no}}},
        {sim::Privilege::ordinary,
         "test.ordinary",
         {{"register", "0"},
          {"check_in", std::to_string(BOOTSTRAP_SERVICE_ACTIVE)},
          {"unlock", no},
          {"look_up_locked", "0"},
          {"rocket_locked", "0"},
          {"look_up_unlocked", "0"},
          {"rocket_unlocked", "0"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probeName);
        std::string file = out("probe" + std::to_string(n++));
        spawnHelper({"probe", c.probeName, "test.unlocked", file}, c.privilege);
        auto r = results(file);
        // A key that the helper did not write reads as empty text, which equals none of the
        // expected codes, so a helper that stopped early fails the test.
        for (auto& [key, value] : c.expected) EXPECT_EQ(r[key], value) << key;
    }
    mach_port_t found;
    // The sandboxed task's refused attempts must also have left no trace: the name is still
    // unknown to a task that is allowed to look it up.
    EXPECT_EQ(bootstrap_look_up(bootstrap_port, "test.free", &found), BOOTSTRAP_UNKNOWN_SERVICE);
}

TEST_F(Mach, AnUnlockEndsWithTheTaskThatMadeIt) {
    pid_t service = spawnHelper({"serve", "test.svc", "reply", out("svc")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("svc"), "register")["register"], "0");
    spawnHelper({"probe", "test.x", "test.svc", out("p1")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p1"))["rocket_unlocked"], "0");
    killAndWait(service);
    // An ordinary task takes the freed name; its unlock fails, so the sandbox cannot reach it.
    spawnHelper({"serve", "test.svc", "reply", out("svc2")}, sim::Privilege::ordinary);
    // The old service's name may still be taken when the first try runs, so the helper is started
    // again until it registers. Its result file is removed each time, because otherwise the old
    // refusal would be read again.
    for (int i = 0; i < 200 && results(out("svc2"), "register")["register"] != "0"; ++i) {
        std::filesystem::remove(out("svc2"));
        spawnHelper({"serve", "test.svc", "reply", out("svc2")}, sim::Privilege::ordinary);
    }
    spawnHelper({"probe", "test.x", "test.svc", out("p2")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p2"))["rocket_unlocked"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
}

TEST_F(Mach, NoOrdinaryTaskStandsInForAnUnlockedService) {
    // Taken before the unlock: the sandbox still cannot reach it.
    spawnHelper({"serve", "test.squat", "reply", out("squat")}, sim::Privilege::ordinary);
    // Confirms that the ordinary task really holds the name. The refusal at the end of this part
    // would prove nothing if there were no service to reach.
    ASSERT_EQ(results(out("squat"), "register")["register"], "0");
    ASSERT_EQ(rocketbootstrap_unlock("test.squat"), KERN_SUCCESS);
    spawnHelper({"probe", "test.x", "test.squat", out("p")}, sim::Privilege::sandboxed);
    EXPECT_EQ(results(out("p"))["rocket_unlocked"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
    // Unlocked first: an ordinary task cannot take it; a privileged one can.
    ASSERT_EQ(rocketbootstrap_unlock("test.reserved"), KERN_SUCCESS);
    spawnHelper({"serve", "test.reserved", "reply", out("reserved")}, sim::Privilege::ordinary);
    EXPECT_EQ(results(out("reserved"), "register")["register"], std::to_string(BOOTSTRAP_NOT_PRIVILEGED));
    mach_port_t own = newPort(true);
    EXPECT_EQ(bootstrap_register(bootstrap_port, "test.reserved", own), KERN_SUCCESS);
}

TEST_F(Mach, PrivilegeComesOnlyFromLaunchd) {
    // Connecting and asking for privilege is refused, even though this process is itself
    // privileged. The spawn below is the way to get a privileged task.
    EXPECT_FALSE(sim::attachToDevice(root.string(), sim::Privilege::privileged));
    auto spawned = sim::spawn({{MACH_HELPER, "probe", "a", "b", out("never")}, {}, sim::Privilege::privileged, ""});
    EXPECT_TRUE(spawned);  // the test task is privileged; an ordinary one could not
}

// ---- churn -----------------------------------------------------------------------------

TEST_F(Mach, ClientsKilledMidExchangeLeaveNothingBehind) {
    pid_t service = spawnHelper({"serve", "test.churn", "reply", out("churn")}, sim::Privilege::privileged);
    ASSERT_EQ(results(out("churn"), "register")["register"], "0");
    // The snapshot has to show the service at rest and waiting. Taken earlier, it could miss the
    // parked call, and the comparison at the end would fail without any leak.
    ASSERT_TRUE(mvtest::parkedInKernel(service));  // the service waits for requests
    sim::KernelStats before = stats();
    // The seed is fixed so that the delays are the same from run to run; the moment at which a
    // client is hit still varies with scheduling.
    std::mt19937 rng(12345);
    for (int i = 0; i < 1000; ++i) {
        pid_t pid = spawnHelper({"client", "test.churn"});
        // Killed at a moment of its exchange that varies from one client to the next.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        killAndWait(pid);
    }
    sim::KernelStats after = statsBackTo(before);
    // Each counter stands for something a dead client could leave: its task entry, ports, names,
    // queued messages and their bytes, files for large regions, and waiting calls. The service
    // stays alive, so the target is the old values and not zero.
    EXPECT_EQ(after.tasks, before.tasks);
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.queuedMessages, before.queuedMessages);
    EXPECT_EQ(after.memoryFiles, before.memoryFiles);
    EXPECT_EQ(after.parkedCalls, before.parkedCalls);
    EXPECT_EQ(after.queuedBytes, before.queuedBytes);
}

}  // namespace

namespace {

// ---- spawning and the end of tasks ------------------------------------------------------

// Turns a kernel of this process's own until `done` holds.
template <class F>
void runUntil(launchd::Kernel& k, F done) {
    // The kernel runs on the calling thread here, so tasks get answers and exits are reported just
    // while something turns it. The outcome of the wait is dropped, so callers must check the
    // condition themselves afterwards.
    mvtest::eventually([&] {
        k.runOnce(10);
        return done();
    });
}

TEST_F(Mach, SpawnedTasksAreListedWithTheirPrivilege) {
    pid_t pid = spawnHelper({"serve", "test.listed", "ignore", out("listed")});
    ASSERT_EQ(results(out("listed"), "register")["register"], "0");
    auto list = sim::tasks();
    ASSERT_TRUE(list) << list.error();
    std::map<pid_t, sim::TaskInfo> byPid;
    // The order of the list is not relied on, so tasks are looked up by process id.
    for (auto& t : *list) byPid[t.pid] = t;
    ASSERT_TRUE(byPid.count(pid));
    EXPECT_EQ(byPid[pid].label, "mach_helper");
    EXPECT_EQ(byPid[pid].privilege, sim::Privilege::ordinary);
    ASSERT_TRUE(byPid.count(getpid()));
    EXPECT_EQ(byPid[getpid()].privilege, sim::Privilege::privileged);
    killAndWait(pid);
    // The entry goes away some time after the process does, so the list is asked for again until
    // it is one shorter than before the kill.
    EXPECT_TRUE(mvtest::eventually([&] { return sim::tasks()->size() == list->size() - 1; }));
}

TEST(KernelSpawn, ATasksEndIsReportedWithItsStatus) {
    auto k = launchd::Kernel::create("");
    ASSERT_TRUE(k) << k.error();
    std::vector<launchd::TaskExit> ended;
    (*k)->onTaskExit([&](const launchd::TaskExit& e) { ended.push_back(e); });
    // The channel is named in the task's environment.
    auto a = (*k)->spawn(
        {{"/bin/sh", "-c", "test -n \"$MV_KERNEL_FD\" && exit 3"}, {}, launchd::Privilege::sandboxed, "exits"});
    ASSERT_TRUE(a) << a.error();
    // The shell kills itself, which gives an end by signal to set against the normal exit of the
    // first task.
    auto b = (*k)->spawn({{"/bin/sh", "-c", "kill -9 $$"}, {"EXTRA=1"}, launchd::Privilege::privileged, ""});
    ASSERT_TRUE(b) << b.error();
    // A program that cannot be started is an error of the spawn itself. It must not show up as a
    // task that ended, which the exact count of 2 below also checks.
    EXPECT_FALSE((*k)->spawn({{"/nonexistent/program"}, {}, launchd::Privilege::ordinary, ""}));
    runUntil(**k, [&] { return ended.size() >= 2; });
    ASSERT_EQ(ended.size(), 2u);
    for (auto& e : ended) {
        EXPECT_TRUE(e.reaped);
        // The two tasks may end in either order, so each report is matched by its process id
        // before its status is checked.
        if (e.pid == *a) {
            EXPECT_EQ(e.label, "exits");
            EXPECT_EQ(e.privilege, launchd::Privilege::sandboxed);
            EXPECT_TRUE(WIFEXITED(e.status));
            // The shell command reaches `exit 3` only if MV_KERNEL_FD is set and not empty.
            // Without it `test` fails and the shell ends with 1, so this status also proves that
            // the channel was announced.
            EXPECT_EQ(WEXITSTATUS(e.status), 3);
        } else {
            EXPECT_EQ(e.pid, *b);
            EXPECT_EQ(e.label, "sh");
            EXPECT_TRUE(WIFSIGNALED(e.status));
            EXPECT_EQ(WTERMSIG(e.status), SIGKILL);
        }
    }
    EXPECT_EQ((*k)->stats().tasks, 0u);
}

// A job's own service name (launchd's MachServices), reserved from the job's load
// to its unload: its task checks it in, even from the sandbox, and no other task
// registers or checks it in, whether the job is running or not, nor a task that a
// tool starts under the job's label.
TEST(KernelSpawn, AJobsServiceNameIsItsTasksAloneFromLoadToUnload) {
    auto k = launchd::Kernel::create("");
    ASSERT_TRUE(k) << k.error();
    std::vector<pid_t> ended;
    (*k)->onTaskExit([&](const launchd::TaskExit& e) { ended.push_back(e.pid); });
    // The process id in the name keeps test programs that run at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("mvjob-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto waitEnd = [&](pid_t pid) {
        // Process ids are collected as the reports come in and kept, so waiting for a task whose
        // end was already reported returns without trouble.
        runUntil(**k, [&] { return std::find(ended.begin(), ended.end(), pid) != ended.end(); });
    };
    // Runs the helper under a job label, turns the kernel until it has ended and then reads its
    // key=value lines. The wait also serves the helper's calls. Reading after the end means the
    // file is complete; if the spawn failed the map is empty and the checks on it fail.
    auto probe = [&](const std::string& name, const std::string& file, launchd::Privilege privilege,
                     const std::string& job) {
        auto pid = (*k)->spawn({{MACH_HELPER, "probe", name, "test.none", (dir / file).string()}, {}, privilege, job});
        EXPECT_TRUE(pid) << pid.error();
        if (pid) waitEnd(*pid);
        std::map<std::string, std::string> r;
        std::ifstream in(dir / file);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
        return r;
    };
    const std::string no = std::to_string(BOOTSTRAP_NOT_PRIVILEGED);
    (*k)->reserveServices("probe", {"test.job"});
    (*k)->reserveServices("holder", {"test.held"});
    // The job checks its name in from the sandbox; registering a right of its own is still refused.
    auto own = probe("test.job", "own", launchd::Privilege::sandboxed, "probe");
    EXPECT_EQ(own["register"], no);
    EXPECT_EQ(own["check_in"], "0");
    // Before its job ever ran, while it runs and after it ended, not even a privileged task takes it.
    auto before = probe("test.held", "before", launchd::Privilege::privileged, "other");
    EXPECT_EQ(before["register"], no);
    EXPECT_EQ(before["check_in"], no);
    // The job's task is a plain sleep that does not touch its service name, so it is the
    // reservation itself that has to keep others away while the job runs.
    auto holder = (*k)->spawn({{"/bin/sleep", "30"}, {}, launchd::Privilege::sandboxed, "holder"});
    ASSERT_TRUE(holder) << holder.error();
    auto during = probe("test.held", "during", launchd::Privilege::privileged, "other");
    EXPECT_EQ(during["register"], no);
    EXPECT_EQ(during["check_in"], no);
    // The returned list must hold this one process: the probes also ran as spawned tasks, but
    // under other labels, and they have ended.
    EXPECT_EQ((*k)->signalSpawned("holder", SIGKILL), std::vector<pid_t>{*holder});
    waitEnd(*holder);
    auto after = probe("test.held", "after", launchd::Privilege::privileged, "other");
    EXPECT_EQ(after["register"], no);
    EXPECT_EQ(after["check_in"], no);
    // Unloaded, the name is anybody's.
    (*k)->releaseServices("holder");
    auto freed = probe("test.held", "freed", launchd::Privilege::privileged, "other");
    // The same probe that was refused three times now succeeds, so it was the reservation that
    // stood in its way and not something about the task or the name.
    EXPECT_EQ(freed["register"], "0");
    std::error_code ec;
    // The form with an error code does not throw, so trouble with cleaning up cannot fail the
    // test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
