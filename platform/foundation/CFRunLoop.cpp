// Run loops and their modes: the main thread's and each thread's loop, sources and
// timers added to modes (the common ones too), and a run, which waits in one
// mach_msg on its mode's port set (its sources' ports and its own wake-up port) with
// the time to the next timer as the timeout; without a kernel it waits on a condition.
#include "RunLoopObjects.h"

#include <objc/runtime.h>

#include <time.h>
#include <unistd.h>

#include <cmath>

using namespace plat::runloop;

MV_OBJC_IMPLEMENT(__CFMachPort, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoopSource, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoopTimer, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoop, NSObject, [](Class) {})

const CFRunLoopMode kCFRunLoopDefaultMode = NSString::string(kDefault).release();
const CFRunLoopMode kCFRunLoopCommonModes = NSString::string(kCommon).release();

// CF references go straight to the Objective-C reference count, which works because the port,
// source, timer and loop types are implemented above as NSObject classes.
CFTypeRef CFRetain(CFTypeRef cf) {
    objc_retain(static_cast<id>(const_cast<void*>(cf)));
    return cf;
}

void CFRelease(CFTypeRef cf) { objc_release(static_cast<id>(const_cast<void*>(cf))); }

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // CFAbsoluteTime counts from the start of 2001 in UTC, the Unix clock from 1970: a tv_sec of
    // 978307200 gives 0. This is the wall clock, so it can jump when the system time is set.
    return static_cast<double>(ts.tv_sec) - 978307200.0 + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- run loops ----------------------------------------------------------------------------

namespace {

using objc::isMainThread;

// A thread's loop lives as long as the process: callouts may hold on to it.
std::mutex g_loopsMu;
// Guarded by g_loopsMu and created with the first loop of a secondary thread. The main loop is not
// in it; everyLoop puts that one in front.
std::vector<CFRunLoopRef>* g_loops = nullptr;

}  // namespace

namespace plat::runloop {

CFRunLoopRef mainLoop() {
    static CFRunLoopRef loop = objc::make<__CFRunLoop>().release();
    return loop;
}

// Returns a copy, so callers can lock each loop's mu in turn without holding g_loopsMu meanwhile.
std::vector<CFRunLoopRef> everyLoop() {
    std::vector<CFRunLoopRef> loops{mainLoop()};
    std::lock_guard lock(g_loopsMu);
    if (g_loops) loops.insert(loops.end(), g_loops->begin(), g_loops->end());
    return loops;
}

}  // namespace plat::runloop

CFRunLoopRef CFRunLoopGetMain() { return mainLoop(); }

CFRunLoopRef CFRunLoopGetCurrent() {
    if (isMainThread()) return mainLoop();
    // The initializer runs once per thread, at its first call here, and registers the loop so that
    // invalidation from another thread can reach it.
    thread_local CFRunLoopRef loop = [] {
        CFRunLoopRef l = objc::make<__CFRunLoop>().release();
        std::lock_guard lock(g_loopsMu);
        if (!g_loops) g_loops = new std::vector<CFRunLoopRef>;
        g_loops->push_back(l);
        return l;
    }();
    return loop;
}

void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode) {
    if (!rl || !mode) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    // A mode that is already common has its common sources and timers, so only a newly inserted
    // name goes on to receive them.
    if (name == kCommon || !rl->commonModes.insert(name).second) return;
    Mode& m = rl->mode(name);
    for (auto& s : rl->commonSources) rl->addTo(m, s.get());
    for (auto& t : rl->commonTimers) rl->addTo(m, t.get());
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (!rl || !source || !source->valid) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    // A common source is remembered in commonSources as well as added to today's common modes;
    // CFRunLoopAddCommonMode reads that list to fill modes that become common later.
    if (name == kCommon) {
        if (std::find(rl->commonSources.begin(), rl->commonSources.end(), source) == rl->commonSources.end())
            rl->commonSources.emplace_back(source);
        for (auto& m : rl->commonModes) rl->addTo(rl->mode(m), source);
    } else {
        rl->addTo(rl->mode(name), source);
    }
    rl->wake();
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (!rl || !source) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    // Removal under the common name also forgets the source for future common modes. Removal from
    // one named mode leaves commonSources as it is.
    if (name == kCommon) {
        std::erase(rl->commonSources, objc::strong<__CFRunLoopSource>(source));
        for (auto& m : rl->commonModes) rl->removeFrom(rl->mode(m), source);
    } else if (auto it = rl->modes.find(name); it != rl->modes.end()) {
        rl->removeFrom(it->second, source);
    }
}

Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (!rl || !source) return false;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    if (name == kCommon)
        return std::find(rl->commonSources.begin(), rl->commonSources.end(), source) != rl->commonSources.end();
    auto it = rl->modes.find(name);
    if (it == rl->modes.end()) return false;
    auto& v = it->second.sources;
    return std::find(v.begin(), v.end(), source) != v.end();
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
    if (!rl || !timer || !timer->valid) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    if (name == kCommon) {
        if (std::find(rl->commonTimers.begin(), rl->commonTimers.end(), timer) == rl->commonTimers.end())
            rl->commonTimers.emplace_back(timer);
        for (auto& m : rl->commonModes) rl->addTo(rl->mode(m), timer);
    } else {
        rl->addTo(rl->mode(name), timer);
    }
    rl->wake();  // a waiting run must learn of the earlier deadline
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode) {
    if (!rl || !timer) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    if (name == kCommon) {
        std::erase(rl->commonTimers, objc::strong<__CFRunLoopTimer>(timer));
        for (auto& m : rl->commonModes) rl->removeFrom(rl->mode(m), timer);
    } else if (auto it = rl->modes.find(name); it != rl->modes.end()) {
        rl->removeFrom(it->second, timer);
    }
}

void CFRunLoopStop(CFRunLoopRef rl) {
    if (!rl) return;
    // The flag is set before the wake, so the woken run finds it. It stays set until a run takes
    // it.
    rl->stopRequested = true;
    rl->wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (rl) rl->wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) { return rl && rl->waiting; }

CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    if (!rl) return nullptr;
    std::lock_guard lock(rl->mu);
    // Runs can nest, when a callout runs the loop again; the last entry is the innermost run's
    // mode.
    if (rl->running.empty()) return nullptr;
    return NSString::string(rl->running.back()).release();
}

// Each pass fires the due timers, checks for a stop and for the deadline, then waits for a
// message, a wake-up or the next timer. Whatever ends the wait, the next pass looks at the mode
// afresh, so changes made by callouts or other threads are picked up there. The mode's lists are
// read under the lock, and callouts run without it.
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    objc::strong<__CFRunLoop> keep(rl);
    std::string name = mode ? nameOf(mode) : kDefault;
    // The common name stands for a set of modes and is not itself one that can be run.
    if (name == kCommon) return kCFRunLoopRunFinished;
    // A negative time counts as 0. The upper bound keeps the later conversion in range: 1e10
    // seconds are 1e16 microseconds, which fit in 64 bits.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + std::clamp(seconds, 0.0, 1e10);
    {
        std::lock_guard lock(rl->mu);
        rl->running.push_back(name);
    }
    // Takes the mode off the stack on each way out of the function, so that the current mode is
    // again the outer run's.
    struct Pop {
        CFRunLoopRef rl;
        ~Pop() {
            std::lock_guard lock(rl->mu);
            rl->running.pop_back();
        }
    } pop{rl};
    if (rl->buffer.size() < 4096) rl->buffer.resize(4096);

    for (;;) {
        void* pool = objc_autoreleasePoolPush();
        mach_port_t set = MACH_PORT_NULL;
        CFAbsoluteTime nextTimer = 0;
        bool empty;
        {
            std::lock_guard lock(rl->mu);
            Mode& m = rl->mode(name);
            // Invalidated sources and timers are taken out of their modes, so a run ends by itself
            // once the last one is gone.
            empty = m.sources.empty() && m.timers.empty();
            set = rl->setFor(m);
        }
        if (empty) {
            objc_autoreleasePoolPop(pool);
            return kCFRunLoopRunFinished;
        }
        fireTimers(rl, name);
        objc_autoreleasePoolPop(pool);
        // The exchange takes the request, so one stop ends one run and an outer run goes on.
        if (rl->stopRequested.exchange(false)) return kCFRunLoopRunStopped;
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        if (now >= deadline) return kCFRunLoopRunTimedOut;
        {
            std::lock_guard lock(rl->mu);
            // Computed after the timers have fired, because firing moves their dates. Here 0 means
            // that no timer was found, and the wait then lasts until the deadline.
            for (auto& t : rl->mode(name).timers)
                if (t->valid && (nextTimer == 0 || t->next < nextTimer)) nextTimer = t->next;
        }
        CFAbsoluteTime until = nextTimer > 0 ? std::min(deadline, nextTimer) : deadline;
        double wait = std::max(0.0, until - now);
        // Rounded up, so the wait does not end just before the timer is due: with 0.4 microseconds
        // to go it waits 1, where 0 would make the loop spin.
        uint64_t waitUs = static_cast<uint64_t>(std::ceil(wait * 1e6));

        if (set != MACH_PORT_NULL) {
            auto* msg = reinterpret_cast<mach_msg_header_t*>(rl->buffer.data());
            rl->waiting = true;
            // Timed here: a wait that ends for a timer leaves the receive with the kernel.
            mach_msg_return_t r = plat::mach::lingeringReceive(
                msg, MACH_RCV_MSG | MACH_RCV_LARGE, static_cast<mach_msg_size_t>(rl->buffer.size()), set, waitUs);
            rl->waiting = false;
            // With MACH_RCV_LARGE a message that does not fit stays queued and the header tells
            // its size. The buffer grows to that size plus room for the trailer, and the next pass
            // receives it.
            if (r == MACH_RCV_TOO_LARGE) {
                rl->buffer.resize(msg->msgh_size + MAX_TRAILER_SIZE);
                continue;
            }
            // Not yet a result: the next pass fires the timer that came due, or finds the deadline
            // reached.
            if (r == MACH_RCV_TIMED_OUT) continue;
            if (r != MACH_MSG_SUCCESS) {
                // The kernel is gone: keep serving the timers.
                std::unique_lock lock(rl->mu);
                // Waits at most 10 ms at a time, so a run with 2 seconds to go still looks at its
                // timers and the stop flag every 10 ms or so.
                rl->cv.wait_for(lock, std::chrono::microseconds(std::min<uint64_t>(waitUs, 10000)));
                continue;
            }
            // A wake-up message carries nothing to deliver; it only ends the wait.
            if (msg->msgh_local_port == rl->wakePort) continue;
            objc::strong<__CFRunLoopSource> source;
            {
                std::lock_guard lock(rl->mu);
                // The source is looked up again under the lock, as it may have been removed or
                // invalidated while the run waited. The strong reference keeps it alive once the
                // lock is released.
                for (auto& s : rl->mode(name).sources)
                    if (s->valid && s->machPort && s->machPort->port == msg->msgh_local_port) source = s;
            }
            if (!source || !source->machPort->valid) {
                // Nobody will receive this message, so the rights and memory it carries are
                // released here.
                mach_msg_destroy(msg);
                continue;
            }
            // Held through the callout, which may invalidate the port and so drop the source's and
            // the loop's references.
            objc::strong<__CFMachPort> port = source->machPort;
            pool = objc_autoreleasePoolPush();
            if (port->callout) port->callout(port.get(), msg, static_cast<CFIndex>(msg->msgh_size), port->context.info);
            objc_autoreleasePoolPop(pool);
            if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
            continue;
        }
        std::unique_lock lock(rl->mu);
        rl->waiting = true;
        // The predicate catches a wake that came before the wait began, and sends spurious
        // wake-ups back to waiting. The flag is cleared under the same lock, ready for the next
        // wake.
        rl->cv.wait_for(lock, std::chrono::microseconds(waitUs), [&] { return rl->woken; });
        rl->woken = false;
        rl->waiting = false;
    }
}

void CFRunLoopRun() {
    for (;;) {
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        // A timed-out result falls through and starts another run, so only a stop or an empty
        // default mode ends this loop.
        if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
    }
}

// ---- sources and timers -----------------------------------------------------------------------
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    if (!source || !source->valid.exchange(false)) return;
    // The lists below may hold the last references, so the source is kept alive until it is out of
    // each loop. The same strong pointer serves as the value to erase.
    objc::strong<__CFRunLoopSource> keep(source);
    for (CFRunLoopRef rl : everyLoop()) {
        std::lock_guard lock(rl->mu);
        std::erase(rl->commonSources, keep);
        for (auto& [name, m] : rl->modes) rl->removeFrom(m, source);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) { return source && source->valid; }
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) { return source ? source->order : 0; }
