// What the task knows for certain about its own names, so that a call whose
// outcome is already decided (dropping a receive right it holds, a send reference
// it holds) can go to the kernel as a one-way frame instead of a round trip. The
// kernel stays the authority: this only ever under-states what the task holds.
//
// A task's receive rights change only by its own calls; its send references only
// by its own calls too (a port's death turns them into dead-name references, one
// for one, which the same calls release with the same result). So every entry
// here is a lower bound that nothing outside the task can lower. Anything the
// task is not sure of (a send that may have moved a right, a count it did not
// see) is taken out or left out, and the call makes its round trip as before.
#pragma once

#include <mach/message.h>
#include <plat/mach/Wire.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace plat::mach {

class Rights {
public:
    static Rights& instance();
    static void afterFork();

    // Forgets everything: the task attached anew (or is about to).
    void reset();

    void addReceive(mach_port_name_t name);
    void addSend(mach_port_name_t name, uint32_t count = 1);
    // A right that may have left the name (a send's MOVE_RECEIVE or MOVE_SEND,
    // whether or not the send went through).
    void mayHaveMoved(mach_port_name_t name, mach_msg_type_name_t disposition);
    void forget(mach_port_name_t name);
    // A round trip released `count` send or dead-name references.
    void releasedSend(mach_port_name_t name, uint32_t count);

    // When the name surely holds a receive right (or a send or dead-name
    // reference), takes it and calls `post`, which writes the one-way frame, under
    // the lock: no other thread can count on the same right before the kernel has
    // the frame. False, without calling `post`, when the task is not sure.
    template <class Post>
    bool takeReceive(mach_port_name_t name, Post post) {
        std::lock_guard lock(mu_);
        auto it = known_.find(name);
        if (it == known_.end() || !it->second.receive) return false;
        it->second.receive = false;
        dropIfEmpty(it);
        post();
        return true;
    }
    template <class Post>
    bool takeSend(mach_port_name_t name, Post post) {
        std::lock_guard lock(mu_);
        auto it = known_.find(name);
        if (it == known_.end() || it->second.sendRefs == 0) return false;
        --it->second.sendRefs;
        dropIfEmpty(it);
        post();
        return true;
    }

    // A receive right under a name of the task's own, allocated one-way: picks the
    // name, calls `post(name)` to write the frame, and notes the right. 0, without
    // calling `post`, when the run since the last answered allocation is used up
    // (or that allocation found the space full): the caller asks the kernel.
    template <class Post>
    mach_port_name_t allocateOwn(Post post) {
        std::lock_guard lock(mu_);
        if (blocked_ || chosen_ || run_ >= kRun || drawn_ >= kNameCount || known_.size() >= kMaxKnownNames) return 0;
        mach_port_name_t name;
        do name = ((start_ + drawn_++ * stride_) & (kNameCount - 1)) << 8 | kOwnTag;
        while (name < 0x1000 && drawn_ < kNameCount);
        if (name < 0x1000 || !post(name)) return 0;
        ++run_;
        ++posted_;
        known_[name].receive = true;
        return name;
    }
    // The task names a right itself (mach_port_allocate_name): from now on it might
    // pick a name from the task's own range, so no more allocations go one-way.
    void namesChosen() {
        std::lock_guard lock(mu_);
        chosen_ = true;
    }
    // Around an answered allocation: what to pass to answeredAllocate.
    uint64_t beforeAllocate();
    void answeredAllocate(uint64_t before, bool succeeded);

    // The rights a received message put in the task's space (header and port descriptors).
    void noteReceived(const mach_msg_header_t* msg);
    // The rights a message about to be sent may take away.
    void noteSending(const mach_msg_header_t* msg, mach_msg_size_t size);

private:
    struct Known {
        bool receive = false;
        uint32_t sendRefs = 0;  // a lower bound of send plus dead-name references
    };
    void noteRight(mach_port_name_t name, uint32_t receivedType);
    void addSendLocked(mach_port_name_t name, uint32_t count);
    void dropIfEmpty(std::unordered_map<mach_port_name_t, Known>::iterator it) {
        if (!it->second.receive && it->second.sendRefs == 0) known_.erase(it);
    }

    static constexpr uint32_t kNameCount = 1u << 24;
    static constexpr uint32_t kOwnTag = wire::kTaskNamedTag;
    static constexpr uint32_t kRun = wire::kTaskNamedRun;
    static constexpr size_t kMaxKnownNames = 4096;

    std::mutex mu_;
    std::unordered_map<mach_port_name_t, Known> known_;
    // Own names: a walk through all 2^24 of them from a random start with a random
    // odd stride, so none comes twice in one attachment.
    uint32_t start_ = 0, stride_ = 1, drawn_ = 0;
    uint32_t run_ = 0;
    uint64_t posted_ = 0;
    bool blocked_ = false;
    bool chosen_ = false;
};

}  // namespace plat::mach
