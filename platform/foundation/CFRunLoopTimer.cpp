// Run-loop timers: made, fired when due (a repeating one moves past now, so a late
// run does not fire it again and again), moved and invalidated.
#include "RunLoopObjects.h"

#include <cmath>

using namespace plat::runloop;

namespace plat::runloop {

// Due timers are collected under the lock and called without it, so a callout may add, move or
// invalidate timers. Strong references keep them alive meanwhile.
void fireTimers(CFRunLoopRef rl, const std::string& name) {
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    std::vector<objc::strong<__CFRunLoopTimer>> due;
    {
        std::lock_guard lock(rl->mu);
        for (auto& t : rl->mode(name).timers)
            if (t->valid && t->next <= now) due.push_back(t);
    }
    // Earliest date first, then the lower order; timers equal in both keep their order in the
    // mode.
    std::stable_sort(due.begin(), due.end(),
                     [](auto& a, auto& b) { return a->next != b->next ? a->next < b->next : a->order < b->order; });
    for (auto& t : due) {
        // A callout earlier in this batch may have invalidated this timer.
        if (!t->valid) continue;
        CFAbsoluteTime scheduled = t->next;
        if (t->callout) t->callout(t.get(), t->context.info);
        if (!t->valid) continue;
        if (t->interval > 0) {
            // If the callout set a new date itself, that date stands and nothing is computed.
            if (t->next == scheduled) {
                CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
                // Skips the missed periods but keeps the original rhythm: scheduled at 10 with
                // interval 2 and finished at 15, it gets floor(2.5) + 1 = 3 periods, so the next
                // date is 16. If the clock was set back to 7, the result is -1, and the lower
                // bound of 1 gives 12.
                double periods = std::floor((after - scheduled) / t->interval) + 1;
                t->next = scheduled + std::max(1.0, periods) * t->interval;
            }
        } else if (t->next == scheduled) {
            // A one-shot timer is finished after its callout, unless the callout gave it a new
            // date.
            CFRunLoopTimerInvalidate(t.get());
        }
    }
}

}  // namespace plat::runloop

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex order, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
    auto t = objc::make<__CFRunLoopTimer>();
    t->next = fireDate;
    // An interval of 0 marks a one-shot timer, and a negative one is treated alike. The timer does
    // not fire until it is added to a loop.
    t->interval = interval > 0 ? interval : 0;
    t->order = order;
    t->callout = callout;
    if (context) {
        t->context = *context;
        if (context->retain) t->context.info = const_cast<void*>(context->retain(context->info));
    }
    return t.release();
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    if (!timer || !timer->valid.exchange(false)) return;
    objc::strong<__CFRunLoopTimer> keep(timer);
    for (CFRunLoopRef rl : everyLoop()) {
        std::lock_guard lock(rl->mu);
        std::erase(rl->commonTimers, keep);
        for (auto& [name, m] : rl->modes) rl->removeFrom(m, timer);
    }
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) { return timer && timer->valid; }
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer) { return timer ? timer->next : 0; }
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer) { return timer ? timer->interval : 0; }

void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate) {
    if (!timer) return;
    timer->next = fireDate;
    // The main loop may be waiting for the old date, so it is woken to compute its wait again.
    CFRunLoopWakeUp(mainLoop());
}

// ---- Mach ports ------------------------------------------------------------------------------
