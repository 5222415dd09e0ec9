// Run loops, timers and Mach-port sources. A run waits in one mach_msg on its
// mode's port set (its sources' ports and its own wake-up port) with the time to
// the next timer as the timeout; without a kernel it waits on a condition.
#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRunLoop.h>
#include <mach/mach.h>
#include <plat/mach/Client.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

// Runs timer and Mach message callouts on the thread that owns a loop. Ports are wrapped in
// sources, and a loop's named modes hold sources and timers by strong reference.
// CFRunLoopRunInMode repeats one pass: fire the due timers, check for a stop or the deadline,
// wait, then hand a received message to its source's port. Mode lists change under the loop's mu,
// while callouts run with it released. Invalidating an object clears its valid flag first, then
// takes it, or a port's sources, out of the loops.
struct __CFMachPort : public NSObject {
    MV_OBJC_CLASS(__CFMachPort)
public:
    __CFMachPort() = default;
    ~__CFMachPort();
    mach_port_t port = MACH_PORT_NULL;
    bool owns = false;
    std::atomic<bool> valid{true};
    CFMachPortCallBack callout = nullptr;
    CFMachPortContext context{};
};

// Ties a port to a place in the modes. The source holds the port, and the port has no link back,
// so invalidating a port has to search the loops for its sources.
struct __CFRunLoopSource : public NSObject {
    MV_OBJC_CLASS(__CFRunLoopSource)
public:
    __CFRunLoopSource() = default;
    CFIndex order = 0;
    objc::strong<__CFMachPort> machPort;
    std::atomic<bool> valid{true};
};

struct __CFRunLoopTimer : public NSObject {
    MV_OBJC_CLASS(__CFRunLoopTimer)
public:
    __CFRunLoopTimer() = default;
    ~__CFRunLoopTimer() {
        // Balances the retain that CFRunLoopTimerCreate made on the context's info.
        if (context.release) context.release(context.info);
    }
    // Absolute time of the next firing. A callout may change it, and fireTimers compares it before
    // and after the call to notice that.
    CFAbsoluteTime next = 0;
    // Zero marks a one-shot timer; creation turns negative intervals into zero.
    CFTimeInterval interval = 0;
    CFIndex order = 0;
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    std::atomic<bool> valid{true};
};

namespace {

// What one named mode watches. The port set stays null until setFor makes it, and goes back to
// null when a different kernel is attached.
struct Mode {
    std::vector<objc::strong<__CFRunLoopSource>> sources;
    std::vector<objc::strong<__CFRunLoopTimer>> timers;
    mach_port_t set = MACH_PORT_NULL;
};

const char* const kDefault = "kCFRunLoopDefaultMode";
const char* const kCommon = "kCFRunLoopCommonModes";

// Modes are matched by text and not by pointer, so two string objects with equal contents name the
// same mode. Null gives an empty name.
std::string nameOf(CFStringRef mode) { return mode ? mode->str() : std::string(); }

}  // namespace

// The state of one thread's loop. Methods that touch modes, such as mode, setFor, addTo and
// removeFrom, expect the caller to hold mu.
struct __CFRunLoop : public NSObject {
    MV_OBJC_CLASS(__CFRunLoop)
public:
    __CFRunLoop() = default;

    // Recursive because CFRunLoopAddSource and CFRunLoopAddTimer call wake, which locks it again,
    // while they still hold it.
    std::recursive_mutex mu;
    std::map<std::string, Mode> modes;
    // Kept apart from the modes so that a mode created or made common later can still be given
    // these entries.
    std::vector<objc::strong<__CFRunLoopSource>> commonSources;
    std::vector<objc::strong<__CFRunLoopTimer>> commonTimers;
    std::set<std::string> commonModes{kDefault};
    mach_port_t wakePort = MACH_PORT_NULL;
    // The "any" variant is needed to wait on a recursive mutex. A wait gives up one level of the
    // lock, so the running thread must not already hold mu when it gets there.
    std::condition_variable_any cv;
    // Remembers a wake-up that arrives before the wait begins, so the wait without a kernel
    // returns at once instead of missing it.
    bool woken = false;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> waiting{false};
    std::vector<std::string> running;  // the modes of nested runs, innermost last
    std::vector<uint8_t> buffer;

    // With a kernel, each mode waits on a port set; made as soon as one exists.
    uint64_t generation = 0;

    bool haveKernel() {
        if (!plat::mach::hasKernel()) return false;
        if (generation != plat::mach::kernelGeneration()) {
            // Attached anew (a test's fresh kernel): the old names are gone.
            generation = plat::mach::kernelGeneration();
            // Port names mean nothing in another kernel. Clearing them makes this method allocate
            // a new wake port and setFor build each set again on next use.
            wakePort = MACH_PORT_NULL;
            for (auto& [name, m] : modes) m.set = MACH_PORT_NULL;
        }
        if (wakePort == MACH_PORT_NULL) {
            mach_port_t p;
            if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p) != KERN_SUCCESS) return false;
            // wake sends with a copied send right, so the receive right alone would not be enough.
            mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
            wakePort = p;
        }
        return true;
    }
    // Makes the mode's port set on first use and returns null when there is no kernel, which sends
    // the run to the condition variable instead.
    mach_port_t setFor(Mode& m) {
        if (!haveKernel()) return MACH_PORT_NULL;
        if (m.set != MACH_PORT_NULL) return m.set;
        if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_PORT_SET, &m.set) != KERN_SUCCESS)
            return MACH_PORT_NULL;
        mach_port_insert_member(mach_task_self(), wakePort, m.set);
        // Sources added before the set existed join it here; those added later join through addTo.
        for (auto& s : m.sources)
            if (s->machPort) mach_port_insert_member(mach_task_self(), s->machPort->port, m.set);
        return m.set;
    }
    // Finds a mode or creates it. A new mode whose name is already common starts with all the
    // common sources and timers. References stay valid as other modes are added, since map nodes
    // do not move.
    Mode& mode(const std::string& name) {
        auto it = modes.find(name);
        if (it != modes.end()) return it->second;
        Mode& m = modes[name];
        if (commonModes.count(name)) {
            for (auto& s : commonSources) addTo(m, s.get());
            for (auto& t : commonTimers) addTo(m, t.get());
        }
        return m;
    }
    void addTo(Mode& m, __CFRunLoopSource* s) {
        // Adding twice is harmless. CFRunLoopAddCommonMode relies on this, because mode may have
        // filled the new mode already.
        if (std::find(m.sources.begin(), m.sources.end(), s) != m.sources.end()) return;
        m.sources.emplace_back(s);
        // Lower order comes first, and sources of equal order keep the order in which they were
        // added.
        std::stable_sort(m.sources.begin(), m.sources.end(), [](auto& a, auto& b) { return a->order < b->order; });
        if (s->machPort && setFor(m) != MACH_PORT_NULL)
            mach_port_insert_member(mach_task_self(), s->machPort->port, m.set);
    }
    void addTo(Mode& m, __CFRunLoopTimer* t) {
        // Timers stay unsorted here; fireTimers sorts the due ones on each pass.
        if (std::find(m.timers.begin(), m.timers.end(), t) == m.timers.end()) m.timers.emplace_back(t);
    }
    void removeFrom(Mode& m, __CFRunLoopSource* s) {
        auto it = std::find(m.sources.begin(), m.sources.end(), s);
        if (it == m.sources.end()) return;
        // The port leaves the set before the source is erased, since erasing may drop the last
        // reference to the source and with it the port.
        if (s->machPort && m.set != MACH_PORT_NULL)
            mach_port_extract_member(mach_task_self(), s->machPort->port, m.set);
        m.sources.erase(it);
    }
    void removeFrom(Mode& m, __CFRunLoopTimer* t) { std::erase(m.timers, objc::strong<__CFRunLoopTimer>(t)); }

    // Signals both kinds of wait, the condition variable and the wake port, because the caller
    // does not know which one the run is in.
    void wake() {
        {
            std::lock_guard lock(mu);
            woken = true;
        }
        cv.notify_all();
        if (wakePort != MACH_PORT_NULL) {
            // A bare header is enough: the run recognises the message by the port it arrived on
            // and reads nothing else from it.
            mach_msg_header_t h{};
            h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
            h.msgh_remote_port = wakePort;
            h.msgh_size = sizeof h;
            // A full queue means a wake-up is already on its way.
            mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
        }
    }
};

MV_OBJC_IMPLEMENT(__CFMachPort, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoopSource, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoopTimer, NSObject, [](Class) {})
MV_OBJC_IMPLEMENT(__CFRunLoop, NSObject, [](Class) {})

__CFMachPort::~__CFMachPort() {
    // Only ports made by CFMachPortCreate are owned. Both rights taken there are given back: the
    // receive right first, then the send right. A port that was passed in keeps its rights.
    if (owns && port != MACH_PORT_NULL) {
        mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
        mach_port_deallocate(mach_task_self(), port);
    }
    if (context.release) context.release(context.info);
}

// The reference is given up on purpose, so these strings live as long as the process.
const CFRunLoopMode kCFRunLoopDefaultMode = NSString::string(kDefault).release();
const CFRunLoopMode kCFRunLoopCommonModes = NSString::string(kCommon).release();

CFTypeRef CFRetain(CFTypeRef cf) {
    // The argument must be an Objective-C object, as the port, source, timer and loop types here
    // are; the cast cannot tell.
    objc_retain(static_cast<id>(const_cast<void*>(cf)));
    return cf;
}

void CFRelease(CFTypeRef cf) { objc_release(static_cast<id>(const_cast<void*>(cf))); }

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    timespec ts;
    // This is the wall clock, so setting the system time shifts when timers and run deadlines come
    // due.
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) - 978307200.0 + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- run loops ----------------------------------------------------------------------------

namespace {

bool isMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

CFRunLoopRef mainLoop() {
    // Kept for the process's life, as the main thread's loop is.
    static CFRunLoopRef loop = objc::make<__CFRunLoop>().release();
    return loop;
}

// A thread's loop lives as long as the process: callouts may hold on to it.
std::mutex g_loopsMu;
// Lists the loops of threads other than the main one, so that invalidation can reach them all.
// mainLoop is not in it and is added separately by each search.
std::vector<CFRunLoopRef>* g_loops = nullptr;

}  // namespace

CFRunLoopRef CFRunLoopGetMain() { return mainLoop(); }

CFRunLoopRef CFRunLoopGetCurrent() {
    if (isMainThread()) return mainLoop();
    // Created on the thread's first call and registered once; later calls on that thread return
    // the same loop.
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
    // The common name stands for a group and cannot join itself. A mode that is already common
    // needs no further work.
    if (name == kCommon || !rl->commonModes.insert(name).second) return;
    Mode& m = rl->mode(name);
    // Needed for a mode that existed before it became common, as mode only fills new ones. For a
    // new mode these loops change nothing.
    for (auto& s : rl->commonSources) rl->addTo(m, s.get());
    for (auto& t : rl->commonTimers) rl->addTo(m, t.get());
}

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode) {
    if (!rl || !source || !source->valid) return;
    std::lock_guard lock(rl->mu);
    std::string name = nameOf(mode);
    // Recorded in the common list for modes that become common later, and added now to each mode
    // that is common already.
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
    if (name == kCommon) {
        std::erase(rl->commonSources, objc::strong<__CFRunLoopSource>(source));
        for (auto& m : rl->commonModes) rl->removeFrom(rl->mode(m), source);
    } else if (auto it = rl->modes.find(name); it != rl->modes.end()) {
        rl->removeFrom(it->second, source);
    }
}

// For the common name this looks in the common list itself, not in the modes it was spread to.
// Asking about an unknown mode gives false and does not create it.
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
    // Set before the wake-up, so that the woken run finds the request when it looks.
    rl->stopRequested = true;
    rl->wake();
}

void CFRunLoopWakeUp(CFRunLoopRef rl) {
    if (rl) rl->wake();
}

Boolean CFRunLoopIsWaiting(CFRunLoopRef rl) { return rl && rl->waiting; }

// Gives the innermost running mode as a new string the caller must release, or null when the loop
// is not running.
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl) {
    if (!rl) return nullptr;
    std::lock_guard lock(rl->mu);
    if (rl->running.empty()) return nullptr;
    return NSString::string(rl->running.back()).release();
}

namespace {

// Fires the mode's due timers, earliest first; a repeating one moves past now.
void fireTimers(CFRunLoopRef rl, const std::string& name) {
    CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    // Strong references, because a callout may remove or invalidate a timer that is still waiting
    // its turn in this pass.
    std::vector<objc::strong<__CFRunLoopTimer>> due;
    {
        std::lock_guard lock(rl->mu);
        for (auto& t : rl->mode(name).timers)
            if (t->valid && t->next <= now) due.push_back(t);
    }
    std::stable_sort(due.begin(), due.end(),
                     [](auto& a, auto& b) { return a->next != b->next ? a->next < b->next : a->order < b->order; });
    for (auto& t : due) {
        // An earlier callout in the same pass may have invalidated this one.
        if (!t->valid) continue;
        CFAbsoluteTime scheduled = t->next;
        if (t->callout) t->callout(t.get(), t->context.info);
        // The callout may have invalidated its own timer, which must then not be scheduled again.
        if (!t->valid) continue;
        if (t->interval > 0) {
            // If the callout set a new fire date, that date stands.
            if (t->next == scheduled) {
                CFAbsoluteTime after = CFAbsoluteTimeGetCurrent();
                // Skips periods already missed, so a late timer fires once and stays on its
                // original grid. Scheduled at 10 with interval 2 and finished at 15.5: floor(2.75)
                // + 1 = 3 periods, so next is 16. The minimum of one period covers a clock that
                // was set back.
                double periods = std::floor((after - scheduled) / t->interval) + 1;
                t->next = scheduled + std::max(1.0, periods) * t->interval;
            }
        } else if (t->next == scheduled) {
            // A one-shot timer ends after firing, unless its callout moved the fire date.
            CFRunLoopTimerInvalidate(t.get());
        }
    }
}

}  // namespace

CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    objc::strong<__CFRunLoop> keep(rl);
    std::string name = mode ? nameOf(mode) : kDefault;
    // The common name is a group of modes and cannot itself be run.
    if (name == kCommon) return kCFRunLoopRunFinished;
    // Negative times become zero. The upper bound keeps the later conversion to microseconds in
    // range: 1e10 seconds is 1e16, well within 64 bits.
    CFAbsoluteTime deadline = CFAbsoluteTimeGetCurrent() + std::clamp(seconds, 0.0, 1e10);
    {
        std::lock_guard lock(rl->mu);
        rl->running.push_back(name);
    }
    // Takes the mode off the running stack on every way out of the function.
    struct Pop {
        CFRunLoopRef rl;
        ~Pop() {
            std::lock_guard lock(rl->mu);
            rl->running.pop_back();
        }
    } pop{rl};
    if (rl->buffer.size() < 4096) rl->buffer.resize(4096);

    for (;;) {
        // One pool per pass, so objects autoreleased by timer callouts do not pile up during a
        // long run.
        void* pool = objc_autoreleasePoolPush();
        mach_port_t set = MACH_PORT_NULL;
        CFAbsoluteTime nextTimer = 0;
        bool empty;
        {
            std::lock_guard lock(rl->mu);
            Mode& m = rl->mode(name);
            // A mode with nothing to watch ends the run instead of sleeping. A last one-shot timer
            // therefore leads to a finished result on the pass after it fires.
            empty = m.sources.empty() && m.timers.empty();
            set = rl->setFor(m);
        }
        if (empty) {
            objc_autoreleasePoolPop(pool);
            return kCFRunLoopRunFinished;
        }
        fireTimers(rl, name);
        objc_autoreleasePoolPop(pool);
        // The exchange uses up the request, so one stop ends one run, the innermost, and the runs
        // around it go on.
        if (rl->stopRequested.exchange(false)) return kCFRunLoopRunStopped;
        CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
        if (now >= deadline) return kCFRunLoopRunTimedOut;
        {
            std::lock_guard lock(rl->mu);
            // Read again after fireTimers, whose callouts may have added, moved or invalidated
            // timers. Zero means no timer was found.
            for (auto& t : rl->mode(name).timers)
                if (t->valid && (nextTimer == 0 || t->next < nextTimer)) nextTimer = t->next;
        }
        CFAbsoluteTime until = nextTimer > 0 ? std::min(deadline, nextTimer) : deadline;
        double wait = std::max(0.0, until - now);
        // Rounded up, so a wait is not cut short just before the timer is due: 0.4 microseconds
        // becomes 1, where rounding down would give 0 and spin.
        uint64_t waitUs = static_cast<uint64_t>(std::ceil(wait * 1e6));

        if (set != MACH_PORT_NULL) {
            auto* msg = reinterpret_cast<mach_msg_header_t*>(rl->buffer.data());
            rl->waiting = true;
            mach_msg_return_t r = plat::mach::machMsg(msg, MACH_RCV_MSG | MACH_RCV_LARGE | MACH_RCV_TIMEOUT, 0,
                                                      static_cast<mach_msg_size_t>(rl->buffer.size()), set, waitUs);
            rl->waiting = false;
            if (r == MACH_RCV_TOO_LARGE) {
                // With MACH_RCV_LARGE the message stays queued and the header reports its size, so
                // the buffer grows and the next pass receives it.
                rl->buffer.resize(msg->msgh_size + MAX_TRAILER_SIZE);
                continue;
            }
            if (r == MACH_RCV_TIMED_OUT) continue;
            if (r != MACH_MSG_SUCCESS) {
                // The kernel is gone: keep serving the timers.
                std::unique_lock lock(rl->mu);
                // At most 10 ms at a time, so the loop neither spins on the error nor sleeps long
                // before it tries the port set again.
                rl->cv.wait_for(lock, std::chrono::microseconds(std::min<uint64_t>(waitUs, 10000)));
                continue;
            }
            // A wake-up carries no work; the next pass looks again at stops, timers and sources.
            if (msg->msgh_local_port == rl->wakePort) continue;
            objc::strong<__CFRunLoopSource> source;
            {
                std::lock_guard lock(rl->mu);
                // A message received through a set names the member port it came in on, and that
                // port identifies the source.
                for (auto& s : rl->mode(name).sources)
                    if (s->valid && s->machPort && s->machPort->port == msg->msgh_local_port) source = s;
            }
            if (!source || !source->machPort->valid) {
                // Nobody will take this message, so the rights and memory it carries are released
                // here.
                mach_msg_destroy(msg);
                continue;
            }
            // Keeps the port alive if its callout invalidates the source or the port.
            objc::strong<__CFMachPort> port = source->machPort;
            pool = objc_autoreleasePoolPush();
            if (port->callout) port->callout(port.get(), msg, static_cast<CFIndex>(msg->msgh_size), port->context.info);
            objc_autoreleasePoolPop(pool);
            if (returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
            continue;
        }
        std::unique_lock lock(rl->mu);
        rl->waiting = true;
        // Ends at the timeout or once woken is set; the predicate filters out spurious wake-ups.
        rl->cv.wait_for(lock, std::chrono::microseconds(waitUs), [&] { return rl->woken; });
        rl->woken = false;
        rl->waiting = false;
    }
}

void CFRunLoopRun() {
    for (;;) {
        // A timed-out result just starts another run, so only a stop or an empty default mode ends
        // this one.
        CFRunLoopRunResult r = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 1e10, false);
        if (r == kCFRunLoopRunStopped || r == kCFRunLoopRunFinished) return;
    }
}

// ---- sources and timers -----------------------------------------------------------------------

void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source) {
    // The exchange lets one caller through; repeated or simultaneous calls return at once.
    if (!source || !source->valid.exchange(false)) return;
    // The modes may hold the last references, and the source is still used while it is being
    // removed from them.
    objc::strong<__CFRunLoopSource> keep(source);
    std::vector<CFRunLoopRef> loops{mainLoop()};
    {
        // Copied so that this lock is released before any loop's mu is taken; the two are not held
        // together here.
        std::lock_guard lock(g_loopsMu);
        if (g_loops) loops.insert(loops.end(), g_loops->begin(), g_loops->end());
    }
    for (CFRunLoopRef rl : loops) {
        std::lock_guard lock(rl->mu);
        std::erase(rl->commonSources, keep);
        for (auto& [name, m] : rl->modes) rl->removeFrom(m, source);
    }
}

Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source) { return source && source->valid; }
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source) { return source ? source->order : 0; }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval, CFOptionFlags,
                                       CFIndex order, CFRunLoopTimerCallBack callout, CFRunLoopTimerContext* context) {
    auto t = objc::make<__CFRunLoopTimer>();
    t->next = fireDate;
    t->interval = interval > 0 ? interval : 0;
    t->order = order;
    t->callout = callout;
    if (context) {
        t->context = *context;
        // When there is a retain callback, its return value replaces info and is what the callout
        // and the release callback receive.
        if (context->retain) t->context.info = const_cast<void*>(context->retain(context->info));
    }
    // The caller receives the creation reference; adding the timer to a mode takes another.
    return t.release();
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
    // fireTimers reads this flag before each callout, so clearing it also stops a timer already
    // picked for the current pass.
    if (!timer || !timer->valid.exchange(false)) return;
    objc::strong<__CFRunLoopTimer> keep(timer);
    std::vector<CFRunLoopRef> loops{mainLoop()};
    {
        std::lock_guard lock(g_loopsMu);
        if (g_loops) loops.insert(loops.end(), g_loops->begin(), g_loops->end());
    }
    for (CFRunLoopRef rl : loops) {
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
    CFRunLoopWakeUp(mainLoop());
}

// ---- Mach ports ------------------------------------------------------------------------------

namespace {

CFMachPortRef makePort(mach_port_t port, bool owns, CFMachPortCallBack callout, CFMachPortContext* context) {
    auto p = objc::make<__CFMachPort>();
    p->port = port;
    p->owns = owns;
    p->callout = callout;
    if (context) {
        p->context = *context;
        if (context->retain) p->context.info = const_cast<void*>(context->retain(context->info));
    }
    return p.release();
}

}  // namespace

CFMachPortRef CFMachPortCreate(CFAllocatorRef, CFMachPortCallBack callout, CFMachPortContext* context,
                               Boolean* shouldFreeInfo) {
    // Assumes failure: on every early return the caller still owns info. It turns false only when
    // the new port is about to take the context.
    if (shouldFreeInfo) *shouldFreeInfo = true;
    mach_port_t port;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port) != KERN_SUCCESS) return nullptr;
    if (mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND) != KERN_SUCCESS) {
        // Without the send right the port is of no use, so the receive right just allocated is
        // given back.
        mach_port_mod_refs(mach_task_self(), port, MACH_PORT_RIGHT_RECEIVE, -1);
        return nullptr;
    }
    if (shouldFreeInfo) *shouldFreeInfo = false;
    return makePort(port, true, callout, context);
}

CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef, mach_port_t portNum, CFMachPortCallBack callout,
                                       CFMachPortContext* context, Boolean* shouldFreeInfo) {
    if (shouldFreeInfo) *shouldFreeInfo = true;
    mach_port_type_t type = 0;
    // The name must carry a receive right in this task, since a run could not receive on it
    // otherwise.
    if (mach_port_type(mach_task_self(), portNum, &type) != KERN_SUCCESS || !(type & MACH_PORT_TYPE_RECEIVE))
        return nullptr;
    if (shouldFreeInfo) *shouldFreeInfo = false;
    return makePort(portNum, false, callout, context);
}

mach_port_t CFMachPortGetPort(CFMachPortRef port) { return port ? port->port : MACH_PORT_NULL; }

void CFMachPortGetContext(CFMachPortRef port, CFMachPortContext* context) {
    if (port && context) *context = port->context;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex order) {
    if (!port || !port->valid) return nullptr;
    auto s = objc::make<__CFRunLoopSource>();
    // Keeps the port alive for as long as the source exists, even if the caller releases it.
    s->machPort = objc::strong<__CFMachPort>(port);
    s->order = order;
    return s.release();
}

void CFMachPortInvalidate(CFMachPortRef port) {
    if (!port || !port->valid.exchange(false)) return;
    objc::strong<__CFMachPort> keep(port);
    std::vector<objc::strong<__CFRunLoopSource>> sources;  // held: invalidating one may free it
    std::vector<CFRunLoopRef> loops{mainLoop()};
    {
        std::lock_guard lock(g_loopsMu);
        if (g_loops) loops.insert(loops.end(), g_loops->begin(), g_loops->end());
    }
    // Only collects here. Invalidating a source erases it from these same vectors, which would
    // break the loops over them.
    for (CFRunLoopRef rl : loops) {
        std::lock_guard lock(rl->mu);
        for (auto& [name, m] : rl->modes)
            for (auto& s : m.sources)
                if (s->machPort.get() == port) sources.push_back(s);
        for (auto& s : rl->commonSources)
            if (s->machPort.get() == port) sources.push_back(s);
    }
    // A source found in several modes is listed several times; calls after the first see its
    // cleared flag and do nothing.
    for (auto& s : sources) CFRunLoopSourceInvalidate(s.get());
}

Boolean CFMachPortIsValid(CFMachPortRef port) { return port && port->valid; }
