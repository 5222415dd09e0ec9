// Classes and metaclasses: the class table, platform classes written in C++,
// class pairs made at run time, and instances.
#include "Classes.h"

namespace objc {

namespace {

// The first objc_object built on the thread takes this value and clears it. An object's base part
// is built before its members, so objects made by its own constructor do not pick up its class.
thread_local Class t_pendingIsa = nullptr;

Class rootClassOf(Class cls) {
    Class c = cls;
    while (c->superclass) c = c->superclass;
    return c;
}

}  // namespace

// Recursive because a caller may already hold it, as class_replaceMethod does when it calls
// class_addMethod. It is not deleted, so code running in static destructors can still take it.
std::recursive_mutex& runtimeLock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

ClassTable& classTable() {
    static auto* t = new ClassTable;
    return *t;
}

// A name that is already registered gives back the first class, and the other arguments are
// ignored.
Class registerCxxClass(const char* name, Class superclass, CxxAlloc alloc, CxxDestroy destroy) {
    std::lock_guard g(runtimeLock());
    auto& t = classTable();
    if (auto it = t.classes.find(name); it != t.classes.end()) return it->second;
    Class cls = new objc_class();
    Class meta = new objc_class();
    cls->name = name;
    meta->name = name;
    meta->meta = true;
    cls->superclass = superclass;
    cls->alloc = alloc;
    cls->destroy = destroy;
    cls->isa = meta;
    if (superclass) {
        // The metaclass chain runs beside the class chain, so class methods are inherited too.
        // With Button under View under NSObject, Button's metaclass has View's metaclass as
        // superclass and NSObject's metaclass as isa.
        meta->superclass = superclass->isa;
        meta->isa = rootClassOf(superclass)->isa;
    } else {
        // The root metaclass is its own class and inherits from the root class.
        meta->superclass = cls;
        meta->isa = meta;
    }
    cls->registered = meta->registered = true;
    t.classes.emplace(name, cls);
    t.order.push_back(cls);
    bumpMethodGeneration();
    return cls;
}

// A class made by objc_allocateClassPair has no allocator of its own, so its nearest C++ ancestor
// builds the instances, which still get the run-time class as isa.
CxxAlloc classAllocator(Class cls) {
    for (Class c = cls; c; c = c->superclass)
        if (c->alloc) return c->alloc;
    return nullptr;
}

CxxDestroy classDestroyer(Class cls) {
    for (Class c = cls; c; c = c->superclass)
        if (c->destroy) return c->destroy;
    return nullptr;
}

bool isSubclass(Class cls, Class ancestor) {
    if (!ancestor) return false;
    for (Class c = cls; c; c = c->superclass)
        if (c == ancestor) return true;
    return false;
}

bool isKindOf(id obj, Class cls) { return obj && isSubclass(obj->isa, cls); }

}  // namespace objc

using namespace objc;

// The class that class_createInstance is making, for the constructor of the C++
// object that its allocator builds.
objc_object::objc_object() : isa(t_pendingIsa) { t_pendingIsa = nullptr; }

// The derived parts are already gone here. objc_release removes associations earlier, while the
// object is whole; this covers objects deleted in other ways.
objc_object::~objc_object() {
    if (assoc_) objc_removeAssociatedObjects(this);
}

extern "C" {

Class objc_lookUpClass(const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(runtimeLock());
    auto& t = classTable();
    auto it = t.classes.find(std::string_view(name));
    return it == t.classes.end() ? nullptr : it->second;
}

Class objc_getClass(const char* name) { return objc_lookUpClass(name); }

Class objc_getMetaClass(const char* name) {
    Class c = objc_lookUpClass(name);
    return c ? c->isa : nullptr;
}

Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }
const char* object_getClassName(id obj) { return obj ? obj->isa->name.c_str() : "nil"; }
const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }
Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }
BOOL class_isMetaClass(Class cls) { return cls && cls->meta; }

// Returns the full count even when the buffer is null or too short, so a caller can ask for the
// size first.
int objc_getClassList(Class* buffer, int bufferCount) {
    std::lock_guard g(runtimeLock());
    auto& order = classTable().order;
    int n = static_cast<int>(order.size());
    for (int i = 0; buffer && i < n && i < bufferCount; ++i) buffer[i] = order[i];
    return n;
}

// The new class stays out of the class table until objc_registerClassPair. Its name waits in the
// pending set meanwhile, so a second pair cannot take it.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
    if (!superclass || !name || extraBytes != 0) return nullptr;
    std::lock_guard g(runtimeLock());
    auto& t = classTable();
    if (t.classes.count(name) || t.pending.count(name)) return nullptr;
    Class cls = new objc_class();
    Class meta = new objc_class();
    cls->name = meta->name = name;
    meta->meta = true;
    cls->superclass = superclass;
    meta->superclass = superclass->isa;
    meta->isa = rootClassOf(superclass)->isa;
    cls->isa = meta;
    t.pending.insert(name);
    return cls;
}

void objc_registerClassPair(Class cls) {
    if (!cls || cls->registered || cls->meta) return;
    std::lock_guard g(runtimeLock());
    auto& t = classTable();
    t.pending.erase(cls->name);
    cls->registered = cls->isa->registered = true;
    t.classes.emplace(cls->name, cls);
    t.order.push_back(cls);
    bumpMethodGeneration();
}

id class_createInstance(Class cls, size_t) {
    if (!cls || cls->meta) return nullptr;
    CxxAlloc alloc = classAllocator(cls);
    if (!alloc) return nullptr;
    t_pendingIsa = cls;
    id obj = alloc();
    // Cleared again in case the allocator built no objc_object; otherwise the next unrelated
    // object on this thread would take this class.
    t_pendingIsa = nullptr;
    return obj;
}

}  // extern "C"
