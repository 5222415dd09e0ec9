/*
 * Holds a row and a section as one object that can be compared, hashed and sorted, as the key of a
 * table cell. The fields are set only in the factory here; the messages read them back through
 * row() and section(). Equality, hash and order all rest on the same two numbers and have to stay
 * in step.
 */
#include <UIKit/NSIndexPath.h>

NSIndexPathRef NSIndexPath::indexPathForRow(long row, long section) {
    auto p = objc::make<NSIndexPath>();
    p->row_ = row;
    p->section_ = section;
    return p;
}

MV_OBJC_IMPLEMENT(NSIndexPath, NSObject, [](Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)),
        "indexPathForRow:inSection:", +[](id, SEL, long row, long section) -> id {
            // The C++ factory returns an owning reference, while a message hands back an object
            // the caller does not own, hence the autorelease.
            return objc::autoreleased(NSIndexPath::indexPathForRow(row, section));
        });
    objc::addMethod<&NSIndexPath::row>(c, "row");
    objc::addMethod<&NSIndexPath::section>(c, "section");
    objc::addFunction(
        c, "isEqual:", +[](id self, SEL, id other) -> bool {
            return static_cast<NSIndexPath*>(self)->isEqualToIndexPath(objc::cast<NSIndexPath>(other));
        });
    objc::addFunction(
        c, "hash", +[](id self, SEL) -> unsigned long {
            auto* p = static_cast<NSIndexPath*>(self);
            // The multiplier keeps neighbouring sections far apart: section 2, row 5 gives 2 *
            // 1000003 + 5 = 2000011.
            return static_cast<unsigned long>(p->section()) * 1000003u + static_cast<unsigned long>(p->row());
        });
    objc::addFunction(
        c, "compare:", +[](id self, SEL, id other) -> long {
            auto* a = static_cast<NSIndexPath*>(self);
            auto* b = objc::cast<NSIndexPath>(other);
            // Anything that is not an index path sorts before this one. Otherwise the section
            // decides and the row only breaks ties, so section 0, row 9 comes before section 1,
            // row 0.
            if (!b) return 1;
            if (a->section() != b->section()) return a->section() < b->section() ? -1 : 1;
            return a->row() == b->row() ? 0 : a->row() < b->row() ? -1 : 1;
        });
    objc::addFunction(
        c, "description", +[](id self, SEL) -> NSString* {
            auto* p = static_cast<NSIndexPath*>(self);
            return ns::str(
                ns::formatString("<NSIndexPath: %p> {length = 2, path = %ld - %ld}", {self, p->section(), p->row()}));
        });
})

namespace {
struct RegisterIndexPath {
    RegisterIndexPath() { (void)NSIndexPath::class_(); }
} registerIndexPath;
}  // namespace
