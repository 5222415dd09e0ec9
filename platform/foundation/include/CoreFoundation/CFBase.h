// The base types of CoreFoundation. CF objects are runtime objects here, so
// CFRetain and CFRelease are the runtime's retain and release.
#pragma once

#include <Foundation/NSString.h>

#include <cstdint>

using CFIndex = long;
using CFOptionFlags = unsigned long;
using Boolean = unsigned char;
using CFTypeRef = const void*;
using CFStringRef = const NSString*;
using CFTimeInterval = double;
// Seconds since 1 January 2001, 00:00 UTC.
using CFAbsoluteTime = CFTimeInterval;

struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
// The only allocator there is; every CF object is a runtime object.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

using CFAllocatorRetainCallBack = const void* (*)(const void* info);
using CFAllocatorReleaseCallBack = void (*)(const void* info);
using CFAllocatorCopyDescriptionCallBack = CFStringRef (*)(const void* info);

CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
