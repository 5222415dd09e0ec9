// Run loops: one per thread, waiting for Mach messages on its sources' ports and
// for its timers, and running each callout in turn on its own thread. A mode
// names the sources and timers that a run serves; the common modes take what is
// added to kCFRunLoopCommonModes.
#pragma once

#include <CoreFoundation/CFBase.h>

struct __CFRunLoop;
struct __CFRunLoopSource;
struct __CFRunLoopTimer;
using CFRunLoopRef = __CFRunLoop*;
using CFRunLoopSourceRef = __CFRunLoopSource*;
using CFRunLoopTimerRef = __CFRunLoopTimer*;
using CFRunLoopMode = CFStringRef;

extern const CFRunLoopMode kCFRunLoopDefaultMode;
extern const CFRunLoopMode kCFRunLoopCommonModes;

enum CFRunLoopRunResult : int32_t {
    kCFRunLoopRunFinished = 1,  // the mode had no sources or timers
    kCFRunLoopRunStopped = 2,
    kCFRunLoopRunTimedOut = 3,
    kCFRunLoopRunHandledSource = 4,
};

CFRunLoopRef CFRunLoopGetCurrent();
CFRunLoopRef CFRunLoopGetMain();
// Runs the current thread's loop in the default mode until stopped or empty.
void CFRunLoopRun();
CFRunLoopRunResult CFRunLoopRunInMode(CFRunLoopMode mode, CFTimeInterval seconds, Boolean returnAfterSourceHandled);
// From any thread: the innermost run of `rl` returns.
void CFRunLoopStop(CFRunLoopRef rl);
void CFRunLoopWakeUp(CFRunLoopRef rl);
Boolean CFRunLoopIsWaiting(CFRunLoopRef rl);
CFRunLoopMode CFRunLoopCopyCurrentMode(CFRunLoopRef rl);

// Makes `mode` one of the common modes: it serves everything added to kCFRunLoopCommonModes.
void CFRunLoopAddCommonMode(CFRunLoopRef rl, CFRunLoopMode mode);

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
Boolean CFRunLoopContainsSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFRunLoopMode mode);
void CFRunLoopSourceInvalidate(CFRunLoopSourceRef source);
Boolean CFRunLoopSourceIsValid(CFRunLoopSourceRef source);
CFIndex CFRunLoopSourceGetOrder(CFRunLoopSourceRef source);

struct CFRunLoopTimerContext {
    CFIndex version;
    void* info;
    CFAllocatorRetainCallBack retain;
    CFAllocatorReleaseCallBack release;
    CFAllocatorCopyDescriptionCallBack copyDescription;
};
using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);

// interval 0: fires once. A repeating timer that falls behind skips the firings it missed.
CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags flags, CFIndex order, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context);
void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFRunLoopMode mode);
void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CFAbsoluteTime CFRunLoopTimerGetNextFireDate(CFRunLoopTimerRef timer);
void CFRunLoopTimerSetNextFireDate(CFRunLoopTimerRef timer, CFAbsoluteTime fireDate);
CFTimeInterval CFRunLoopTimerGetInterval(CFRunLoopTimerRef timer);
