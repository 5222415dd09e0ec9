/*
 * Arrays hold strong references in a vector that the immutable class owns. The mutable subclass
 * edits the same vector as a friend and adds no storage, so inherited readers see its changes at
 * once.
 */
#pragma once

#include <Foundation/NSString.h>

#include <vector>

class NSArray;
class NSMutableArray;
using NSArrayRef = objc::strong<NSArray>;
using NSMutableArrayRef = objc::strong<NSMutableArray>;

class NSArray : public NSObject {
    MV_OBJC_CLASS(NSArray)
public:
    NSArray() = default;
    static NSArrayRef array();
    // Nothing in `objects` is skipped, as an array cannot hold nil.
    static NSArrayRef arrayWithObjects(std::vector<objc::strong<NSObject>> objects);
    template <class... T>
    static NSArrayRef of(T*... objects) {
        // The cast adjusts no address, so it relies on each T having its NSObject base at offset
        // zero.
        return arrayWithObjects({objc::strong<NSObject>(reinterpret_cast<NSObject*>(objects))...});
    }
    unsigned long count() const { return items_.size(); }
    id objectAtIndex(unsigned long i) const;  // aborts out of range, as the platform raises
    // An empty array gives nothing, as front() on an empty vector is undefined.
    id firstObject() const { return items_.empty() ? nullptr : items_.front().get(); }
    id lastObject() const { return items_.empty() ? nullptr : items_.back().get(); }
    bool containsObject(id obj) const;
    long indexOfObject(id obj) const;  // -1 when absent
    NSArrayRef reversed() const;
    NSMutableArrayRef mutableCopy() const;
    // Fast enumeration.
    const std::vector<objc::strong<NSObject>>& items() const { return items_; }
    // Iterators point into the vector itself, so adding or removing elements during a loop can
    // invalidate them.
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    friend class NSMutableArray;
    std::vector<objc::strong<NSObject>> items_;
};

class NSMutableArray : public NSArray {
    MV_OBJC_CLASS(NSMutableArray)
public:
    NSMutableArray() = default;
    static NSMutableArrayRef array();
    void addObject(id obj);
    void insertObject(id obj, unsigned long index);
    void removeObjectAtIndex(unsigned long index);
    void removeObject(id obj);  // every occurrence
    // Releases the array's references; objects held elsewhere live on.
    void removeAllObjects() { items_.clear(); }
    void addObjectsFromArray(const NSArray* other);
};
