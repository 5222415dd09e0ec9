// Display links and the display's clock that fires them.
#include <QuartzCore/CADisplayLink.h>
#include <plat/ui/DisplayClock.h>

#include <algorithm>
#include <cmath>

#include "UIKitInternals.h"

// The new link is idle until addToRunLoop. Its duration is one frame at the current rate, 1/60 s
// at 60 Hz, and is refreshed at each firing.
objc::strong<CADisplayLink> CADisplayLink::displayLinkWithTarget(id target, SEL selector) {
    auto l = objc::make<CADisplayLink>();
    l->target_ = objc::strong<NSObject>(static_cast<NSObject*>(target));
    l->selector_ = selector;
    l->duration_ = 1.0 / plat::ui::DisplayClock::main().refreshRate();
    return l;
}

void CADisplayLink::addToRunLoop() {
    objc::assertMainThread();
    // A second add is ignored, so the clock holds the link once and a single invalidate removes
    // it.
    if (scheduled_) return;
    scheduled_ = true;
    plat::ui::DisplayClock::main().schedule(this);
}

void CADisplayLink::invalidate() {
    objc::assertMainThread();
    if (!scheduled_) return;
    scheduled_ = false;
    // unschedule autoreleases the clock's reference instead of dropping it at once, so this object
    // still exists when target_ is cleared below.
    plat::ui::DisplayClock::main().unschedule(this);
    target_ = nullptr;  // the link retains its target until invalidated, as on the device
}

// Both times are stored before the message is sent, so the callback reads the values of the
// current tick.
void UIKitInternals::fire(CADisplayLink* link, double now, double duration) {
    link->duration_ = duration;
    link->timestamp_ = now;
    objc::send<void>(link->target_.get(), link->selector_, static_cast<id>(link));
}

MV_OBJC_IMPLEMENT(CADisplayLink, NSObject, [](Class) {})

namespace plat::ui {

DisplayClock& DisplayClock::main() {
    static auto* clock = new DisplayClock;
    return *clock;
}

// Writing the test as !(hz > 0) turns away NaN along with zero and negative rates.
void DisplayClock::setRefreshRate(double hz) {
    if (!(hz > 0) || hz > 1000) return;
    hz_ = hz;
    // Recounts the ticks so that time runs on: at 2 s, 120 ticks at 60 Hz become 60 at 30 Hz, and
    // the next tick gives 61/30 s.
    ticks_ = static_cast<uint64_t>(std::llround(now_ * hz_));
    if (timer_) {
        // A new rate takes a new timer.
        void* loop = runLoop_;
        runLoop_ = nullptr;
        updateLiveTimer();
        runLoop_ = loop;
        updateLiveTimer();
    }
}

void DisplayClock::schedule(CADisplayLink* link) {
    // links_ holds plain pointers, so this retain is what keeps a scheduled link alive; unschedule
    // balances it.
    objc_retain(link);
    links_.push_back(link);
    updateLiveTimer();
}

void DisplayClock::unschedule(CADisplayLink* link) {
    auto it = std::find(links_.begin(), links_.end(), link);
    if (it == links_.end()) return;
    links_.erase(it);
    objc_autorelease(link);  // it may be unscheduling itself from inside its own tick
    updateLiveTimer();
}

void DisplayClock::tick() {
    objc::assertMainThread();
    ++ticks_;
    // Time is derived from the count, not summed up, so rounding errors do not pile up: 90 ticks
    // at 60 Hz are 1.5 s.
    now_ = static_cast<double>(ticks_) / hz_;
    fire();
}

void DisplayClock::fire() {
    void* pool = objc_autoreleasePoolPush();
    // Callbacks may schedule or unschedule links, which would upset a loop over links_ itself. The
    // copy also holds references, and a link added during this tick waits for the next one.
    std::vector<objc::strong<CADisplayLink>> firing(links_.begin(), links_.end());
    for (auto& link : firing)
        if (UIKitInternals::isLive(link.get())) UIKitInternals::fire(link.get(), now_, 1.0 / hz_);
    objc_autoreleasePoolPop(pool);
}

void DisplayClock::advance(double seconds) {
    if (!(seconds > 0) || isLive()) return;
    // Rounds to whole ticks: from 0 at 60 Hz, 0.1 s fires 6 ticks, while 0.005 s rounds to none
    // and leaves the time unchanged.
    uint64_t target = static_cast<uint64_t>(std::llround((now_ + seconds) * hz_));
    while (ticks_ < target) tick();
}

}  // namespace plat::ui

namespace {
struct RegisterDisplayLink {
    RegisterDisplayLink() { (void)CADisplayLink::class_(); }
} registerDisplayLink;
}  // namespace
