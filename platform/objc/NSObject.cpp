// The root class NSObject and its messages, registered when the runtime loads.
#include <objc/NSObject.h>

#include "Classes.h"

#include <malloc.h>

using namespace objc;

// The receiver is the class object itself, so a subclass that inherits this method gets instances
// of the subclass.
static id nsobject_alloc(id self, SEL) { return class_createInstance(reinterpret_cast<Class>(self), 0); }
// Goes through message sends, so a subclass that overrides alloc or init is respected.
static id nsobject_new(id self, SEL) { return allocInit(reinterpret_cast<Class>(self)); }
// Needed beside the instance version: lookup on a class object ends at NSObject's instance
// methods, because the root metaclass inherits from NSObject. Without this one, sending class to a
// class would answer its metaclass.
static Class nsobject_classOfClass(id self, SEL) { return reinterpret_cast<Class>(self); }
static Class nsobject_class(id self, SEL) { return self->isa; }
static Class nsobject_superclassOfClass(id self, SEL) { return reinterpret_cast<Class>(self)->superclass; }
static Class nsobject_superclass(id self, SEL) { return self->isa->superclass; }
static id nsobject_self(id self, SEL) { return self; }
static bool nsobject_isKindOfClass(id self, SEL, Class cls) { return isSubclass(self->isa, cls); }
static bool nsobject_isMemberOfClass(id self, SEL, Class cls) { return self->isa == cls; }
static bool nsobject_respondsToSelector(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }
// Asks about instances of the receiving class, whereas respondsToSelector: asks about the receiver
// itself.
static bool nsobject_instancesRespond(id self, SEL, SEL sel) {
    return class_respondsToSelector(reinterpret_cast<Class>(self), sel);
}
// Matches the pointer comparison in isEqual:, so a subclass that changes one must change the other
// to keep equal objects hashing equally.
static unsigned long nsobject_hash(id self, SEL) { return reinterpret_cast<uintptr_t>(self); }
static bool nsobject_isEqual(id self, SEL, id other) { return self == other; }
static id nsobject_retain(id self, SEL) { return objc_retain(self); }
static void nsobject_release(id self, SEL) { objc_release(self); }
static id nsobject_autorelease(id self, SEL) { return objc_autorelease(self); }

Class NSObject::class_() {
    // Runs once, on first use. Classes defined with MV_OBJC_IMPLEMENT call their superclass's
    // class_() first, so the root exists before them whichever static initializer runs first.
    static Class cls = [] {
        Class c = registerCxxClass("NSObject", nullptr, &cxxAlloc<NSObject>, &cxxDestroy<NSObject>);
        Class meta = object_getClass(reinterpret_cast<id>(c));
        addFunction(meta, "alloc", &nsobject_alloc);
        addFunction(meta, "new", &nsobject_new);
        addFunction(meta, "class", &nsobject_classOfClass);
        addFunction(meta, "superclass", &nsobject_superclassOfClass);
        addFunction(meta, "instancesRespondToSelector:", &nsobject_instancesRespond);
        // Shares the function of self: the C++ constructor has already set the object up, so init
        // just hands it back.
        addFunction(c, "init", &nsobject_self);
        addFunction(c, "self", &nsobject_self);
        addFunction(c, "class", &nsobject_class);
        addFunction(c, "superclass", &nsobject_superclass);
        addFunction(c, "isKindOfClass:", &nsobject_isKindOfClass);
        addFunction(c, "isMemberOfClass:", &nsobject_isMemberOfClass);
        addFunction(c, "respondsToSelector:", &nsobject_respondsToSelector);
        addFunction(c, "hash", &nsobject_hash);
        addFunction(c, "isEqual:", &nsobject_isEqual);
        addFunction(c, "retain", &nsobject_retain);
        addFunction(c, "release", &nsobject_release);
        addFunction(c, "autorelease", &nsobject_autorelease);
        return c;
    }();
    return cls;
}

void objc::registerRootClasses() { (void)NSObject::class_(); }

namespace {
// The constructor of this static object runs at load, and sets the allocator options before the
// first class is registered.
struct RegisterAtLoad {
    RegisterAtLoad() {
        // Objects come and go by the thousand on every icon update; like the device's
        // allocator, keep freed memory for reuse rather than returning it to the
        // system at each free (and faulting it back in at the next update).
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        // Each growth of the heap asks for 4 MiB more than needed, so many small allocations cause
        // fewer system calls.
        mallopt(M_TOP_PAD, 4 << 20);
        objc::registerRootClasses();
    }
} registerAtLoad;
}  // namespace
