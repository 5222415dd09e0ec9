// The runtime's own state: class objects, their method and property tables, and
// the lock that guards them. Private to the runtime library.
#pragma once

#include <objc/runtime.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct objc_method {
    SEL name;
    IMP imp;
    std::string types;
    // The types' canonical form, made at the first checked send (under the runtime's
    // lock): a method's types never change, and parsing them at every send made the
    // debug check most of a debug build's time.
    std::string canonicalTypes;
    bool canonicalMade = false;
};

struct objc_property {
    std::string name;
    std::string attributes;
};

struct objc_class : objc_object {
    std::string name;
    Class superclass = nullptr;
    bool meta = false;
    bool registered = false;
    objc::CxxAlloc alloc = nullptr;
    objc::CxxDestroy destroy = nullptr;
    std::unordered_map<SEL, std::unique_ptr<objc_method>> methods;
    std::vector<SEL> methodOrder;
    std::vector<std::unique_ptr<objc_property>> properties;
    // Lookups, valid while cacheGeneration equals the global method generation.
    std::unordered_map<SEL, IMP> cache;
    uint64_t cacheGeneration = ~0ull;
};

namespace objc {

// What an object keeps beside its class: the runtime's functions reach it here.
struct ObjectState {
    static std::atomic<uint32_t>& refs(id obj) { return obj->refs_; }
    static AssocTable*& associations(id obj) { return obj->assoc_; }
};

// One lock for the class and method tables; lookups are short and never call out.
std::recursive_mutex& runtimeLock();

// Looked up by C string or view without building a std::string for each lookup.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

struct ClassTable {
    NameMap<Class> classes;                   // registered
    std::unordered_set<std::string> pending;  // allocated, not yet registered
    std::vector<Class> order;
};
// Lives for the process: classes are immortal. Guarded by runtimeLock().
ClassTable& classTable();

inline bool isClassObject(id obj) { return obj->isa && obj->isa->meta; }

// With runtimeLock() held.
Method findOwnMethod(Class cls, SEL sel);
Method findMethod(Class cls, SEL sel);
// Invalidates every method cache; with runtimeLock() held.
void bumpMethodGeneration();

CxxDestroy classDestroyer(Class cls);

}  // namespace objc
