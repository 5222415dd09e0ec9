// A Mach port as a run-loop source: each message to it is handed to the callout
// on the run loop's thread.
#pragma once

#include <CoreFoundation/CFRunLoop.h>
#include <mach/port.h>

struct __CFMachPort;
using CFMachPortRef = __CFMachPort*;

struct CFMachPortContext {
    CFIndex version;
    void* info;
    CFAllocatorRetainCallBack retain;
    CFAllocatorReleaseCallBack release;
    CFAllocatorCopyDescriptionCallBack copyDescription;
};
// msg is the received message (its msgh_size bytes and the trailer); size is msgh_size.
using CFMachPortCallBack = void (*)(CFMachPortRef port, void* msg, CFIndex size, void* info);
using CFMachPortInvalidationCallBack = void (*)(CFMachPortRef port, void* info);

// A new port with a receive right and a send right; nothing (and *shouldFreeInfo
// true) when no port can be made, as in a process without a kernel.
CFMachPortRef CFMachPortCreate(CFAllocatorRef allocator, CFMachPortCallBack callout, CFMachPortContext* context,
                               Boolean* shouldFreeInfo);
// Wraps a receive right the caller has; the caller keeps it.
CFMachPortRef CFMachPortCreateWithPort(CFAllocatorRef allocator, mach_port_t portNum, CFMachPortCallBack callout,
                                       CFMachPortContext* context, Boolean* shouldFreeInfo);
mach_port_t CFMachPortGetPort(CFMachPortRef port);
void CFMachPortGetContext(CFMachPortRef port, CFMachPortContext* context);
CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef allocator, CFMachPortRef port, CFIndex order);
void CFMachPortInvalidate(CFMachPortRef port);
Boolean CFMachPortIsValid(CFMachPortRef port);
