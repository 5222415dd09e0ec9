// The Darwin notify centre: observers of this process, and the device's journal.
#include <CoreFoundation/CFNotificationCenter.h>
#include <plat/foundation/Simulator.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "SimulatorFiles.h"

struct __CFNotificationCenter {
    struct Observer {
        const void* observer;
        CFNotificationCallback callback;
        std::string name;
    };
    std::mutex m;
    std::vector<Observer> observers;
};

CFNotificationCenterRef CFNotificationCenterGetDarwinNotifyCenter() {
    static auto* center = new __CFNotificationCenter;
    return center;
}

CFNotificationCenterRef CFNotificationCenterGetLocalCenter() {
    static auto* center = new __CFNotificationCenter;
    return center;
}

void CFNotificationCenterPostNotification(CFNotificationCenterRef center, CFNotificationName name, const void*,
                                          CFDictionaryRef, bool) {
    if (!center || !name) return;
    // The journal is how other processes of the device learn of the post.
    if (center == CFNotificationCenterGetDarwinNotifyCenter())
        ns::detail::appendToSimulatorFile("notifications.log", name->str() + "\n");
    std::vector<__CFNotificationCenter::Observer> targets;
    {
        std::lock_guard g(center->m);
        for (auto& o : center->observers)
            if (o.name == name->str()) targets.push_back(o);
    }
    // Darwin notifications carry neither object nor user information.
    for (auto& o : targets) o.callback(center, const_cast<void*>(o.observer), name, nullptr, nullptr);
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void*,
                                     CFNotificationSuspensionBehavior) {
    if (!center || !callback || !name) return;
    std::lock_guard g(center->m);
    center->observers.push_back({observer, callback, name->str()});
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    if (!center) return;
    std::lock_guard g(center->m);
    std::erase_if(center->observers, [&](auto& o) { return o.observer == observer; });
}

size_t plat::foundation::darwinPostCount(const std::string& name) {
    // The journal and its older generation, oldest first.
    std::string journal =
        ns::detail::readSimulatorFile("notifications.log.1") + ns::detail::readSimulatorFile("notifications.log");
    size_t count = 0;
    for (size_t at = 0; at < journal.size();) {
        size_t end = journal.find('\n', at);
        if (end == std::string::npos) end = journal.size();
        if (std::string_view(journal).substr(at, end - at) == name) ++count;
        at = end + 1;
    }
    return count;
}
