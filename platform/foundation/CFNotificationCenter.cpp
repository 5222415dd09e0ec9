// The Darwin notify centre: observers of this process, and the device's journal.
#include <CoreFoundation/CFNotificationCenter.h>
#include <plat/foundation/Simulator.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "SimulatorFiles.h"

// Observers by name, in the order they were added, and each observer's entries,
// so that adding or removing one costs the same with ten observers or ten
// thousand (every icon view of a home screen observes the memory warning).
struct __CFNotificationCenter {
    struct Observer {
        const void* observer;
        CFNotificationCallback callback;
    };
    std::mutex m;
    uint64_t nextOrder = 0;
    std::unordered_map<std::string, std::map<uint64_t, Observer>> byName;
    std::unordered_multimap<const void*, std::pair<std::string, uint64_t>> byObserver;
    uint64_t visited = 0;  // entries looked at by removals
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
        if (auto it = center->byName.find(name->str()); it != center->byName.end())
            for (auto& [order, o] : it->second) targets.push_back(o);
    }
    // Darwin notifications carry neither object nor user information.
    for (auto& o : targets) o.callback(center, const_cast<void*>(o.observer), name, nullptr, nullptr);
}

void CFNotificationCenterAddObserver(CFNotificationCenterRef center, const void* observer,
                                     CFNotificationCallback callback, CFStringRef name, const void*,
                                     CFNotificationSuspensionBehavior) {
    if (!center || !callback || !name) return;
    std::lock_guard g(center->m);
    const uint64_t order = center->nextOrder++;
    center->byName[name->str()].emplace(order, __CFNotificationCenter::Observer{observer, callback});
    center->byObserver.emplace(observer, std::pair{name->str(), order});
}

void CFNotificationCenterRemoveEveryObserver(CFNotificationCenterRef center, const void* observer) {
    if (!center) return;
    std::lock_guard g(center->m);
    auto [from, to] = center->byObserver.equal_range(observer);
    for (auto it = from; it != to; ++it) {
        ++center->visited;
        auto named = center->byName.find(it->second.first);
        named->second.erase(it->second.second);
        if (named->second.empty()) center->byName.erase(named);
    }
    center->byObserver.erase(from, to);
}

uint64_t plat::foundation::observerEntriesVisited() {
    uint64_t n = 0;
    for (CFNotificationCenterRef c :
         {CFNotificationCenterGetDarwinNotifyCenter(), CFNotificationCenterGetLocalCenter()}) {
        std::lock_guard g(c->m);
        n += c->visited;
    }
    return n;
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
