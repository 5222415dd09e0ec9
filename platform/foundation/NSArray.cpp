// Arrays, immutable and mutable.
#include <Foundation/Foundation.h>

#include <cstdio>
#include <cstdlib>

#include "ObjectEquality.h"

using ns::detail::objectsEqual;

NSArrayRef NSArray::array() { return objc::make<NSArray>(); }

// Null entries are dropped, so the result can be shorter than the input. The vector is taken by
// value, which lets its strong references be moved into the array instead of being retained again.
NSArrayRef NSArray::arrayWithObjects(std::vector<objc::strong<NSObject>> objects) {
    auto a = objc::make<NSArray>();
    for (auto& o : objects)
        if (o) a->items_.push_back(std::move(o));
    return a;
}

id NSArray::objectAtIndex(unsigned long i) const {
    // The index is unsigned, so a negative number arrives here as a huge one and fails the same
    // test. Reading past the end stops the process, while the mutable array's methods tolerate a
    // bad index.
    if (i >= items_.size()) {
        std::fprintf(stderr, "*** -[NSArray objectAtIndex:]: index %lu beyond bounds [0 .. %zu]\n", i, items_.size());
        std::abort();
    }
    return items_[i].get();
}

bool NSArray::containsObject(id obj) const { return indexOfObject(obj) >= 0; }

// Gives the first match by objectsEqual, not by pointer alone; -1 means absent, which is what
// containsObject tests for.
long NSArray::indexOfObject(id obj) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (objectsEqual(items_[i].get(), obj)) return static_cast<long>(i);
    return -1;
}

NSArrayRef NSArray::reversed() const {
    auto a = objc::make<NSArray>();
    a->items_.assign(items_.rbegin(), items_.rend());
    return a;
}

// A shallow copy: the new array has its own list, but both lists hold the same element objects.
NSMutableArrayRef NSArray::mutableCopy() const {
    auto a = objc::make<NSMutableArray>();
    a->items_ = items_;
    return a;
}

static NSString* array_description(id self, SEL) {
    auto* a = static_cast<NSArray*>(self);
    std::string s = "(\n";
    const auto& items = a->items();
    for (size_t i = 0; i < items.size(); ++i) {
        s += "    " + ns::describe(items[i].get());
        // Each element but the last gets a comma, so an empty array prints just the two
        // parentheses on separate lines.
        s += i + 1 < items.size() ? ",\n" : "\n";
    }
    return objc::autoreleased(NSString::string(s + ")"));
}
static unsigned long array_count(id self, SEL) { return static_cast<NSArray*>(self)->count(); }
static id array_objectAtIndex(id self, SEL, unsigned long i) { return static_cast<NSArray*>(self)->objectAtIndex(i); }

MV_OBJC_IMPLEMENT(NSArray, NSObject, [](Class c) {
    objc::addFunction(c, "description", &array_description);
    objc::addFunction(c, "count", &array_count);
    objc::addFunction(c, "objectAtIndex:", &array_objectAtIndex);
})

NSMutableArrayRef NSMutableArray::array() { return objc::make<NSMutableArray>(); }
void NSMutableArray::addObject(id obj) {
    if (obj) items_.emplace_back(static_cast<NSObject*>(obj));
}
void NSMutableArray::insertObject(id obj, unsigned long index) {
    if (!obj) return;
    // An index past the end is clamped, so inserting at 9 into three elements appends at position
    // 3.
    if (index > items_.size()) index = items_.size();
    items_.insert(items_.begin() + static_cast<long>(index), objc::strong<NSObject>(static_cast<NSObject*>(obj)));
}
void NSMutableArray::removeObjectAtIndex(unsigned long index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<long>(index));
}
void NSMutableArray::removeObject(id obj) {
    // Removes each element equal to the object, not just the first.
    std::erase_if(items_, [&](const objc::strong<NSObject>& o) { return objectsEqual(o.get(), obj); });
}
void NSMutableArray::addObjectsFromArray(const NSArray* other) {
    if (other) items_.insert(items_.end(), other->items_.begin(), other->items_.end());
}

// Registers no messages of its own; description, count and objectAtIndex: are inherited from
// NSArray.
MV_OBJC_IMPLEMENT(NSMutableArray, NSArray, [](Class) {})

namespace {
// The constructor runs during static initialization, so both classes are set up without waiting
// for C++ code to use them.
struct RegisterArray {
    RegisterArray() {
        (void)NSArray::class_();
        (void)NSMutableArray::class_();
    }
} registerArray;
}  // namespace
