#include "Rights.h"

#include <plat/mach/Descriptors.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>

namespace plat::mach {

namespace {

// Beyond these the task stops noting: fewer entries and counts only mean more round trips.
constexpr size_t kMaxKnown = 4096;
constexpr uint32_t kMaxRefs = 1024;  // well under the kernel's own ceiling of references

}  // namespace

namespace {
// Never destroyed: threads may use it during static destruction.
std::atomic<Rights*> g_rights{nullptr};
}  // namespace

// The initialiser runs once per process. If afterFork has already stored an instance, the exchange
// fails and the new one is deleted; a child forked later skips the initialiser and loads what
// afterFork stored.
Rights& Rights::instance() {
    static bool made = [] {
        Rights* none = nullptr;
        auto* r = new Rights;
        if (!g_rights.compare_exchange_strong(none, r)) delete r;
        return true;
    }();
    (void)made;
    return *g_rights.load(std::memory_order_acquire);
}

// The child's copy may have been taken with its lock held by a thread it does not have.
void Rights::afterFork() { g_rights.store(new Rights, std::memory_order_release); }

void Rights::reset() {
    std::random_device rd;
    std::lock_guard lock(mu_);
    known_.clear();
    start_ = rd() & (kNameCount - 1);
    stride_ = (rd() & (kNameCount - 1)) | 1u;
    drawn_ = 0;
    run_ = 0;
    blocked_ = false;
    chosen_ = false;
}

uint64_t Rights::beforeAllocate() {
    std::lock_guard lock(mu_);
    return posted_;
}

// With 10 from beforeAllocate and posted_ now at 13, three allocations overtook this one, so run_
// restarts at 3 rather than 0. A failure leaves run_ alone and blocks allocateOwn until a later
// success.
void Rights::answeredAllocate(uint64_t before, bool succeeded) {
    std::lock_guard lock(mu_);
    // Allocations posted while this one was on its way count towards the next run.
    blocked_ = !succeeded;
    if (succeeded) run_ = static_cast<uint32_t>(std::min<uint64_t>(posted_ - before, kRun));
}

void Rights::addReceive(mach_port_name_t name) {
    if (!MACH_PORT_VALID(name)) return;
    std::lock_guard lock(mu_);
    if (known_.size() >= kMaxKnown && !known_.count(name)) return;
    known_[name].receive = true;
}

// Call with mu_ held. The sum saturates without overflowing: with 1000 noted and 100 added, 100 is
// at least 1024 - 1000, so the count becomes 1024. As sendRefs never exceeds kMaxRefs, the
// subtraction cannot wrap.
void Rights::addSendLocked(mach_port_name_t name, uint32_t count) {
    if (!MACH_PORT_VALID(name) || count == 0) return;
    if (known_.size() >= kMaxKnown && !known_.count(name)) return;
    Known& k = known_[name];
    k.sendRefs = count >= kMaxRefs - k.sendRefs ? kMaxRefs : k.sendRefs + count;
}

void Rights::addSend(mach_port_name_t name, uint32_t count) {
    std::lock_guard lock(mu_);
    addSendLocked(name, count);
}

void Rights::releasedSend(mach_port_name_t name, uint32_t count) {
    std::lock_guard lock(mu_);
    auto it = known_.find(name);
    if (it == known_.end()) return;
    // The kernel may have released references that were never noted here, so the count stops at
    // zero.
    it->second.sendRefs -= std::min(it->second.sendRefs, count);
    dropIfEmpty(it);
}

// Only the two move dispositions take something away; copying or making a right leaves the entry
// as it is.
void Rights::mayHaveMoved(mach_port_name_t name, mach_msg_type_name_t disposition) {
    std::lock_guard lock(mu_);
    auto it = known_.find(name);
    if (it == known_.end()) return;
    if (disposition == MACH_MSG_TYPE_MOVE_RECEIVE) it->second.receive = false;
    else if (disposition == MACH_MSG_TYPE_MOVE_SEND && it->second.sendRefs > 0) --it->second.sendRefs;
    dropIfEmpty(it);
}

void Rights::forget(mach_port_name_t name) {
    std::lock_guard lock(mu_);
    known_.erase(name);
}

// Call with mu_ held. Send-once rights fall through unnoted.
void Rights::noteRight(mach_port_name_t name, uint32_t receivedType) {
    if (receivedType == MACH_MSG_TYPE_PORT_RECEIVE) {
        if (MACH_PORT_VALID(name) && (known_.size() < kMaxKnown || known_.count(name))) known_[name].receive = true;
    } else if (receivedType == MACH_MSG_TYPE_PORT_SEND) {
        addSendLocked(name, 1);
    }
}

// The message is the task's own copy, whole and within `msgh_size`, as the kernel wrote it.
void Rights::noteReceived(const mach_msg_header_t* msg) {
    std::lock_guard lock(mu_);
    noteRight(msg->msgh_remote_port, MACH_MSGH_BITS_REMOTE(msg->msgh_bits));
    auto* m = reinterpret_cast<const uint8_t*>(msg);
    wire::forEachDescriptor(m, msg->msgh_size, [&](uint32_t, size_t at, uint8_t type) {
        if (type == MACH_MSG_PORT_DESCRIPTOR) {
            mach_msg_port_descriptor_t d;
            std::memcpy(&d, m + at, sizeof d);
            noteRight(d.name, d.disposition);
        }
        return true;
    });
}

void Rights::noteSending(const mach_msg_header_t* msg, mach_msg_size_t size) {
    uint32_t rdisp = MACH_MSGH_BITS_REMOTE(msg->msgh_bits), ldisp = MACH_MSGH_BITS_LOCAL(msg->msgh_bits);
    mayHaveMoved(msg->msgh_remote_port, rdisp);
    if (msg->msgh_local_port != MACH_PORT_NULL) mayHaveMoved(msg->msgh_local_port, ldisp);
    auto* m = reinterpret_cast<const uint8_t*>(msg);
    wire::forEachDescriptor(m, size, [&](uint32_t, size_t at, uint8_t type) {
        if (type == MACH_MSG_PORT_DESCRIPTOR) {
            mach_msg_port_descriptor_t d;
            std::memcpy(&d, m + at, sizeof d);
            mayHaveMoved(d.name, d.disposition);
        }
        return true;
    });
}

}  // namespace plat::mach
