// Run loops in a process without a kernel (a one-shot home screen): timers still
// run; Mach ports cannot be made and say so.
#include <CoreFoundation/CFMachPort.h>
#include <CoreFoundation/CFRunLoop.h>
#include <gtest/gtest.h>
#include <mach/mach.h>
#include <servers/bootstrap.h>

#include <mvtest/Eventually.h>

#include <atomic>
#include <thread>

namespace {

void count(CFRunLoopTimerRef, void* info) { ++*static_cast<std::atomic<int>*>(info); }

TEST(RunLoopWithoutKernel, TimersFireAndAStopFromAnotherThreadEndsTheRun) {
    std::atomic<int> oneShot = 0, repeating = 0;
    CFRunLoopTimerContext a{0, &oneShot, nullptr, nullptr, nullptr}, b{0, &repeating, nullptr, nullptr, nullptr};
    CFRunLoopTimerRef once = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent() + 0.02, 0, 0, 0, &count, &a);
    CFRunLoopTimerRef every = CFRunLoopTimerCreate(nullptr, CFAbsoluteTimeGetCurrent(), 0.005, 0, 0, &count, &b);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), once, kCFRunLoopDefaultMode);
    CFRunLoopAddTimer(CFRunLoopGetCurrent(), every, kCFRunLoopCommonModes);
    // Stopped once both timers have fired in the run; a run the stop did not end
    // would go on for ever with its repeating timer.
    std::thread stopper([&] {
        mvtest::eventually([&] { return oneShot > 0 && repeating > 3; });
        CFRunLoopStop(CFRunLoopGetMain());
    });
    CFRunLoopRun();
    stopper.join();
    EXPECT_EQ(oneShot, 1);
    EXPECT_FALSE(CFRunLoopTimerIsValid(once));  // a one-shot timer is done once fired
    EXPECT_GT(repeating, 3);
    EXPECT_TRUE(CFRunLoopTimerIsValid(every));
    CFRunLoopTimerInvalidate(every);
    EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunFinished);
    CFRelease(once);
    CFRelease(every);
}

TEST(RunLoopWithoutKernel, NoPortsAndNoBootstrapServer) {
    Boolean shouldFree = false;
    EXPECT_EQ(CFMachPortCreate(nullptr, nullptr, nullptr, &shouldFree), nullptr);
    EXPECT_TRUE(shouldFree);
    EXPECT_EQ(CFMachPortCreateRunLoopSource(nullptr, nullptr, 0), nullptr);
    CFRunLoopAddSource(CFRunLoopGetCurrent(), nullptr, kCFRunLoopCommonModes);  // harmless
    EXPECT_EQ(CFMachPortGetPort(nullptr), MACH_PORT_NULL);
    EXPECT_EQ(mach_task_self(), MACH_PORT_NULL);
    // A nonzero start shows that the failing call still overwrites its output with the null port.
    mach_port_t bp = 99;
    EXPECT_NE(task_get_special_port(mach_task_self(), TASK_BOOTSTRAP_PORT, &bp), KERN_SUCCESS);
    EXPECT_EQ(bp, MACH_PORT_NULL);
    EXPECT_EQ(bootstrap_register(bp, "com.example.service", MACH_PORT_NULL), MACH_SEND_INVALID_DEST);
    mach_msg_header_t h{};
    EXPECT_EQ(mach_msg(&h, MACH_RCV_MSG, 0, sizeof h, 1, 0, 0), MACH_RCV_INVALID_NAME);
    // A process's own memory needs no kernel.
    vm_address_t a = 0;
    ASSERT_EQ(vm_allocate(mach_task_self(), &a, 100, VM_FLAGS_ANYWHERE), KERN_SUCCESS);
    // Index 99 is the last of the 100 bytes asked for.
    static_cast<char*>(reinterpret_cast<void*>(a))[99] = 1;
    EXPECT_EQ(vm_deallocate(mach_task_self(), a, 100), KERN_SUCCESS);
}

}  // namespace
