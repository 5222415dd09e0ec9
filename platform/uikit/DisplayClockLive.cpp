// The display clock in real time: a repeating run-loop timer at the refresh rate,
// in the common modes, so frames interleave with Mach requests and timers on the
// one main thread. It runs only while a display link is scheduled.
#include <CoreFoundation/CFRunLoop.h>
#include <plat/ui/DisplayClock.h>

#include <time.h>

namespace plat::ui {

namespace {

double monotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

void DisplayClock::runLive(void* runLoop) {
    if (runLoop_ || !runLoop) return;
    runLoop_ = runLoop;
    liveStart_ = monotonicSeconds() - now_;
    updateLiveTimer();
}

void DisplayClock::liveTick() {
    now_ = monotonicSeconds() - liveStart_;
    ticks_ = static_cast<uint64_t>(now_ * hz_);
    fire();
}

void DisplayClock::updateLiveTimer() {
    bool want = runLoop_ && !links_.empty();
    if (want && !timer_) {
        CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
        double interval = 1.0 / hz_;
        auto* t = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + interval, interval, 0, 0,
            [](CFRunLoopTimerRef, void* info) { static_cast<DisplayClock*>(info)->liveTick(); }, &context);
        CFRunLoopAddTimer(static_cast<CFRunLoopRef>(runLoop_), t, kCFRunLoopCommonModes);
        timer_ = t;
    } else if (!want && timer_) {
        auto* t = static_cast<CFRunLoopTimerRef>(timer_);
        timer_ = nullptr;
        CFRunLoopTimerInvalidate(t);
        CFRelease(t);
    }
}

}  // namespace plat::ui
