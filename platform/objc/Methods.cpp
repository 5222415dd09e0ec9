// Method tables and dispatch: adding and replacing implementations, lookups
// through the class chain, and the caches in front of them.
#include "Classes.h"

#include <objc/message.h>

#include <cstdio>
#include <cstdlib>

namespace objc {

namespace {

// Stamps both levels of cache. One counter serves all classes, because a change to a class also
// changes what its subclasses inherit.
std::atomic<uint64_t> g_generation{1};

// The class's own cache, emptied on the first lookup after a generation change. The method changes
// in this file bump the counter under the same lock, so entries cannot be stamped newer than the
// tables they came from.
IMP lookUpImpLocked(Class cls, SEL sel) {
    std::lock_guard g(runtimeLock());
    uint64_t gen = methodGeneration();
    if (cls->cacheGeneration != gen) {
        cls->cache.clear();
        cls->cacheGeneration = gen;
    }
    if (auto it = cls->cache.find(sel); it != cls->cache.end()) return it->second;
    Method m = findMethod(cls, sel);
    IMP imp = m ? m->imp : nullptr;
    // A miss is stored as null too, so asking again for an absent method does not walk the chain.
    cls->cache.emplace(sel, imp);
    return imp;
}

}  // namespace

uint64_t methodGeneration() { return g_generation.load(std::memory_order_acquire); }
void bumpMethodGeneration() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

Method findOwnMethod(Class cls, SEL sel) {
    auto it = cls->methods.find(sel);
    return it == cls->methods.end() ? nullptr : it->second.get();
}

Method findMethod(Class cls, SEL sel) {
    // Starts at the class itself, so an override hides the superclass's method.
    for (Class c = cls; c; c = c->superclass)
        if (Method m = findOwnMethod(c, sel)) return m;
    return nullptr;
}

IMP lookUpImp(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    // A small per-thread cache in front of the class caches: a hit takes no lock.
    struct Slot {
        Class cls;
        SEL sel;
        uint64_t generation;
        IMP imp;
    };
    thread_local Slot fast[512] = {};
    // Read before the slow lookup: if a method changes in between, the slot carries the older
    // number and misses next time.
    uint64_t now = methodGeneration();
    // Shifts drop low address bits that alignment leaves equal. For cls 0x1000 and sel 0x2008:
    // 0x100 ^ 0x401 = 0x501, and & 511 gives slot 257. Pairs that collide overwrite each other,
    // hence the comparison of both keys.
    Slot& slot = fast[((reinterpret_cast<uintptr_t>(cls) >> 4) ^ (reinterpret_cast<uintptr_t>(sel) >> 3)) & 511];
    if (slot.cls == cls && slot.sel == sel && slot.generation == now) return slot.imp;
    IMP found = lookUpImpLocked(cls, sel);
    slot = Slot{cls, sel, now, found};
    return found;
}

void unrecognizedSelector(id self, SEL sel) {
    bool isClass = self && isClassObject(self);
    std::fprintf(stderr, "%c[%s %s]: unrecognized selector sent to %s %p\n", isClass ? '+' : '-',
                 object_getClassName(self), sel ? sel_getName(sel) : "(null)", isClass ? "class" : "instance",
                 static_cast<void*>(self));
    std::abort();
}

// Reads self->isa unchecked, so self must not be null.
IMP lookUpImpOrAbort(id self, SEL sel) {
    IMP imp = lookUpImp(self->isa, sel);
    if (!imp) unrecognizedSelector(self, sel);
    return imp;
}

// Both steps are ordinary sends, so a class's own alloc or init takes part. The result is what
// init returns, which may be another object.
id allocInit(Class cls) {
    id obj = send<id>(cls, "alloc"_sel);
    return send<id>(obj, "init"_sel);
}

}  // namespace objc

using namespace objc;

extern "C" {

BOOL class_respondsToSelector(Class cls, SEL sel) { return lookUpImp(cls, sel) != nullptr; }

// Looks at the class's own table alone: an inherited method does not stop the add, it gets
// overridden.
BOOL class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
    if (!cls || !sel || !imp) return NO;
    std::lock_guard g(runtimeLock());
    if (findOwnMethod(cls, sel)) return NO;
    cls->methods.emplace(sel, std::make_unique<objc_method>(objc_method{sel, imp, types ? types : "", {}, false}));
    cls->methodOrder.push_back(sel);
    bumpMethodGeneration();
    return YES;
}

IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types) {
    if (!cls || !sel || !imp) return nullptr;
    std::lock_guard g(runtimeLock());
    if (Method m = findOwnMethod(cls, sel)) {
        IMP old = m->imp;
        m->imp = imp;
        bumpMethodGeneration();
        return old;
    }
    // Takes runtimeLock() again, which works because the mutex is recursive.
    class_addMethod(cls, sel, imp, types);
    return nullptr;
}

Method class_getOwnMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    std::lock_guard g(runtimeLock());
    return findOwnMethod(cls, sel);
}

Method class_getInstanceMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    std::lock_guard g(runtimeLock());
    return findMethod(cls, sel);
}

// Class methods live in the metaclass, reached through isa; a metaclass passed in is searched
// directly.
Method class_getClassMethod(Class cls, SEL sel) {
    return cls ? class_getInstanceMethod(cls->meta ? cls : cls->isa, sel) : nullptr;
}

IMP class_getMethodImplementation(Class cls, SEL sel) { return lookUpImp(cls, sel); }

// Own methods in the order they were added, without inherited ones. The caller frees the array,
// but not the methods in it; with no methods the result is null and the count 0.
Method* class_copyMethodList(Class cls, unsigned int* outCount) {
    std::lock_guard g(runtimeLock());
    size_t n = cls ? cls->methodOrder.size() : 0;
    if (outCount) *outCount = static_cast<unsigned>(n);
    if (!n) return nullptr;
    // The extra zeroed element ends the list with a null.
    auto* list = static_cast<Method*>(std::calloc(n + 1, sizeof(Method)));
    for (size_t i = 0; i < n; ++i) list[i] = cls->methods[cls->methodOrder[i]].get();
    return list;
}

SEL method_getName(Method m) { return m ? m->name : nullptr; }
IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }
const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

// Acts on the method entry itself, so subclasses that inherit it change as well; the bump makes
// cached pointers to the old code stale.
IMP method_setImplementation(Method m, IMP imp) {
    if (!m || !imp) return nullptr;
    std::lock_guard g(runtimeLock());
    IMP old = m->imp;
    m->imp = imp;
    bumpMethodGeneration();
    return old;
}

}  // extern "C"
