// The kernel with real tasks: rights and their references, port sets, dispositions and refused sends.
#include "MachMessages.h"

namespace {

using Mach = KernelFixture;
using namespace machtest;

// ---- rights -------------------------------------------------------------------------

TEST_F(Mach, RightsCountTheirReferencesAndDieIntoDeadNames) {
    // Without an argument newPort gives a receive right alone; newPort(true), used further down,
    // adds one send right under the same name.
    mach_port_t p = newPort();
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_RECEIVE), 1u);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 0u);
    // Copying a send right needs one to copy, and p has only its receive right. MAKE_SEND works
    // from the receive right, so the next call goes through and the name holds both.
    EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_COPY_SEND), KERN_INVALID_RIGHT);
    EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_SEND_RECEIVE);
    // The last argument is a change, not a new total: 1 + 2 = 3 send references, and the
    // deallocate after it takes one, leaving 2.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, 2), KERN_SUCCESS);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 3u);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 2u);
    // Taking 3 from 2 would go below zero, so the call is refused whole and the count stays at 2.
    // The later change of -2 succeeds only because of that.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, -3), KERN_INVALID_VALUE);
    // A receive right has a single reference and cannot gain a second.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, 1), KERN_INVALID_VALUE);
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, -2), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);

    // Receive right gone, send rights left: the name becomes a dead name keeping their count.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, 0), KERN_INVALID_RIGHT);
    // The count went to zero above and took the send right with it, so the two references the dead
    // name will inherit are made afresh, one per call.
    mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
    mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_DEAD_NAME);
    EXPECT_EQ(refs(p, MACH_PORT_RIGHT_DEAD_NAME), 2u);
    // A failed copy-send uses up none of the dead name's references: both deallocates below still
    // succeed, and only after 2 - 2 = 0 is the name unknown.
    EXPECT_EQ(sendHeader(p, MACH_MSG_TYPE_COPY_SEND), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
    mach_port_type_t t;
    EXPECT_EQ(mach_port_type(self(), p, &t), KERN_INVALID_NAME);

    // A reply right whose port died: the failed reply takes the dead name with it.
    mach_port_t q = newPort(true), holder = newPort(true);
    Buffer m;
    // The send-once right travels as the reply port. On receipt the reply port stands in
    // msgh_remote_port, which is how this task comes to hold it under a name apart from q.
    ASSERT_EQ(sendHeader(holder, MACH_MSG_TYPE_COPY_SEND, q, MACH_MSG_TYPE_MAKE_SEND_ONCE), KERN_SUCCESS);
    ASSERT_EQ(receive(holder, m), MACH_MSG_SUCCESS);
    mach_port_t once = m.header.msgh_remote_port;
    EXPECT_EQ(mach_port_mod_refs(self(), q, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    EXPECT_EQ(typeOf(once), MACH_PORT_TYPE_DEAD_NAME);
    // Unlike the copy-send to p above, this send moves its right, so the dead name is used up
    // although the send fails.
    EXPECT_EQ(sendHeader(once, MACH_MSG_TYPE_MOVE_SEND_ONCE), MACH_SEND_INVALID_DEST);
    EXPECT_EQ(mach_port_type(self(), once, &t), KERN_INVALID_NAME);

    EXPECT_EQ(mach_port_deallocate(self(), 0x12345603), KERN_INVALID_NAME);
    EXPECT_STREQ(mach_error_string(MACH_SEND_INVALID_DEST), "(ipc/send) invalid destination port");
    // p is already gone here, so the answer also shows that the task argument is judged before the
    // name.
    EXPECT_EQ(mach_port_deallocate(0x4242, p), KERN_INVALID_TASK);
    mach_port_t dead;
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_DEAD_NAME, &dead), KERN_SUCCESS);
    EXPECT_EQ(typeOf(dead), MACH_PORT_TYPE_DEAD_NAME);
    // A send right exists only for a port that has a receive right to derive it from, so it cannot
    // be allocated by itself, while a dead name and a port set can.
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_SEND, &dead), KERN_INVALID_VALUE);

    mach_port_t set, member = newPort();
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_PORT_SET, &set), KERN_SUCCESS);
    EXPECT_EQ(typeOf(set), MACH_PORT_TYPE_PORT_SET);
    // Extracting comes before inserting on purpose: the port is still outside the set, and the
    // same call would succeed once it had joined.
    EXPECT_EQ(mach_port_extract_member(self(), member, set), KERN_NOT_IN_SET);
    EXPECT_EQ(mach_port_insert_member(self(), member, set), KERN_SUCCESS);
    EXPECT_EQ(mach_port_insert_member(self(), member, set), KERN_ALREADY_IN_SET);
    // The arguments are swapped: a port set has no receive right, so it cannot become a member.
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
    // adjacent_find sees only equal neighbours, so the names must be sorted for it to find a
    // duplicate. From here on ports[7] is the eighth lowest name, not the eighth one allocated.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    for (mach_port_t p : ports) ASSERT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE) << std::hex << p;
    EXPECT_EQ(stats().ports, before.ports + 200);
    // Each is a port: a message to it arrives.
    Buffer m;
    // These ports have no send rights. The destination right is made from the receive right for
    // this one message, so nothing is left over to upset the counts below.
    ASSERT_EQ(sendHeader(ports[7], MACH_MSG_TYPE_MAKE_SEND_ONCE, 0, 0, 9), KERN_SUCCESS);
    ASSERT_EQ(receive(ports[7], m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 9);
    for (mach_port_t p : ports) ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    // A separate pass, run once all 200 are released and with no allocation in between, so a name
    // that answers here is one whose release did not take effect.
    for (mach_port_t p : ports)
        ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_NAME);
    sim::KernelStats after = stats();
    // Ports and names are compared separately because a port can die while a name for it lives on
    // as a dead name; only the second figure would show that.
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);

    // A case must give back all the rights it makes, since the totals after the loop are compared
    // with those taken at the start of the test.
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a receive right moved away in a message is not dropped again; the one received is",
         [] {
             mach_port_t p = newPort(), holder = newPort(true);
             Buffer b{};
             // Without the complex bit the body and its descriptor would count as plain data and
             // no right would move.
             b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
             b.header.msgh_remote_port = holder;
             b.body.msgh_descriptor_count = 1;
             b.port.name = p;
             b.port.disposition = MACH_MSG_TYPE_MOVE_RECEIVE;
             b.port.type = MACH_MSG_PORT_DESCRIPTOR;
             ASSERT_EQ(mach_msg(&b.header, MACH_SEND_MSG, sizeof(mach_msg_base_t) + sizeof b.port, 0, 0, 0, 0),
                       MACH_MSG_SUCCESS);
             // The message has not been received yet: the move takes the name out of the sender's
             // space at the send, not at the receipt.
             EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_NAME);
             ASSERT_EQ(receive(holder, b), MACH_MSG_SUCCESS);
             // The receipt overwrote the same buffer, so this is the name given on arrival. It has
             // to be read from there, as p is no longer valid.
             mach_port_t got = b.port.name;
             EXPECT_EQ(typeOf(got), MACH_PORT_TYPE_RECEIVE);
             EXPECT_EQ(mach_port_mod_refs(self(), got, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
             EXPECT_EQ(typeOf(got), 0u);
             // The order matters. Dropping the receive right turns the remaining send right into a
             // dead name with one reference, which the deallocate then removes; without it the
             // final count of names would be one too high.
             mach_port_mod_refs(self(), holder, MACH_PORT_RIGHT_RECEIVE, -1);
             mach_port_deallocate(self(), holder);
         }},
        {"two looked-up references release twice, a third release is refused",
         [] {
             mach_port_t p = newPort(true), a, b;
             ASSERT_EQ(bootstrap_register(bootstrap_port, "test.refs", p), KERN_SUCCESS);
             // Gives up the task's own send reference, so the count starts from 0 and the two
             // look-ups alone account for the 2 expected below.
             mach_port_deallocate(self(), p);
             ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.refs", &a), KERN_SUCCESS);
             ASSERT_EQ(bootstrap_look_up(bootstrap_port, "test.refs", &b), KERN_SUCCESS);
             // Send rights to one port share a name within a task, and here they join the receive
             // right the task still holds.
             EXPECT_EQ(a, p);
             EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 2u);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             // The answer is an invalid right, not an invalid name, because the receive right
             // keeps the name alive. In the next case the port is dead and the same extra release
             // finds no name at all.
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_INVALID_RIGHT);
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_RECEIVE);
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"a send right whose port died releases as its dead name",
         [] {
             mach_port_t p = newPort(), s;
             Buffer b;
             // The port is sent a message with itself as the reply port: a send-once right carries
             // the message, and the send right made for the reply comes back on receipt.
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
             // The destination's right is to be moved, and the reply asks for a right p lacks. The
             // kernel must refuse the reply without having already taken p's only send reference.
             h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, MACH_MSG_TYPE_MOVE_SEND_ONCE);
             h.msgh_remote_port = p;
             h.msgh_local_port = p;  // no send-once right there: refused
             EXPECT_EQ(mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0), MACH_SEND_INVALID_REPLY);
             EXPECT_EQ(refs(p, MACH_PORT_RIGHT_SEND), 1u);
             // One release succeeds and the second is refused, which confirms that exactly one
             // reference survived the failed send.
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             EXPECT_EQ(mach_port_deallocate(self(), p), KERN_INVALID_RIGHT);
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed ASSERT inside a case returns from that lambda alone, so the remaining cases
        // still run; the skipped cleanup can then make the totals below fail as well.
        c.run();
    }
    after = stats();
    EXPECT_EQ(after.ports, before.ports);
    EXPECT_EQ(after.names, before.names);
}

TEST_F(Mach, PortSetsDeliverTheOldestMessageOfAnyMember) {
    mach_port_t set, a = newPort(true), b = newPort(true), c = newPort(true);
    ASSERT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_PORT_SET, &set), KERN_SUCCESS);
    ASSERT_EQ(sendHeader(b, MACH_MSG_TYPE_COPY_SEND, 0, 0, 1), KERN_SUCCESS);  // queued before it joins
    // a joins before b although b's message is older. Getting 1 before 2 therefore shows that the
    // age of the message decides, not the order of joining.
    mach_port_insert_member(self(), a, set);
    mach_port_insert_member(self(), b, set);
    ASSERT_EQ(sendHeader(a, MACH_MSG_TYPE_COPY_SEND, 0, 0, 2), KERN_SUCCESS);
    ASSERT_EQ(sendHeader(c, MACH_MSG_TYPE_COPY_SEND, 0, 0, 3), KERN_SUCCESS);  // not a member
    Buffer m;
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 1);
    // The message was received through the set, yet its local port names the member it was sent
    // to; that is how a receiver tells the members apart.
    EXPECT_EQ(m.header.msgh_local_port, b);
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 2);
    EXPECT_EQ(m.header.msgh_local_port, a);
    // With a wait of 0 this only polls. Message 3 is still queued at c, which is outside the set,
    // so nothing is found.
    EXPECT_EQ(receive(set, m, sizeof m, 0), MACH_RCV_TIMED_OUT);
    // move_member into the set brings c's queued message within reach.
    EXPECT_EQ(mach_port_move_member(self(), c, set), KERN_SUCCESS);
    ASSERT_EQ(receive(set, m), MACH_MSG_SUCCESS);
    EXPECT_EQ(m.header.msgh_id, 3);
    // Moving to the null port takes c out of its set without putting it in another, as the refused
    // extract after it confirms.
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
        // True for send rights, which gather under the port's existing name. A send-once right
        // gets a name of its own, and a moved receive right arrives under a new one because its
        // old name went at the send.
        bool sameName;            // the receiver's name is the local name (one space here)
        // Covers all the name holds after receipt. For "move send" the name goes from send-receive
        // to receive at the send, and back to send-receive when the right returns to it.
        uint32_t receivedNameType;
    };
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
        if (c.viaSendOnce) {
            // A send-once right is obtained by sending it to ourselves: made from local's receive
            // right as the reply port, it comes back as the remote port. local then stands for
            // that new name instead of the port's.
            ASSERT_EQ(sendHeader(dest, MACH_MSG_TYPE_COPY_SEND, local, MACH_MSG_TYPE_MAKE_SEND_ONCE), KERN_SUCCESS);
            ASSERT_EQ(receive(dest, m), MACH_MSG_SUCCESS);
            local = m.header.msgh_remote_port;
            ASSERT_EQ(typeOf(local), MACH_PORT_TYPE_SEND_ONCE);
        }
        ASSERT_EQ(sendHeader(dest, MACH_MSG_TYPE_COPY_SEND, local, c.disposition, 7), KERN_SUCCESS);
        // Has to be checked before the receive, because sender and receiver are the same task and
        // the arriving right may land on this very name again.
        EXPECT_EQ(typeOf(local), c.localAfterSend);
        ASSERT_EQ(receive(dest, m), MACH_MSG_SUCCESS);
        // The receiver is told which right it got, not how it came about: move, copy and make send
        // all arrive as PORT_SEND. Remote and local also swap sides, so the sender's reply port is
        // found in the remote part.
        EXPECT_EQ(MACH_MSGH_BITS_REMOTE(m.header.msgh_bits), c.receivedType);
        EXPECT_EQ(MACH_MSGH_BITS_LOCAL(m.header.msgh_bits), uint32_t{MACH_MSG_TYPE_PORT_SEND});
        EXPECT_EQ(m.header.msgh_local_port, dest);
        EXPECT_EQ(m.header.msgh_id, 7);
        EXPECT_EQ(m.header.msgh_remote_port == local, c.sameName);
        EXPECT_EQ(typeOf(m.header.msgh_remote_port), c.receivedNameType);
    }
}

// The cases share two ports: dest with a receive and a send right, other with a receive right
// alone. A refused send has to leave both as they were, or the cases after it would start from a
// different state.
TEST_F(Mach, RefusedSendsReturnTheRightErrorAndTakeNothing) {
    mach_port_t dest = newPort(true);
    mach_port_t other = newPort();
    // Mapping a region and releasing it yields 1 MiB of addresses with nothing behind them. Only
    // the address is used, never the memory.
    void* unmapped = mmap(nullptr, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    munmap(unmapped, 1 << 20);
    struct Case {
        const char* name;
        std::function<mach_msg_return_t()> send;
        mach_msg_return_t expected;
    };
    // Builds a send with one descriptor and a moved destination right. The inner lambda captures
    // by value because it runs long after this call has returned, and fill comes last so that a
    // case can override the defaults, such as the descriptor count.
    auto complex = [&](std::function<void(Buffer&)> fill, uint32_t size) {
        return [=] {
            Buffer b{};
            b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
            b.header.msgh_remote_port = dest;
            b.body.msgh_descriptor_count = 1;
            fill(b);
            return mach_msg(&b.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, size, 0, 0, 0, 0);
        };
    };
    // The size covers the base and exactly one out-of-line descriptor, so the message itself is
    // well formed and a refusal comes from the address or the copy option.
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
    // Sizes are exact: header 24, body 4 and port descriptor 12 bytes make 40. Fifty descriptors
    // of even 12 bytes would need 600, and a complex message of 24 bytes has no room for its body.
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
             // The third argument is the voucher's disposition. The destination is valid and there
             // is no reply port, so only the voucher can cause the refusal.
             h.msgh_bits = MACH_MSGH_BITS_SET(MACH_MSG_TYPE_MOVE_SEND, 0, MACH_MSG_TYPE_COPY_SEND, 0);
             h.msgh_remote_port = dest;
             h.msgh_voucher_port = other;
             return mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0);
         },
         MACH_SEND_INVALID_VOUCHER},
        {"shorter than a header",
         [&] {
             mach_msg_header_t h{};
             // 20 bytes is less than the 24-byte header. The header also names no destination, so
             // the expected error shows that the size is judged first.
             return mach_msg(&h, MACH_SEND_MSG, 20, 0, 0, 0, 0);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"size not a multiple of four",
         [&] {
             Buffer b{};
             b.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND, 0);
             b.header.msgh_remote_port = dest;
             // 26 bytes is long enough for the header, so it is the odd 2 bytes that are refused,
             // with the same error as a message that is too short.
             return mach_msg(&b.header, MACH_SEND_MSG, 26, 0, 0, 0, 0);
         },
         MACH_SEND_MSG_TOO_SMALL},
        {"descriptor count beyond the message", complex([](Buffer& b) { b.body.msgh_descriptor_count = 50; }, 40),
         MACH_SEND_MSG_TOO_SMALL},
        {"complex without a body", complex([](Buffer&) {}, 24), MACH_SEND_MSG_TOO_SMALL},
        {"port descriptor naming nothing",
         complex(
             [](Buffer& b) {
                 // The header is in order and only the descriptor names an unknown port, so the
                 // error is about a right carried in the message and not about the destination.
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
             // Being static inside the lambda, the buffer is allocated when this last case runs,
             // after the cases that need the unmapped range have finished.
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
        EXPECT_EQ(c.send(), c.expected);
        // The move-send destination was not taken, the other port kept its receive right.
        EXPECT_EQ(refs(dest, MACH_PORT_RIGHT_SEND), 1u);
        EXPECT_EQ(typeOf(other), MACH_PORT_TYPE_RECEIVE);
        // Catches a send that reports an error but has queued its message all the same, which the
        // return code and the reference counts need not reveal.
        EXPECT_TRUE(queueEmpty(dest));
    }
}

}  // namespace
