/*
 * Keeps the process-wide tables of selectors, classes and methods, finds the implementation a
 * message runs, and manages the lifetime of instances. A lookup goes from a per-thread cache to
 * the class's own cache and then up the superclass chain; a method change bumps one global
 * generation number, which makes those caches stale. Instances are built by a C++ allocator that
 * picks up its class through a thread-local variable, and the release that drops the last
 * reference clears associated objects before running the C++ destroyer. The root class is
 * registered at load time, so that later classes have something to inherit from.
 */
#include <objc/NSObject.h>
#include <objc/runtime.h>

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Owned by the selector table and not removed from it, so its address can stand for the name and
// selectors are compared as pointers.
struct objc_selector {
    std::string name;
};

// Held through a unique_ptr in its class, so a Method handed to a caller stays valid while the
// method map grows or its implementation is swapped.
struct objc_method {
    SEL name;
    IMP imp;
    std::string types;
};

// The attributes are one comma-separated string, put together once in class_addProperty.
struct objc_property {
    std::string name;
    std::string attributes;
};

// Used for both halves of a pair: the class, whose methods serve its instances, and the metaclass,
// whose methods serve the class object itself.
struct objc_class : objc_object {
    std::string name;
    Class superclass = nullptr;
    bool meta = false;
    // False between objc_allocateClassPair and objc_registerClassPair; in that time the class
    // takes methods but cannot be found by name.
    bool registered = false;
    // Null in a class made at run time and in a metaclass; classAllocator and classDestroyer then
    // look further up the superclass chain.
    objc::CxxAlloc alloc = nullptr;
    objc::CxxDestroy destroy = nullptr;
    std::unordered_map<SEL, std::unique_ptr<objc_method>> methods;
    // Insertion order of the keys in `methods`, which is itself unordered. Both must be extended
    // together, since class_copyMethodList walks this one and looks each entry up in the map.
    std::vector<SEL> methodOrder;
    std::vector<std::unique_ptr<objc_property>> properties;
    // Lookups, valid while cacheGeneration equals the global method generation.
    std::unordered_map<SEL, IMP> cache;
    // Starts at a value the generation counter, which begins at 1, does not hold, so the first
    // lookup sets the cache up.
    uint64_t cacheGeneration = ~0ull;
};

namespace objc {

// `policy` belongs to this value: it decides whether the value is released when the entry goes,
// whatever policy the replacing value brings.
struct AssocEntry {
    const void* key;
    id value;
    objc_AssociationPolicy policy;
};
struct AssocTable {
    std::vector<AssocEntry> entries;
};

namespace {

// One lock for the class and method tables; lookups are short and never call out.
std::recursive_mutex& lock() {
    // Allocated once and not freed, so code that runs during static destruction can still take it.
    // It is recursive because class_replaceMethod calls class_addMethod while holding it.
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Looked up by C string or view without building a std::string for each lookup.
struct NameHash {
    using is_transparent = void;
    // Must hash a view exactly as the stored std::string with the same characters hashes, which
    // the standard guarantees for std::string_view.
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

struct Tables {
    NameMap<std::unique_ptr<objc_selector>> selectors;
    NameMap<Class> classes;                   // registered
    // Reserves the names, so that a second objc_allocateClassPair with the same name fails before
    // the first pair is registered.
    std::unordered_set<std::string> pending;  // allocated, not yet registered
    std::vector<Class> order;
};
Tables& tables() {
    static auto* t = new Tables;  // lives for the process: classes are immortal
    return *t;
}

// Starts at 1 and only grows. It is atomic because lookUpImp reads it without the lock.
std::atomic<uint64_t> g_generation{1};
// Carries the class from class_createInstance into the objc_object constructor, which takes no
// arguments. Being per thread, it keeps simultaneous creations apart.
thread_local Class t_pendingIsa = nullptr;

// The pending class is cleared first so that the new object starts with a null isa; the caller
// must then set isa on both halves of the pair.
Class newClassObject() {
    t_pendingIsa = nullptr;
    auto* c = new objc_class();
    c->refs_ = 1;
    return c;
}

// An object is a class when its own class is a metaclass. This is also true of metaclasses, whose
// isa is the root metaclass.
bool isClassObject(id obj) { return obj->isa && obj->isa->meta; }

Method findOwn(Class cls, SEL sel) {
    auto it = cls->methods.find(sel);
    return it == cls->methods.end() ? nullptr : it->second.get();
}

// The nearest definition wins, so a subclass's method hides an inherited one. Callers hold the
// lock.
Method findMethod(Class cls, SEL sel) {
    for (Class c = cls; c; c = c->superclass)
        if (Method m = findOwn(c, sel)) return m;
    return nullptr;
}

// Call it after the table has changed and before the lock is let go. Bumped earlier, it would let
// a cache store the old implementation under the new number.
void bumpGeneration() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

Class rootClassOf(Class cls) {
    Class c = cls;
    while (c->superclass) c = c->superclass;
    return c;
}

// Objects owed one release each on this thread. Whatever is left is released when the thread ends,
// last in first out; each object is popped before its release because that release may autorelease
// more.
struct Pool {
    std::vector<id> objects;
    ~Pool() {
        while (!objects.empty()) {
            id o = objects.back();
            objects.pop_back();
            objc_release(o);
        }
    }
};
thread_local Pool t_pool;

}  // namespace

uint64_t methodGeneration() { return g_generation.load(std::memory_order_acquire); }

IMP lookUpImpLocked(Class cls, SEL sel);

// Registering a name again returns the existing class and ignores the other arguments. The
// superclass must already be registered, since its isa supplies the new metaclass's parent.
Class registerCxxClass(const char* name, Class superclass, CxxAlloc alloc, CxxDestroy destroy) {
    std::lock_guard g(lock());
    auto& t = tables();
    if (auto it = t.classes.find(name); it != t.classes.end()) return it->second;
    Class cls = newClassObject();
    Class meta = newClassObject();
    cls->name = name;
    meta->name = name;
    meta->meta = true;
    cls->superclass = superclass;
    cls->alloc = alloc;
    cls->destroy = destroy;
    cls->isa = meta;
    if (superclass) {
        // Metaclasses inherit in parallel with their classes, which is how class methods are
        // inherited. For B under A under root R, meta-B inherits from meta-A, and the isa of both
        // is meta-R.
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
    bumpGeneration();
    return cls;
}

// The nearest ancestor with an allocator decides, so a run-time subclass of a C++ class gets the
// C++ type of that ancestor.
CxxAlloc classAllocator(Class cls) {
    for (Class c = cls; c; c = c->superclass)
        if (c->alloc) return c->alloc;
    return nullptr;
}

// Same walk as classAllocator, so an object is destroyed as the C++ type it was allocated as.
static CxxDestroy classDestroyer(Class cls) {
    for (Class c = cls; c; c = c->superclass)
        if (c->destroy) return c->destroy;
    return nullptr;
}

// A class counts as its own subclass; a null ancestor matches nothing.
bool isSubclass(Class cls, Class ancestor) {
    if (!ancestor) return false;
    for (Class c = cls; c; c = c->superclass)
        if (c == ancestor) return true;
    return false;
}

bool isKindOf(id obj, Class cls) { return obj && isSubclass(obj->isa, cls); }

// Answers null for a missing method as well as for null arguments, and the missing answer is
// cached too. Adding the method later bumps the generation, which retires that answer.
IMP lookUpImp(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    // A small per-thread cache in front of the class caches: a hit takes no lock.
    struct Slot {
        Class cls;
        SEL sel;
        uint64_t generation;
        IMP imp;
    };
    // Direct-mapped: each class and selector pair has one slot, and a colliding pair overwrites
    // it. An empty slot cannot match, because `cls` is not null here.
    thread_local Slot fast[512] = {};
    // Read before the slow lookup on purpose. If a method changes in between, the result is stored
    // under the old number and the next call looks again instead of trusting it.
    uint64_t now = methodGeneration();
    // The shifts drop low address bits that alignment keeps mostly constant. For a class at 0x1230
    // and a selector at 0x4568, 0x123 ^ 0x8AD is 0x98E, and masking with 511 gives slot 398.
    Slot& slot = fast[((reinterpret_cast<uintptr_t>(cls) >> 4) ^ (reinterpret_cast<uintptr_t>(sel) >> 3)) & 511];
    if (slot.cls == cls && slot.sel == sel && slot.generation == now) return slot.imp;
    IMP found = lookUpImpLocked(cls, sel);
    slot = Slot{cls, sel, now, found};
    return found;
}

IMP lookUpImpLocked(Class cls, SEL sel) {
    std::lock_guard g(lock());
    uint64_t gen = methodGeneration();
    // The whole class cache is dropped when any method anywhere has changed, so no one has to work
    // out which subclasses inherit the changed method.
    if (cls->cacheGeneration != gen) {
        cls->cache.clear();
        cls->cacheGeneration = gen;
    }
    if (auto it = cls->cache.find(sel); it != cls->cache.end()) return it->second;
    Method m = findMethod(cls, sel);
    IMP imp = m ? m->imp : nullptr;
    // A null result is stored as well, so repeated questions about a method that does not exist
    // skip the walk.
    cls->cache.emplace(sel, imp);
    return imp;
}

void unrecognizedSelector(id self, SEL sel) {
    // A class and its metaclass share one name, so isa->name prints the right class in both cases
    // and only the sign differs.
    bool isClass = self && isClassObject(self);
    std::fprintf(stderr, "%c[%s %s]: unrecognized selector sent to %s %p\n", isClass ? '+' : '-',
                 self ? self->isa->name.c_str() : "nil", sel ? sel->name.c_str() : "(null)",
                 isClass ? "class" : "instance", static_cast<void*>(self));
    std::abort();
}

IMP lookUpImpOrAbort(id self, SEL sel) {
    IMP imp = lookUpImp(self->isa, sel);
    if (!imp) unrecognizedSelector(self, sel);
    return imp;
}

// Reduces an encoding to what matters when comparing signatures. "v24@0:8@16" becomes "v@:@", and
// "l16@0:8" becomes "q@:".
std::string normalizeEncoding(const char* types) {
    std::string out;
    if (!types) return out;
    for (const char* p = types; *p; ++p) {
        char c = *p;
        if (c == '{' || c == '(') {
            // A struct or union name is copied as it stands: its letters are no qualifiers.
            out += c;
            while (p[1] && p[1] != '=' && p[1] != '}' && p[1] != ')') out += *++p;
            continue;
        }
        if (std::strchr("rnNoORV", c) || (c >= '0' && c <= '9')) continue;
        if (c == '"') {  // class name after '@', or a field name inside a struct
            const char* end = std::strchr(p + 1, '"');
            // A quote that is not closed ends the reading; what was gathered so far is returned.
            if (!end) break;
            p = end;
            continue;
        }
        if (c == 'l') c = 'q';
        if (c == 'L') c = 'Q';
        out += c;
    }
    return out;
}

// Needs a non-null receiver. The lock covers only the search: methods are not removed and their
// type strings do not change once added, so `m` can be read afterwards.
void checkEncoding(id self, SEL sel, const char* expected) {
    Method m;
    {
        std::lock_guard g(lock());
        m = findMethod(self->isa, sel);
    }
    // A missing method is not a signature mismatch; lookUpImpOrAbort is what reports it.
    if (!m) return;
    std::string have = normalizeEncoding(m->types.c_str());
    std::string want = normalizeEncoding(expected);
    if (have != want) {
        std::fprintf(stderr, "objc: message %s sent with signature %s, method has %s\n", sel->name.c_str(),
                     want.c_str(), have.c_str());
        std::abort();
    }
}

id allocInit(Class cls) {
    id obj = send<id>(cls, "alloc"_sel);
    // The result of init is returned, not that of alloc, because an init method may answer with a
    // different object.
    return send<id>(obj, "init"_sel);
}

}  // namespace objc

using namespace objc;

// The pending class is used once. Clearing it here, before any derived member is constructed,
// keeps an object built inside this one's constructor from taking the same class.
objc_object::objc_object() : isa(t_pendingIsa) { t_pendingIsa = nullptr; }

// Catches objects destroyed without objc_release, and associations added while the object was
// being torn down. Normally objc_release has already emptied the table.
objc_object::~objc_object() {
    if (assoc_) objc_removeAssociatedObjects(this);
}

extern "C" {

SEL sel_registerName(const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(lock());
    auto& sels = tables().selectors;
    auto it = sels.find(std::string_view(name));
    if (it != sels.end()) return it->second.get();
    auto s = std::make_unique<objc_selector>();
    s->name = name;
    // The address is taken before ownership moves into the map; a rehash moves the unique_ptr, not
    // the selector it points to.
    SEL result = s.get();
    sels.emplace(name, std::move(s));
    return result;
}

SEL sel_getUid(const char* name) { return sel_registerName(name); }
const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

Class objc_lookUpClass(const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(lock());
    auto& t = tables();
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
BOOL class_respondsToSelector(Class cls, SEL sel) { return lookUpImp(cls, sel) != nullptr; }

// Returns the total number of registered classes even when the buffer is null or too small, so a
// caller can ask for the size first. Classes come in registration order, without metaclasses.
int objc_getClassList(Class* buffer, int bufferCount) {
    std::lock_guard g(lock());
    auto& order = tables().order;
    int n = static_cast<int>(order.size());
    for (int i = 0; buffer && i < n && i < bufferCount; ++i) buffer[i] = order[i];
    return n;
}

BOOL class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
    if (!cls || !sel || !imp) return NO;
    std::lock_guard g(lock());
    // Only the class itself is checked, so an inherited method can be overridden this way.
    if (findOwn(cls, sel)) return NO;
    cls->methods.emplace(sel, std::make_unique<objc_method>(objc_method{sel, imp, types ? types : ""}));
    cls->methodOrder.push_back(sel);
    bumpGeneration();
    return YES;
}

// Returns the previous implementation, or null when the method was added. `types` is used only
// when adding; an existing method keeps its encoding.
IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types) {
    if (!cls || !sel || !imp) return nullptr;
    std::lock_guard g(lock());
    if (Method m = findOwn(cls, sel)) {
        IMP old = m->imp;
        m->imp = imp;
        bumpGeneration();
        return old;
    }
    class_addMethod(cls, sel, imp, types);
    return nullptr;
}

Method class_getOwnMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    std::lock_guard g(lock());
    return findOwn(cls, sel);
}

Method class_getInstanceMethod(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    std::lock_guard g(lock());
    return findMethod(cls, sel);
}

Method class_getClassMethod(Class cls, SEL sel) {
    // A class method is an instance method of the metaclass; a metaclass passed in is searched
    // directly.
    return cls ? class_getInstanceMethod(cls->meta ? cls : cls->isa, sel) : nullptr;
}

IMP class_getMethodImplementation(Class cls, SEL sel) { return lookUpImp(cls, sel); }

Method* class_copyMethodList(Class cls, unsigned int* outCount) {
    std::lock_guard g(lock());
    size_t n = cls ? cls->methodOrder.size() : 0;
    if (outCount) *outCount = static_cast<unsigned>(n);
    if (!n) return nullptr;
    // One extra zeroed element ends the list with a null. The caller frees the array with free(),
    // while the methods in it stay owned by the class. An empty list is a null pointer with a
    // count of 0.
    auto* list = static_cast<Method*>(std::calloc(n + 1, sizeof(Method)));
    for (size_t i = 0; i < n; ++i) list[i] = cls->methods[cls->methodOrder[i]].get();
    return list;
}

SEL method_getName(Method m) { return m ? m->name : nullptr; }
IMP method_getImplementation(Method m) { return m ? m->imp : nullptr; }
const char* method_getTypeEncoding(Method m) { return m ? m->types.c_str() : nullptr; }

// Changes the shared method record, so every subclass that inherits this method gets the new
// implementation too.
IMP method_setImplementation(Method m, IMP imp) {
    if (!m || !imp) return nullptr;
    std::lock_guard g(lock());
    IMP old = m->imp;
    m->imp = imp;
    bumpGeneration();
    return old;
}

BOOL class_addProperty(Class cls, const char* name, const objc_property_attribute_t* attributes,
                       unsigned int attributeCount) {
    if (!cls || !name) return NO;
    std::lock_guard g(lock());
    // Only this class's own properties are compared. A subclass may repeat an inherited name, and
    // class_getProperty then finds the subclass's one first.
    for (auto& p : cls->properties)
        if (p->name == name) return NO;
    std::string attrs;
    for (unsigned i = 0; i < attributeCount; ++i) {
        // Name and value are joined without a separator: {"T", "i"} followed by {"N", ""} gives
        // "Ti,N".
        if (i) attrs += ',';
        attrs += attributes[i].name ? attributes[i].name : "";
        attrs += attributes[i].value ? attributes[i].value : "";
    }
    cls->properties.push_back(std::make_unique<objc_property>(objc_property{name, attrs}));
    return YES;
}

objc_property_t class_getProperty(Class cls, const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(lock());
    for (Class c = cls; c; c = c->superclass)
        for (auto& p : c->properties)
            if (p->name == name) return p.get();
    return nullptr;
}

objc_property_t* class_copyPropertyList(Class cls, unsigned int* outCount) {
    std::lock_guard g(lock());
    size_t n = cls ? cls->properties.size() : 0;
    if (outCount) *outCount = static_cast<unsigned>(n);
    if (!n) return nullptr;
    auto* list = static_cast<objc_property_t*>(std::calloc(n + 1, sizeof(objc_property_t)));
    for (size_t i = 0; i < n; ++i) list[i] = cls->properties[i].get();
    return list;
}

const char* property_getName(objc_property_t p) { return p ? p->name.c_str() : nullptr; }
const char* property_getAttributes(objc_property_t p) { return p ? p->attributes.c_str() : nullptr; }

Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes) {
    // Extra bytes are refused because the C++ allocators take no size.
    if (!superclass || !name || extraBytes != 0) return nullptr;
    std::lock_guard g(lock());
    auto& t = tables();
    if (t.classes.count(name) || t.pending.count(name)) return nullptr;
    Class cls = newClassObject();
    Class meta = newClassObject();
    cls->name = meta->name = name;
    meta->meta = true;
    cls->superclass = superclass;
    meta->superclass = superclass->isa;
    meta->isa = rootClassOf(superclass)->isa;
    cls->isa = meta;
    // The name is held back from lookups until objc_registerClassPair, so methods can be added
    // before other code finds the class.
    t.pending.insert(name);
    return cls;
}

void objc_registerClassPair(Class cls) {
    // A second registration does nothing, so the class enters the list once.
    if (!cls || cls->registered || cls->meta) return;
    std::lock_guard g(lock());
    auto& t = tables();
    t.pending.erase(cls->name);
    cls->registered = cls->isa->registered = true;
    t.classes.emplace(cls->name, cls);
    t.order.push_back(cls);
    bumpGeneration();
}

id class_createInstance(Class cls, size_t) {
    // A metaclass has to be turned away here: its superclass chain ends in the root class, so
    // classAllocator could find the root's allocator for it.
    if (!cls || cls->meta) return nullptr;
    CxxAlloc alloc = classAllocator(cls);
    if (!alloc) return nullptr;
    // This is the requested class, not the ancestor that owns the allocator, so an instance of a
    // run-time subclass answers to its own methods. It is cleared afterwards in case the allocator
    // constructed no object.
    t_pendingIsa = cls;
    id obj = alloc();
    t_pendingIsa = nullptr;
    return obj;
}

// A null value removes the entry. Class objects are skipped.
void objc_setAssociatedObject(id object, const void* key, id value, objc_AssociationPolicy policy) {
    if (!object || isClassObject(object)) return;
    // The new value is retained or copied before the table is touched. Setting the same value
    // again therefore cannot destroy it, and a "copy" method that changes the associations does so
    // before the entries are walked.
    id retained = nullptr;
    if (value) {
        if (policy == OBJC_ASSOCIATION_COPY_NONATOMIC || policy == OBJC_ASSOCIATION_COPY)
            retained =
                class_respondsToSelector(value->isa, "copy"_sel) ? send<id>(value, "copy"_sel) : objc_retain(value);
        else if (policy != OBJC_ASSOCIATION_ASSIGN) retained = objc_retain(value);
        else retained = value;
    }
    AssocEntry old{key, nullptr, OBJC_ASSOCIATION_ASSIGN};
    bool hadOld = false;
    if (!object->assoc_) object->assoc_ = new AssocTable;
    auto& entries = object->assoc_->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->key != key) continue;
        old = *it;
        hadOld = true;
        if (value) *it = AssocEntry{key, retained, policy};
        else entries.erase(it);
        break;
    }
    if (!hadOld && value) entries.push_back(AssocEntry{key, retained, policy});
    // Release last: the old value's teardown may touch this object's associations.
    if (hadOld && old.value && old.policy != OBJC_ASSOCIATION_ASSIGN) objc_release(old.value);
}

// The value is returned without an extra reference; a caller that keeps it must retain it.
id objc_getAssociatedObject(id object, const void* key) {
    if (!object || !object->assoc_) return nullptr;
    for (auto& e : object->assoc_->entries)
        if (e.key == key) return e.value;
    return nullptr;
}

void objc_removeAssociatedObjects(id object) {
    if (!object || !object->assoc_) return;
    AssocTable* table = object->assoc_;
    // Detached before the releases, so a value whose teardown uses this object's associations
    // finds none, or starts a new table, and cannot alter the one being walked.
    object->assoc_ = nullptr;
    for (auto& e : table->entries)
        if (e.value && e.policy != OBJC_ASSOCIATION_ASSIGN) objc_release(e.value);
    delete table;
}

id objc_retain(id obj) {
    // Relaxed order is enough for an increment, since the caller already holds a reference.
    // Classes live for the process and are not counted.
    if (obj && !isClassObject(obj)) obj->refs_.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

void objc_release(id obj) {
    if (!obj || isClassObject(obj)) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire and release order makes other threads' earlier writes visible before the object
    // is destroyed.
    if (obj->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Done while the object is still whole, because sentinels among the associated values clear
    // weak references to it as they go.
    objc_removeAssociatedObjects(obj);
    if (CxxDestroy destroy = classDestroyer(obj->isa)) destroy(obj);
}

// Takes over the caller's reference without retaining. An object added twice is released twice and
// must have two references to give.
id objc_autorelease(id obj) {
    if (obj) t_pool.objects.push_back(obj);
    return obj;
}

uint32_t objc_retainCount(id obj) { return obj ? obj->refs_.load() : 0; }

// The token is the current depth plus one, so an empty pool gives 1 and not null. It has meaning
// only on the thread that made it.
void* objc_autoreleasePoolPush(void) { return reinterpret_cast<void*>(t_pool.objects.size() + 1); }

void objc_autoreleasePoolPop(void* token) {
    size_t mark = reinterpret_cast<size_t>(token);
    if (mark == 0) return;
    --mark;
    // With three objects pooled, push returns 4; popping that token releases until three remain.
    // The size is read again each time round, so objects autoreleased by these releases are
    // drained too, as are pools pushed later and not popped.
    while (t_pool.objects.size() > mark) {
        id o = t_pool.objects.back();
        t_pool.objects.pop_back();
        objc_release(o);
    }
}

}  // extern "C"

// The root class and its messages.

static id nsobject_alloc(id self, SEL) { return class_createInstance(reinterpret_cast<Class>(self), 0); }
// Goes through the alloc and init messages, so a subclass that overrides either one is respected.
static id nsobject_new(id self, SEL) { return allocInit(reinterpret_cast<Class>(self)); }
// A class answers "class" with itself. The instance version would return its metaclass, so the two
// need separate functions.
static Class nsobject_classOfClass(id self, SEL) { return reinterpret_cast<Class>(self); }
static Class nsobject_class(id self, SEL) { return self->isa; }
static Class nsobject_superclassOfClass(id self, SEL) { return reinterpret_cast<Class>(self)->superclass; }
static Class nsobject_superclass(id self, SEL) { return self->isa->superclass; }
static id nsobject_self(id self, SEL) { return self; }
static bool nsobject_isKindOfClass(id self, SEL, Class cls) { return isSubclass(self->isa, cls); }
static bool nsobject_isMemberOfClass(id self, SEL, Class cls) { return self->isa == cls; }
static bool nsobject_respondsToSelector(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }
// The receiver is the class itself, so this searches the methods of its instances, not the class
// methods.
static bool nsobject_instancesRespond(id self, SEL, SEL sel) {
    return class_respondsToSelector(reinterpret_cast<Class>(self), sel);
}
// Hash and equality both rest on identity; a subclass that redefines equality must redefine the
// hash to match.
static unsigned long nsobject_hash(id self, SEL) { return reinterpret_cast<uintptr_t>(self); }
static bool nsobject_isEqual(id self, SEL, id other) { return self == other; }
static id nsobject_retain(id self, SEL) { return objc_retain(self); }
static void nsobject_release(id self, SEL) { objc_release(self); }
static id nsobject_autorelease(id self, SEL) { return objc_autorelease(self); }

// The static makes registration happen once, on the first call, however many callers there are.
Class NSObject::class_() {
    static Class cls = [] {
        Class c = registerCxxClass("NSObject", nullptr, &cxxAlloc<NSObject>, &cxxDestroy<NSObject>);
        Class meta = object_getClass(reinterpret_cast<id>(c));
        addFunction(meta, "alloc", &nsobject_alloc);
        addFunction(meta, "new", &nsobject_new);
        addFunction(meta, "class", &nsobject_classOfClass);
        addFunction(meta, "superclass", &nsobject_superclassOfClass);
        addFunction(meta, "instancesRespondToSelector:", &nsobject_instancesRespond);
        // The root metaclass inherits from this class, so these methods also answer messages sent
        // to a class object: "hash" sent to a class finds nsobject_hash here. Only messages that
        // need a different answer for classes are added to the metaclass.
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
// Its constructor runs during static initialisation. That works because the tables and the lock
// are created on first use and do not depend on the order of other static objects.
struct RegisterAtLoad {
    RegisterAtLoad() {
        // Objects come and go by the thousand on every icon update; like the device's
        // allocator, keep freed memory for reuse rather than returning it to the
        // system at each free (and faulting it back in at the next update).
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
        // Each time the heap grows it asks for 4 MiB more than needed, and the line above lets 64
        // MiB lie free at its top before any is given back.
        mallopt(M_TOP_PAD, 4 << 20);
        objc::registerRootClasses();
    }
} registerAtLoad;
}  // namespace
