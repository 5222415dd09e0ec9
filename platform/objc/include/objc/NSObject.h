// The root class. Its messages: +alloc +new +class -init -class -self -superclass
// -isKindOfClass: -isMemberOfClass: -respondsToSelector: -hash -isEqual:
// -retain -release -autorelease -description (answered by Foundation).
#pragma once

#include <objc/message.h>

class NSObject : public objc_object {
public:
    static Class class_();
    NSObject() = default;
    ~NSObject() = default;

    Class getClass() const { return isa; }
    bool isKindOfClass(Class cls) const { return objc::isKindOf(const_cast<NSObject*>(this), cls); }
    bool respondsToSelector(SEL sel) const { return class_respondsToSelector(isa, sel); }
};

namespace objc {
// Registers the classes of the runtime library itself.
void registerRootClasses();
}
