// The run loop's objects, shared by its files: a loop with its modes, sources,
// timers and Mach ports. Each loop's lock guards its modes; a mode waits, with a
// kernel, on a port set of its sources' ports and the loop's wake-up port.
#pragma once

#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRunLoop.h>
#include <mach/mach.h>
#include <plat/mach/Client.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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
        if (context.release) context.release(context.info);
    }
    CFAbsoluteTime next = 0;
    CFTimeInterval interval = 0;
    CFIndex order = 0;
    CFRunLoopTimerCallBack callout = nullptr;
    CFRunLoopTimerContext context{};
    std::atomic<bool> valid{true};
};

namespace plat::runloop {

struct Mode {
    std::vector<objc::strong<__CFRunLoopSource>> sources;
    std::vector<objc::strong<__CFRunLoopTimer>> timers;
    mach_port_t set = MACH_PORT_NULL;
};

inline const char* const kDefault = "kCFRunLoopDefaultMode";
inline const char* const kCommon = "kCFRunLoopCommonModes";

inline std::string nameOf(CFStringRef mode) { return mode ? mode->str() : std::string(); }

}  // namespace plat::runloop

using plat::runloop::Mode;

struct __CFRunLoop : public NSObject {
    MV_OBJC_CLASS(__CFRunLoop)
public:
    __CFRunLoop() = default;

    std::recursive_mutex mu;
    std::map<std::string, Mode> modes;
    std::vector<objc::strong<__CFRunLoopSource>> commonSources;
    std::vector<objc::strong<__CFRunLoopTimer>> commonTimers;
    std::set<std::string> commonModes{plat::runloop::kDefault};
    mach_port_t wakePort = MACH_PORT_NULL;
    std::condition_variable_any cv;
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
            wakePort = MACH_PORT_NULL;
            for (auto& [name, m] : modes) m.set = MACH_PORT_NULL;
        }
        if (wakePort == MACH_PORT_NULL) {
            mach_port_t p;
            if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &p) != KERN_SUCCESS) return false;
            mach_port_insert_right(mach_task_self(), p, p, MACH_MSG_TYPE_MAKE_SEND);
            wakePort = p;
        }
        return true;
    }
    mach_port_t setFor(Mode& m) {
        if (!haveKernel()) return MACH_PORT_NULL;
        if (m.set != MACH_PORT_NULL) return m.set;
        if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_PORT_SET, &m.set) != KERN_SUCCESS)
            return MACH_PORT_NULL;
        mach_port_insert_member(mach_task_self(), wakePort, m.set);
        for (auto& s : m.sources)
            if (s->machPort) mach_port_insert_member(mach_task_self(), s->machPort->port, m.set);
        return m.set;
    }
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
        if (std::find(m.sources.begin(), m.sources.end(), s) != m.sources.end()) return;
        m.sources.emplace_back(s);
        std::stable_sort(m.sources.begin(), m.sources.end(), [](auto& a, auto& b) { return a->order < b->order; });
        if (s->machPort && setFor(m) != MACH_PORT_NULL)
            mach_port_insert_member(mach_task_self(), s->machPort->port, m.set);
    }
    void addTo(Mode& m, __CFRunLoopTimer* t) {
        if (std::find(m.timers.begin(), m.timers.end(), t) == m.timers.end()) m.timers.emplace_back(t);
    }
    void removeFrom(Mode& m, __CFRunLoopSource* s) {
        auto it = std::find(m.sources.begin(), m.sources.end(), s);
        if (it == m.sources.end()) return;
        if (s->machPort && m.set != MACH_PORT_NULL)
            mach_port_extract_member(mach_task_self(), s->machPort->port, m.set);
        m.sources.erase(it);
    }
    void removeFrom(Mode& m, __CFRunLoopTimer* t) { std::erase(m.timers, objc::strong<__CFRunLoopTimer>(t)); }

    void wake() {
        {
            std::lock_guard lock(mu);
            woken = true;
        }
        cv.notify_all();
        if (wakePort != MACH_PORT_NULL) {
            mach_msg_header_t h{};
            h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
            h.msgh_remote_port = wakePort;
            h.msgh_size = sizeof h;
            // A full queue means a wake-up is already on its way.
            mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
        }
    }
};

namespace plat::runloop {

using ::plat::runloop::Mode;

// The main thread's loop, kept for the process's life.
CFRunLoopRef mainLoop();
// Every loop made so far (a thread's lives as long as the process).
std::vector<CFRunLoopRef> everyLoop();
// Fires the mode's due timers, earliest first; a repeating one moves past now.
void fireTimers(CFRunLoopRef rl, const std::string& mode);

}  // namespace plat::runloop
