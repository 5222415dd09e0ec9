// What a caller written for iOS relies on, case by case, as XNU does it: dead names
// in messages, out-of-line port arrays, the sizes a message may have, the port calls
// on NULL and DEAD, notifications, attributes and the calls that make or take rights.
#include "KernelFixture.h"

#include <mach/notify.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using Semantics = KernelFixture;
using namespace machtest;

// A dead name with one reference: a send right whose port died.
mach_port_t deadName() {
    // The `true` asks for a send right beside the receive right. Without it nothing would be left
    // under the name once the receive right goes.
    mach_port_t p = newPort(true);
    // Giving up the receive right kills the port, and the send right left under the same name
    // turns into a dead name. EXPECT stands here because ASSERT cannot be used in a function that
    // returns a value. Callers own the one reference and must release it or spend it in a message.
    EXPECT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
    return p;
}

// A message of a header, a body and up to 128 descriptors, with room for a trailer.
struct Message {
    // The kernel reads descriptors packed by their own sizes, while the union gives each slot the
    // size of its largest member. On a 64-bit target a port descriptor takes 12 bytes and the
    // out-of-line kinds 16, so d[1] is in the right place only after an out-of-line descriptor in
    // d[0].
    mach_msg_header_t header;
    mach_msg_body_t body;
    union Descriptor {
        mach_msg_port_descriptor_t port;
        mach_msg_ool_ports_descriptor_t ports;
        mach_msg_ool_descriptor_t ool;
    } d[128];
    // A receive writes a trailer behind the message, so the buffer must be larger than what was
    // sent.
    uint8_t trailer[128];
};

// Sends with a copied send right and a timeout of 0, so a full queue answers MACH_SEND_TIMED_OUT
// at once instead of blocking the test. The bits are ORed in, which keeps a MACH_MSGH_BITS_COMPLEX
// set beforehand and lets the same message be sent again. Sending it again with another `ldisp`
// would mix the two dispositions.
mach_msg_return_t sendTo(mach_port_t dest, Message& m, uint32_t size, uint32_t local = 0, uint32_t ldisp = 0) {
    m.header.msgh_bits |= MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, ldisp);
    m.header.msgh_remote_port = dest;
    m.header.msgh_local_port = local;
    return mach_msg(&m.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, size, 0, 0, 0, 0);
}

// Waits for a bounded time, so a message that never comes fails the case with MACH_RCV_TIMED_OUT
// rather than hanging the run. `size` is the room in the buffer, trailer included. The untyped
// pointer lets notification structs and plain byte buffers be filled too.
mach_msg_return_t receiveOn(mach_port_t p, void* into, uint32_t size) {
    return mach_msg(static_cast<mach_msg_header_t*>(into), MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, size, p,
                    mvtest::kFailingTestBound.count(), 0);
}

// 28 bytes of header and body plus 12 for the descriptor: 40 bytes sent, not the whole of Message.
constexpr uint32_t kOneDescriptor = sizeof(mach_msg_base_t) + sizeof(mach_msg_port_descriptor_t);

// Runs the cases in order against one kernel, with `holder` as their common mailbox. A case must
// receive what it sends there and release the rights it makes, because the totals are compared
// after the last one. A failed ASSERT leaves just its own lambda, so the later cases still run but
// may then find a leftover message in `holder`.
TEST_F(Semantics, CallersWrittenForIOSGetWhatXNUGives) {
    // Made before the counts are taken, so this port is part of the baseline and no case has to
    // give it back.
    mach_port_t holder = newPort(true);
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a dead name as a copy-send port descriptor arrives as MACH_PORT_DEAD, and stays",
         [&] {
             mach_port_t dead = deadName();
             Message m{};
             m.header.msgh_bits = MACH_MSGH_BITS_COMPLEX;
             m.body.msgh_descriptor_count = 1;
             m.d[0].port = {dead, 0, 0, MACH_MSG_TYPE_COPY_SEND, MACH_MSG_PORT_DESCRIPTOR};
             // The send must succeed: a dead name in a descriptor is carried as a dead right, not
             // refused as an invalid one.
             ASSERT_EQ(sendTo(holder, m, kOneDescriptor), MACH_MSG_SUCCESS);
             Message r{};
             ASSERT_EQ(receiveOn(holder, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.d[0].port.name, MACH_PORT_DEAD);
             // The receiver sees the kind of right it now holds, not how the sender produced it:
             // COPY_SEND arrives as PORT_SEND.
             EXPECT_EQ(r.d[0].port.disposition, uint32_t{MACH_MSG_TYPE_PORT_SEND});
             // Copying takes nothing from the sender, so the one reference is still there and has
             // to be released by hand.
             EXPECT_EQ(refs(dead, MACH_PORT_RIGHT_DEAD_NAME), 1u);
             mach_port_deallocate(self(), dead);
         }},
        {"a dead name moved as the reply port arrives as MACH_PORT_DEAD, its reference spent",
         [&] {
             mach_port_t dead = deadName();
             Message m{};
             // The reply port travels in the local field. On receipt the kernel swaps the two
             // header ports, so the checks below look for it in the remote field.
             ASSERT_EQ(sendTo(holder, m, sizeof(mach_msg_header_t), dead, MACH_MSG_TYPE_MOVE_SEND), MACH_MSG_SUCCESS);
             Message r{};
             ASSERT_EQ(receiveOn(holder, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.header.msgh_remote_port, MACH_PORT_DEAD);
             EXPECT_EQ(MACH_MSGH_BITS_REMOTE(r.header.msgh_bits), uint32_t{MACH_MSG_TYPE_PORT_SEND});
             // The move used up the single reference and the name is gone, which is why this case
             // has nothing to deallocate.
             EXPECT_EQ(typeOf(dead), 0u);
         }},
        {"an out-of-line ports array arrives as names of the receiver's, in memory of its own",
         [&] {
             mach_port_t a = newPort(true), moved[2] = {newPort(), newPort()};
             // Null and dead entries sit beside a live name to show that they keep their places in
             // the array instead of being dropped or failing the send.
             mach_port_t names[3] = {a, MACH_PORT_NULL, MACH_PORT_DEAD};
             Message m{};
             m.header.msgh_bits = MACH_MSGH_BITS_COMPLEX;
             m.body.msgh_descriptor_count = 2;
             // The arrays live on this stack, so the deallocate flag must be false: true would ask
             // the kernel to unmap the sender's memory.
             m.d[0].ports = {
                 names, false, MACH_MSG_VIRTUAL_COPY, MACH_MSG_TYPE_COPY_SEND, MACH_MSG_OOL_PORTS_DESCRIPTOR, 3};
             m.d[1].ports = {
                 moved, false, MACH_MSG_VIRTUAL_COPY, MACH_MSG_TYPE_MOVE_RECEIVE, MACH_MSG_OOL_PORTS_DESCRIPTOR, 2};
             const uint32_t size = sizeof(mach_msg_base_t) + 2 * sizeof(mach_msg_ool_ports_descriptor_t);
             ASSERT_EQ(sendTo(holder, m, size), MACH_MSG_SUCCESS);
             // Moved receive rights leave the sender when the message is sent, before anyone
             // receives it.
             EXPECT_EQ(typeOf(moved[0]), 0u);
             Message r{};
             ASSERT_EQ(receiveOn(holder, &r, sizeof r), MACH_MSG_SUCCESS);
             ASSERT_EQ(r.body.msgh_descriptor_count, 2u);
             ASSERT_EQ(r.d[0].ports.count, 3u);
             auto* got = static_cast<mach_port_t*>(r.d[0].ports.address);
             ASSERT_NE(got, nullptr);
             // Sender and receiver are the same task, and a task holds its send rights to one port
             // under one name. The right therefore arrives as `a` again and adds a reference, 1 +
             // 1 = 2, as checked below.
             EXPECT_EQ(got[0], a);
             EXPECT_EQ(got[1], MACH_PORT_NULL);
             EXPECT_EQ(got[2], MACH_PORT_DEAD);
             EXPECT_EQ(refs(a, MACH_PORT_RIGHT_SEND), 2u);
             auto* received = static_cast<mach_port_t*>(r.d[1].ports.address);
             ASSERT_NE(received, nullptr);
             EXPECT_EQ(r.d[1].ports.disposition, uint32_t{MACH_MSG_TYPE_PORT_RECEIVE});
             for (int i = 0; i < 2; ++i) EXPECT_EQ(typeOf(received[i]), MACH_PORT_TYPE_RECEIVE);
             // Destroying the message gives back every right in it and its arrays.
             mach_port_t kept = received[0];
             mach_msg_destroy(&r.header);
             EXPECT_EQ(refs(a, MACH_PORT_RIGHT_SEND), 1u);
             EXPECT_EQ(typeOf(kept), 0u);
             // The order matters: dropping the receive right turns the remaining send reference
             // into a dead name, which the deallocate then removes.
             mach_port_mod_refs(self(), a, MACH_PORT_RIGHT_RECEIVE, -1);
             mach_port_deallocate(self(), a);
         }},
        {"an inline message of 100 KiB arrives whole; 130 KiB is refused",
         [&] {
             // The message itself is 102400 bytes; the 64 spare bytes are never sent.
             std::vector<uint8_t> big(100 * 1024 + 64, 0);
             auto* h = reinterpret_cast<mach_msg_header_t*>(big.data());
             // 13 is odd, so the pattern runs through all 256 byte values before it repeats, and a
             // piece that arrives out of place by less than that shows up. The first byte filled
             // is at 24: 24 * 13 = 312, stored as 56.
             for (size_t i = sizeof *h; i < 100 * 1024; ++i) big[i] = static_cast<uint8_t>(i * 13);
             h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
             h->msgh_remote_port = holder;
             ASSERT_EQ(mach_msg(h, MACH_SEND_MSG, 100 * 1024, 0, 0, 0, 0), MACH_MSG_SUCCESS);
             std::vector<uint8_t> in(big.size() + 128);
             ASSERT_EQ(receiveOn(holder, in.data(), static_cast<uint32_t>(in.size())), MACH_MSG_SUCCESS);
             // The header is left out of the comparison because the kernel rewrites its ports and
             // sizes on the way.
             EXPECT_EQ(std::memcmp(in.data() + sizeof *h, big.data() + sizeof *h, 100 * 1024 - sizeof *h), 0);
             std::vector<uint8_t> larger(130 * 1024);
             h = reinterpret_cast<mach_msg_header_t*>(larger.data());
             h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
             h->msgh_remote_port = holder;
             // A refused message is not queued, so there is nothing to receive afterwards.
             EXPECT_EQ(mach_msg(h, MACH_SEND_MSG, 130 * 1024, 0, 0, 0, 0), MACH_SEND_TOO_LARGE);
         }},
        {"a hundred port descriptors in one message all arrive",
         [&] {
             mach_port_t a = newPort(true);
             // A layout of its own, since port descriptors must follow one another without the
             // gaps that the union in Message would leave.
             struct {
                 mach_msg_base_t base;
                 mach_msg_port_descriptor_t ports[100];
             } m{};
             m.base.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
             m.base.header.msgh_remote_port = holder;
             m.base.body.msgh_descriptor_count = 100;
             for (auto& d : m.ports) d = {a, 0, 0, MACH_MSG_TYPE_COPY_SEND, MACH_MSG_PORT_DESCRIPTOR};
             // 28 + 100 * 12 = 1228 bytes. The receive buffer adds 128 for the trailer.
             const uint32_t size = sizeof m;
             ASSERT_EQ(mach_msg(&m.base.header, MACH_SEND_MSG, size, 0, 0, 0, 0), MACH_MSG_SUCCESS);
             std::vector<uint8_t> in(size + 128);
             ASSERT_EQ(receiveOn(holder, in.data(), static_cast<uint32_t>(in.size())), MACH_MSG_SUCCESS);
             // The reference the port began with plus one for each of the 100 descriptors
             // received.
             EXPECT_EQ(refs(a, MACH_PORT_RIGHT_SEND), 101u);
             // Takes all 101 send references in one step, so that dropping the receive right next
             // leaves no dead name behind.
             mach_port_mod_refs(self(), a, MACH_PORT_RIGHT_SEND, -101);
             mach_port_mod_refs(self(), a, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"the voucher port is ignored when the voucher bits are 0",
         [&] {
             Message m{};
             // A value that names no port here. sendTo sets just the remote and local bits, so the
             // voucher bits stay 0 and the field must not be looked up.
             m.header.msgh_voucher_port = 0x12345678;
             ASSERT_EQ(sendTo(holder, m, sizeof(mach_msg_header_t)), MACH_MSG_SUCCESS);
             Message r{};
             ASSERT_EQ(receiveOn(holder, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.header.msgh_voucher_port, MACH_PORT_NULL);
         }},
        {"the port calls on MACH_PORT_NULL and MACH_PORT_DEAD answer as XNU does",
         [&] {
             // Both are reserved values, not entries in the task's name space. Releasing a send or
             // send-once reference on them succeeds and changes nothing, while a receive right can
             // never be held under them, so taking one away is an invalid value.
             for (mach_port_t name : {MACH_PORT_NULL, MACH_PORT_DEAD}) {
                 EXPECT_EQ(mach_port_deallocate(self(), name), KERN_SUCCESS);
                 EXPECT_EQ(mach_port_mod_refs(self(), name, MACH_PORT_RIGHT_SEND, -1), KERN_SUCCESS);
                 EXPECT_EQ(mach_port_mod_refs(self(), name, MACH_PORT_RIGHT_SEND_ONCE, -1), KERN_SUCCESS);
                 EXPECT_EQ(mach_port_mod_refs(self(), name, MACH_PORT_RIGHT_RECEIVE, -1), KERN_INVALID_VALUE);
                 mach_port_urefs_t r = 0;
                 EXPECT_EQ(mach_port_get_refs(self(), name, MACH_PORT_RIGHT_SEND, &r), KERN_SUCCESS);
                 // They count as holding one send reference, even straight after the calls above
                 // that took one away.
                 EXPECT_EQ(r, 1u);
                 EXPECT_EQ(mach_port_get_refs(self(), name, MACH_PORT_RIGHT_RECEIVE, &r), KERN_SUCCESS);
                 EXPECT_EQ(r, 0u);
             }
         }},
        {"mach_port_destroy lets every right of the name go, and a waiting reply hears of it",
         [&] {
             mach_port_t p = newPort(true), reply = newPort();
             // Raises the send references from 1 to 3, so that the destroy has more to remove than
             // a single deallocate would.
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_SEND, 2);
             Message m{};
             // The message stays in the queue of `p` and carries a send-once right to `reply`,
             // which nobody will have used when `p` goes.
             ASSERT_EQ(sendTo(p, m, sizeof(mach_msg_header_t), reply, MACH_MSG_TYPE_MAKE_SEND_ONCE), MACH_MSG_SUCCESS);
             EXPECT_EQ(mach_port_destroy(self(), p), KERN_SUCCESS);
             EXPECT_EQ(typeOf(p), 0u);
             EXPECT_EQ(mach_port_destroy(self(), p), KERN_INVALID_NAME);
             Message r{};
             // Destroying the port destroys its queued message. The unused send-once right in it
             // may not vanish silently, so the kernel sends this notification to `reply`.
             ASSERT_EQ(receiveOn(reply, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.header.msgh_id, MACH_NOTIFY_SEND_ONCE);
             mach_port_mod_refs(self(), reply, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"a dead-name request is answered with XNU's message when the port dies",
         [&] {
             // `previous` starts non-zero so that the check for MACH_PORT_NULL proves the call
             // wrote it.
             mach_port_t p = newPort(true), notify = newPort(), previous = 1;
             ASSERT_EQ(mach_port_request_notification(self(), p, MACH_NOTIFY_DEAD_NAME, 0, notify,
                                                      MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous),
                       KERN_SUCCESS);
             EXPECT_EQ(previous, MACH_PORT_NULL);
             ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
             mach_dead_name_notification_t n{};
             ASSERT_EQ(receiveOn(notify, &n, sizeof n), MACH_MSG_SUCCESS);
             EXPECT_EQ(n.not_header.msgh_id, MACH_NOTIFY_DEAD_NAME);
             // msgh_size counts the message without its trailer, although the struct has room for
             // both.
             EXPECT_EQ(n.not_header.msgh_size, sizeof n - sizeof n.trailer);
             EXPECT_EQ(n.not_port, p);
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_DEAD_NAME);
             mach_port_deallocate(self(), p);
             mach_port_mod_refs(self(), notify, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"a no-senders request is answered when the last send right goes",
         [&] {
             mach_port_t p = newPort(true), notify = newPort(), previous = 1;
             ASSERT_EQ(mach_port_request_notification(self(), p, MACH_NOTIFY_NO_SENDERS, 0, notify,
                                                      MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous),
                       KERN_SUCCESS);
             Message r{};
             // While the send right lives there must be no notification. The timeout of 0 only
             // looks at the queue; receiveOn would wait out its whole bound here.
             EXPECT_EQ(mach_msg(&r.header, MACH_RCV_MSG | MACH_RCV_TIMEOUT, 0, sizeof r, notify, 0, 0),
                       MACH_RCV_TIMED_OUT);
             ASSERT_EQ(mach_port_deallocate(self(), p), KERN_SUCCESS);
             mach_no_senders_notification_t n{};
             ASSERT_EQ(receiveOn(notify, &n, sizeof n), MACH_MSG_SUCCESS);
             EXPECT_EQ(n.not_header.msgh_id, MACH_NOTIFY_NO_SENDERS);
             // The count is the port's make-send count: one send right was ever made, by
             // newPort(true).
             EXPECT_EQ(n.not_count, 1u);
             mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1);
             mach_port_mod_refs(self(), notify, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"a port-destroyed request hands the receive right back, queue and all",
         [&] {
             mach_port_t p = newPort(true), notify = newPort(), previous = 1;
             Message m{};
             m.header.msgh_id = 4242;
             // Queued before the receive right is given up, to show below that the queue travels
             // with the port.
             ASSERT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_MSG_SUCCESS);
             ASSERT_EQ(mach_port_request_notification(self(), p, MACH_NOTIFY_PORT_DESTROYED, 0, notify,
                                                      MACH_MSG_TYPE_MAKE_SEND_ONCE, &previous),
                       KERN_SUCCESS);
             // With the send right gone the port comes back as a plain receive right, which the
             // exact comparison of its type needs.
             mach_port_deallocate(self(), p);
             // With the request in place this does not kill the port: the receive right moves into
             // a message to `notify`.
             ASSERT_EQ(mach_port_mod_refs(self(), p, MACH_PORT_RIGHT_RECEIVE, -1), KERN_SUCCESS);
             mach_port_destroyed_notification_t n{};
             ASSERT_EQ(receiveOn(notify, &n, sizeof n), MACH_MSG_SUCCESS);
             EXPECT_EQ(n.not_header.msgh_id, MACH_NOTIFY_PORT_DESTROYED);
             EXPECT_TRUE(n.not_header.msgh_bits & MACH_MSGH_BITS_COMPLEX);
             EXPECT_EQ(n.not_port.disposition, uint32_t{MACH_MSG_TYPE_PORT_RECEIVE});
             // The right must be used under the name the message gives, which need not be `p`.
             mach_port_t back = n.not_port.name;
             EXPECT_EQ(typeOf(back), MACH_PORT_TYPE_RECEIVE);
             Message r{};
             ASSERT_EQ(receiveOn(back, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.header.msgh_id, 4242);
             // The request was spent by its one answer, so this time the port really ends.
             mach_port_mod_refs(self(), back, MACH_PORT_RIGHT_RECEIVE, -1);
             mach_port_mod_refs(self(), notify, MACH_PORT_RIGHT_RECEIVE, -1);
         }},
        {"the queue limit is read and set as an attribute, and holds",
         [&] {
             mach_port_t p = newPort(true);
             mach_port_limits_t limits{};
             // The count goes in as the room available and comes back as the amount filled in, so
             // it is set anew before the status is read below.
             mach_msg_type_number_t count = MACH_PORT_LIMITS_INFO_COUNT;
             ASSERT_EQ(mach_port_get_attributes(self(), p, MACH_PORT_LIMITS_INFO,
                                                reinterpret_cast<mach_port_info_t>(&limits), &count),
                       KERN_SUCCESS);
             EXPECT_EQ(limits.mpl_qlimit, uint32_t{MACH_PORT_QLIMIT_DEFAULT});
             limits.mpl_qlimit = 2;
             ASSERT_EQ(mach_port_set_attributes(self(), p, MACH_PORT_LIMITS_INFO,
                                                reinterpret_cast<mach_port_info_t>(&limits), count),
                       KERN_SUCCESS);
             Message m{};
             EXPECT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_MSG_SUCCESS);
             EXPECT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_MSG_SUCCESS);
             // The limit is 2 and nothing has been received, so the third send finds the queue
             // full.
             EXPECT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_SEND_TIMED_OUT);
             mach_port_status_t status{};
             count = MACH_PORT_RECEIVE_STATUS_COUNT;
             ASSERT_EQ(mach_port_get_attributes(self(), p, MACH_PORT_RECEIVE_STATUS,
                                                reinterpret_cast<mach_port_info_t>(&status), &count),
                       KERN_SUCCESS);
             EXPECT_EQ(status.mps_qlimit, 2u);
             EXPECT_EQ(status.mps_msgcount, 2u);
             // One past the largest limit allowed, to test the edge of the range.
             limits.mpl_qlimit = MACH_PORT_QLIMIT_MAX + 1;
             EXPECT_EQ(
                 mach_port_set_attributes(self(), p, MACH_PORT_LIMITS_INFO, reinterpret_cast<mach_port_info_t>(&limits),
                                          MACH_PORT_LIMITS_INFO_COUNT),
                 KERN_INVALID_VALUE);
             // Takes both rights and the two messages still queued.
             mach_port_destroy(self(), p);
         }},
        {"mach_port_allocate_name takes the name asked for, once",
         [&] {
             const mach_port_t name = 0x51000b;
             EXPECT_EQ(mach_port_allocate_name(self(), MACH_PORT_RIGHT_RECEIVE, name), KERN_SUCCESS);
             EXPECT_EQ(typeOf(name), MACH_PORT_TYPE_RECEIVE);
             // The name is in use by the port just made, so it cannot be given out again.
             EXPECT_EQ(mach_port_allocate_name(self(), MACH_PORT_RIGHT_RECEIVE, name), KERN_NAME_EXISTS);
             EXPECT_EQ(mach_port_allocate_name(self(), MACH_PORT_RIGHT_RECEIVE, MACH_PORT_DEAD), KERN_INVALID_VALUE);
             mach_port_destroy(self(), name);
         }},
        {"mach_port_extract_right makes or takes a right as a message would",
         [&] {
             mach_port_t p = newPort();
             mach_port_t once = MACH_PORT_NULL;
             mach_msg_type_name_t type = 0;
             // A send-once right gets a name of its own, apart from the receive right's.
             ASSERT_EQ(mach_port_extract_right(self(), p, MACH_MSG_TYPE_MAKE_SEND_ONCE, &once, &type), KERN_SUCCESS);
             EXPECT_EQ(type, uint32_t{MACH_MSG_TYPE_PORT_SEND_ONCE});
             EXPECT_EQ(typeOf(once), MACH_PORT_TYPE_SEND_ONCE);
             mach_msg_header_t h{};
             // Moving the right into the destination spends it, so `once` needs no release.
             h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0);
             h.msgh_remote_port = once;
             h.msgh_id = 77;
             ASSERT_EQ(mach_msg(&h, MACH_SEND_MSG, sizeof h, 0, 0, 0, 0), MACH_MSG_SUCCESS);
             Message r{};
             ASSERT_EQ(receiveOn(p, &r, sizeof r), MACH_MSG_SUCCESS);
             EXPECT_EQ(r.header.msgh_id, 77);
             mach_port_t send = MACH_PORT_NULL;
             ASSERT_EQ(mach_port_extract_right(self(), p, MACH_MSG_TYPE_MAKE_SEND, &send, &type), KERN_SUCCESS);
             // Unlike the send-once right, a send right joins the receive right under the name the
             // task already has for the port.
             EXPECT_EQ(send, p);
             EXPECT_EQ(type, uint32_t{MACH_MSG_TYPE_PORT_SEND});
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_SEND_RECEIVE);
             mach_port_destroy(self(), p);
         }},
        {"mach_port_construct makes a port with its send right and queue limit; destruct ends it",
         [&] {
             mach_port_options_t options{};
             // The flags say which parts of the options count; without MPO_QLIMIT the limit set
             // below would be ignored.
             options.flags = MPO_INSERT_SEND_RIGHT | MPO_QLIMIT;
             options.mpl.mpl_qlimit = 1;
             mach_port_t p = MACH_PORT_NULL;
             ASSERT_EQ(mach_port_construct(self(), &options, 0, &p), KERN_SUCCESS);
             EXPECT_EQ(typeOf(p), MACH_PORT_TYPE_SEND_RECEIVE);
             Message m{};
             EXPECT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_MSG_SUCCESS);
             EXPECT_EQ(sendTo(p, m, sizeof(mach_msg_header_t)), MACH_SEND_TIMED_OUT);
             // The -1 drops the one send reference together with the receive right. With 0 it
             // would stay behind as a dead name. The last argument is the guard, and this port has
             // none.
             EXPECT_EQ(mach_port_destruct(self(), p, -1, 0), KERN_SUCCESS);
             EXPECT_EQ(typeOf(p), 0u);
         }},
    };
    // Taken after `holder` exists and before the first case runs.
    const sim::KernelStats before = stats();
    for (const auto& c : cases) {
        // Puts the name of the case into any failure reported from inside its lambda.
        SCOPED_TRACE(c.name);
        c.run();
    }
    // What the cases made, they gave back.
    EXPECT_EQ(statsBackTo(before), before);
}

}  // namespace
