#include <morvane/engine/Snapshot.h>

#include <morvane/Shared.h>

#include <string>
#include <unordered_set>

namespace morvane::engine {

namespace {

Snapshot& state() {
    static auto* s = new Snapshot;  // lives as long as the process, never released
    return *s;
}

id readKey(const char* key) {
    auto settings = NSDictionary::dictionaryWithContentsOfFile(ns::str(kSettingsPath));
    return settings ? objc::autoreleased(objc::strong<NSObject>(static_cast<NSObject*>(settings->objectForKey(key))))
                    : nullptr;
}

// A list of strings, or nothing: any other value under the key counts as missing.
NSArray* themeList(id value) {
    auto* list = objc::cast<NSArray>(value);
    if (!list) return nullptr;
    for (auto& item : *list)
        if (!objc::cast<NSString>(item.get())) return nullptr;
    return list;
}

// The Boolean reading of the stored value, as the device's boolValue gives it: a
// number is on when non-zero, a string when it reads as such ("YES", "true", "1").
// A list, a dictionary or anything else counts as missing: off.
bool switchValue(id value) {
    if (auto* n = objc::cast<NSNumber>(value)) return n->boolValue();
    if (auto* s = objc::cast<NSString>(value)) return s->boolValue();
    return false;
}

// The stored list reversed, each name kept at its first place only: the first
// theme of the order that provides a file decides, so a later occurrence of the
// same name can never matter, and a list of a million repeats costs one walk here
// instead of a million consultations per icon.
NSArrayRef consultationOrder(NSArray* stored) {
    auto order = NSMutableArray::array();
    std::unordered_set<std::string> seen;
    seen.reserve(stored->count());
    for (auto it = stored->end(); it != stored->begin();) {
        --it;
        auto* name = static_cast<NSString*>(static_cast<NSObject*>(it->get()));
        if (seen.insert(name->str()).second) order->addObject(static_cast<id>(name));
    }
    return order;
}

}  // namespace

const Snapshot& snapshot() {
    objc::assertMainThread();
    return state();
}

void takeSnapshot() {
    objc::assertMainThread();
    void* pool = objc_autoreleasePoolPush();
    Snapshot& s = state();
    NSArray* stored = themeList(readKey(kEnabledThemesKey));
    s.enabledThemeOrder = stored ? consultationOrder(stored) : NSArray::array();
    s.masterSwitch = switchValue(readKey(kMorvaneEnabledKey));
    s.darkModeSwitch = switchValue(readKey(kDarkModeEnabledKey));
    objc_autoreleasePoolPop(pool);
}

}  // namespace morvane::engine
