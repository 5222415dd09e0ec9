// The system-wide (Darwin) notification centre. A post calls the observers this
// process registered and is added to the device's journal of posts; observers in
// other processes are not called (the simulator's processes read the journal).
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
// This process's own centre (what NSNotificationCenter's default centre posts
// through): observers of this process only, nothing in the device's journal.
CFNotificationCenterRef CFNotificationCenterGetLocalCenter();
void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void* object,
                                          CFDictionaryRef userInfo, bool deliverImmediately);
void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void* object,
                                     CFNotificationSuspensionBehavior behavior);
void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer);
