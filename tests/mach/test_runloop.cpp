// One main thread serving a Mach port source, timers and the display link.
#include "KernelFixture.h"

#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRunLoop.h>
#include <QuartzCore/QuartzCore.h>
#include <plat/ui/DisplayClock.h>

#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using RunLoop = KernelFixture;

// On Linux the first thread of a process has a thread id equal to the process id, which is how
// Journal::add recognises the main thread.
pid_t tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

struct Journal {
    std::vector<char> events;  // 'm' message, 't' timer, 'f' frame; read once the run is over
    std::vector<CFIndex> sizes;
    bool offThread = false;
    std::atomic<size_t> messages{0}, timers{0}, frames{0};  // read by other threads meanwhile
    void add(char e) {
        if (tid() != ::getpid()) offThread = true;
        events.push_back(e);
        ++(e == 'm' ? messages : e == 't' ? timers : frames);
    }
    size_t count(char e) const { return static_cast<size_t>(std::count(events.begin(), events.end(), e)); }
};
// The display link passes frame() no context pointer, so the journal is reached through this
// global. It must be set before the link can fire and stay set until the link is invalidated.
Journal* g_journal = nullptr;

class FrameTarget : public NSObject {
    MV_OBJC_CLASS(FrameTarget)
public:
    FrameTarget() = default;
};
void frame(id, SEL, id) { g_journal->add('f'); }
MV_OBJC_IMPLEMENT(FrameTarget, NSObject, [](Class c) { objc::addFunction(c, "frame:", &frame); })

void onMessage(CFMachPortRef, void* msg, CFIndex size, void* info) {
    auto* j = static_cast<Journal*>(info);
    j->add('m');
    j->sizes.push_back(size);
    // Releases any port rights and out-of-line memory that the received message carries.
    mach_msg_destroy(static_cast<mach_msg_header_t*>(msg));
}

void onTimer(CFRunLoopTimerRef, void* info) { static_cast<Journal*>(info)->add('t'); }

// COPY_SEND makes a new send right from the one under this name and leaves the original in place,
// so the same name can be posted to repeatedly. The buffer starts zeroed, which leaves the reply
// port null; size must cover at least the header written into it.
mach_msg_return_t post(mach_port_t port, uint32_t size = sizeof(mach_msg_header_t)) {
    std::vector<uint8_t> buf(size);
    auto* h = reinterpret_cast<mach_msg_header_t*>(buf.data());
    h->msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
    h->msgh_remote_port = port;
    return mach_msg(h, MACH_SEND_MSG, size, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
}

TEST_F(RunLoop, OneThreadServesMessagesTimersAndFramesInTurn) {
    Journal j;
    g_journal = &j;
    CFMachPortContext context{0, &j, nullptr, nullptr, nullptr};
    Boolean shouldFree = true;
    CFMachPortRef port = CFMachPortCreate(kCFAllocatorDefault, &onMessage, &context, &shouldFree);
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(shouldFree);
    CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port, 0);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
    EXPECT_TRUE(CFRunLoopContainsSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode));

    CFRunLoopTimerContext tc{0, &j, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef timer =
        CFRunLoopTimerCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.01, 0.01, 0, 0, &onTimer, &tc);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopCommonModes);

    auto& clock = plat::ui::DisplayClock::main();
    clock.setRefreshRate(120);
    clock.runLive(CFRunLoopGetMain());
    auto target = objc::make<FrameTarget>();
    auto link = CADisplayLink::displayLinkWithTarget(target.get(), "frame:"_sel);
    link->addToRunLoop();

    // Requests come from another thread of this task, one large enough to need a bigger
    // buffer. Each goes once the one before it was served and a timer and a frame came
    // after it: a loop that served only one kind of event would keep the sender waiting.
    mach_port_t name = CFMachPortGetPort(port);
    std::thread sender([&] {
        for (size_t i = 0; i < 20; ++i) {
            EXPECT_EQ(post(name, i == 10 ? 10000 : sizeof(mach_msg_header_t)), KERN_SUCCESS);
            const bool served = mvtest::eventually([&] { return j.messages == i + 1; });
            const size_t timers = j.timers, frames = j.frames;
            if (!served || !mvtest::eventually([&] { return j.timers > timers && j.frames > frames; })) {
                ADD_FAILURE() << "the run loop stopped serving after message " << i;
                break;
            }
        }
        CFRunLoopStop(CFRunLoopGetMain());
    });
    CFRunLoopRun();
    sender.join();
    link->invalidate();

    EXPECT_FALSE(j.offThread);
    EXPECT_EQ(j.count('m'), 20u);
    EXPECT_EQ(std::count(j.sizes.begin(), j.sizes.end(), 10000), 1);
    EXPECT_GT(j.count('t'), 5u);
    EXPECT_GT(j.count('f'), 5u);
    // Interleaved: frames and timers between the first and the last message.
    auto first = std::find(j.events.begin(), j.events.end(), 'm');
    auto last = std::find(j.events.rbegin(), j.events.rend(), 'm').base();
    EXPECT_GT(std::count(first, last, 'f'), 0);
    EXPECT_GT(std::count(first, last, 't'), 0);

    CFRunLoopTimerInvalidate(timer);
    CFRelease(timer);
    CFMachPortInvalidate(port);
    EXPECT_FALSE(CFRunLoopContainsSource(CFRunLoopGetMain(), source, kCFRunLoopDefaultMode));
    CFRelease(source);
    CFRelease(port);
    g_journal = nullptr;
}

TEST_F(RunLoop, ASourceServesOnlyItsModes) {
    Journal defaults, common;
    CFMachPortContext c1{0, &defaults, nullptr, nullptr, nullptr}, c2{0, &common, nullptr, nullptr, nullptr};
    CFMachPortRef p1 = CFMachPortCreate(nullptr, &onMessage, &c1, nullptr);
    CFMachPortRef p2 = CFMachPortCreate(nullptr, &onMessage, &c2, nullptr);
    CFRunLoopSourceRef s1 = CFMachPortCreateRunLoopSource(nullptr, p1, 0);
    CFRunLoopSourceRef s2 = CFMachPortCreateRunLoopSource(nullptr, p2, 0);
    CFRunLoopRef rl = CFRunLoopGetCurrent();
    auto tracking = NSString::string("UITrackingRunLoopMode");
    CFRunLoopAddCommonMode(rl, tracking.get());
    CFRunLoopAddSource(rl, s1, kCFRunLoopDefaultMode);
    CFRunLoopAddSource(rl, s2, kCFRunLoopCommonModes);
    ASSERT_EQ(post(CFMachPortGetPort(p1)), KERN_SUCCESS);
    ASSERT_EQ(post(CFMachPortGetPort(p2)), KERN_SUCCESS);

    // A run that is to handle a source returns as soon as it has; its time only bounds a failing test.
    const double bound = std::chrono::duration<double>(mvtest::kFailingTestBound).count();
    EXPECT_EQ(CFRunLoopRunInMode(tracking.get(), bound, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(common.count('m'), 1u);
    EXPECT_EQ(CFRunLoopRunInMode(tracking.get(), 0.05, true), kCFRunLoopRunTimedOut);
    EXPECT_EQ(defaults.count('m'), 0u);  // still queued, for the default mode
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, bound, true), kCFRunLoopRunHandledSource);
    EXPECT_EQ(defaults.count('m'), 1u);
    EXPECT_EQ(CFRunLoopRunInMode(NSString::string("Empty").get(), 0.2, false), kCFRunLoopRunFinished);
    for (auto* o : {static_cast<CFTypeRef>(s1), static_cast<CFTypeRef>(s2)}) CFRelease(o);
    CFMachPortInvalidate(p1);
    CFMachPortInvalidate(p2);
    CFRelease(p1);
    CFRelease(p2);
}

// A run loop waiting for its next timer leaves no deadline with the kernel: its
// waits are timed in the task, and its receive stays with the kernel across them.
TEST_F(RunLoop, WaitsForTimersAreTimedInTheTask) {
    std::atomic<int> fired{0};
    std::atomic<CFRunLoopRef> loop{nullptr};
    std::thread runner([&] {
        CFRunLoopTimerContext tc{0, &fired, nullptr, nullptr, nullptr};
        CFRunLoopTimerRef timer = CFRunLoopTimerCreate(
            kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + 0.001, 0.001, 0, 0,
            [](CFRunLoopTimerRef, void* info) { ++*static_cast<std::atomic<int>*>(info); }, &tc);
        CFRunLoopAddTimer(CFRunLoopGetCurrent(), timer, kCFRunLoopDefaultMode);
        loop = CFRunLoopGetCurrent();
        CFRunLoopRunInMode(kCFRunLoopDefaultMode, 60, false);
        CFRunLoopTimerInvalidate(timer);
        CFRelease(timer);
    });
    int samples = 0;
    while (fired < 200) {
        auto s = sim::kernelStats();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->timedWaits, 0u);
        ++samples;
    }
    EXPECT_GT(samples, 0);
    while (!loop) std::this_thread::yield();
    CFRunLoopStop(loop);
    runner.join();
}

}  // namespace
