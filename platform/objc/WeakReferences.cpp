#include <objc/NSObject.h>
#include <objc/weak.h>

#include <algorithm>
#include <vector>

namespace {

// Lives as an associated object of the referenced object; its teardown runs while
// that object is being destroyed and clears every slot still pointing at it.
class WeakSentinel : public NSObject {
    MV_OBJC_CLASS(WeakSentinel)
public:
    WeakSentinel() = default;
    ~WeakSentinel() {
        for (void** slot : slots_) *slot = nullptr;
    }
    std::vector<void**> slots_;
};

MV_OBJC_IMPLEMENT(WeakSentinel, NSObject, [](Class) {})

const char kSentinelKey = 0;

WeakSentinel* sentinelOf(id object, bool create) {
    auto* s = static_cast<WeakSentinel*>(objc_getAssociatedObject(object, &kSentinelKey));
    if (s || !create) return s;
    auto made = objc::make<WeakSentinel>();
    objc_setAssociatedObject(object, &kSentinelKey, made.get(), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    return static_cast<WeakSentinel*>(objc_getAssociatedObject(object, &kSentinelKey));
}

}  // namespace

namespace objc::detail {

void weakAttach(id object, void** slot) {
    // Class objects take no associations; they live for the whole process anyway.
    if (!object || class_isMetaClass(object_getClass(object))) return;
    if (WeakSentinel* s = sentinelOf(object, true)) s->slots_.push_back(slot);
}

void weakDetach(id object, void** slot) {
    if (!object || class_isMetaClass(object_getClass(object))) return;
    WeakSentinel* s = sentinelOf(object, false);
    if (!s) return;
    auto& v = s->slots_;
    v.erase(std::remove(v.begin(), v.end(), slot), v.end());
}

}  // namespace objc::detail
