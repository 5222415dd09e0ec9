// The system-wide (Darwin) notification centre. A post reaches the observers of
// every process of the same device; each device keeps a journal of its posts.
#pragma once

#include <Foundation/NSString.h>

#include <functional>

struct __CFNotificationCenter;
using CFNotificationCenterRef = __CFNotificationCenter*;
using CFStringRef = const NSString*;
using CFNotificationName = CFStringRef;
using CFDictionaryRef = const objc_object*;
using CFNotificationCallback = void (*)(CFNotificationCenterRef center, void* observer, CFNotificationName name,
                                        const void* object, CFDictionaryRef userInfo);

enum CFNotificationSuspensionBehavior { CFNotificationSuspensionBehaviorDeliverImmediately = 4 };

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter();
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, bool deliverImmediately);
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior behavior);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);

namespace ns {
// Posts of `name` on this device so far, by every process (read from the journal).
size_t darwinPostCount(const std::string& name);
}
