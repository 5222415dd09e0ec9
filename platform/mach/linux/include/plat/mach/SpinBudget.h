// How long a waiter on a channel (the kernel for its tasks' frames, a task for its
// kernel's answers) keeps looking before it sleeps.
//
// A sleep is dear: the wake-up that ends it costs the waker a signal to the
// sleeper's processor, and the sleeper the time that processor takes to come back
// (on a virtual machine whose idle processors halt, some 15-20 us of CPU between
// them and as much again in delay, which every other party of an exchange then
// waits through). Looking for about that long costs no more, and an exchange whose
// every party looks while the others work needs no wake-up at all. A waiter whose
// waits are long would only burn the time, though: so it looks only while its
// recent waits were short. A wait of up to twice kMaxNs (one a look would nearly
// have caught) restores the full look; after a few longer ones in a row each
// further one halves it, down to none. A device at rest, whose waits are long,
// stops looking after a handful of them.
//
// While it looks, a waiter yields its processor to anyone else ready to run: on a
// machine of one or two processors the party it waits for may need that one.
#pragma once

#include <sched.h>
#include <time.h>

#include <cstdint>

namespace plat::mach::wire {

class SpinBudget {
public:
    static constexpr uint64_t kMaxNs = 25000;

    // How long the next wait may look before it sleeps.
    uint64_t ns() const { return ns_; }

    // A wait that lasted `waitedNs` in all has ended.
    void ended(uint64_t waitedNs) {
        if (waitedNs <= 2 * kMaxNs) {
            ns_ = kMaxNs;
            longs_ = 0;
        } else if (++longs_ > kLongsKept) {
            ns_ = ns_ / 2 < kMinNs ? 0 : ns_ / 2;
        }
    }

    static uint64_t nowNs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    }

    // One look found nothing: let whoever else is ready run first.
    static void pause() { sched_yield(); }

private:
    static constexpr uint64_t kMinNs = 500;
    static constexpr uint32_t kLongsKept = 3;
    uint64_t ns_ = kMaxNs;
    uint32_t longs_ = 0;
};

}  // namespace plat::mach::wire
