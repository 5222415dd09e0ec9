// The object runtime: classes, metaclasses, selectors, method tables, properties,
// class pairs and associated objects, under the platform's own names.
//
// An object is a C++ object whose first member is its class (`isa`). Classes are
// objects too; a class method lives on the metaclass (`object_getClass(cls)`).
// Objects are reference counted; `objc::strong<T>` holds a reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct objc_class;
struct objc_selector;
struct objc_method;
struct objc_property;

using Class = objc_class*;
using SEL = const objc_selector*;
using IMP = void (*)(void);
using Method = objc_method*;
using objc_property_t = objc_property*;
using BOOL = bool;
inline constexpr bool YES = true;
inline constexpr bool NO = false;

namespace objc {
struct AssocTable;
struct ObjectState;
}  // namespace objc

// Its class comes first, as on the device; the rest is the runtime's, reached
// through objc_retain, objc_release and the associated-object functions.
struct objc_object {
    Class isa;
    objc_object();
    objc_object(const objc_object&) = delete;
    objc_object& operator=(const objc_object&) = delete;
    ~objc_object();

private:
    friend struct objc::ObjectState;
    std::atomic<uint32_t> refs_{1};
    objc::AssocTable* assoc_ = nullptr;
};
using id = objc_object*;

struct objc_property_attribute_t {
    const char* name;
    const char* value;
};

enum objc_AssociationPolicy : uintptr_t {
    OBJC_ASSOCIATION_ASSIGN = 0,
    OBJC_ASSOCIATION_RETAIN_NONATOMIC = 1,
    OBJC_ASSOCIATION_COPY_NONATOMIC = 3,
    OBJC_ASSOCIATION_RETAIN = 01401,
    OBJC_ASSOCIATION_COPY = 01403,
};

extern "C" {
// Selectors are interned: equal names give the same pointer.
SEL sel_registerName(const char* name);
SEL sel_getUid(const char* name);
const char* sel_getName(SEL sel);

Class objc_getClass(const char* name);
Class objc_lookUpClass(const char* name);
Class objc_getMetaClass(const char* name);
Class object_getClass(id obj);
const char* object_getClassName(id obj);
const char* class_getName(Class cls);
Class class_getSuperclass(Class cls);
BOOL class_isMetaClass(Class cls);
BOOL class_respondsToSelector(Class cls, SEL sel);
int objc_getClassList(Class* buffer, int bufferCount);

// Never replaces: answers NO when `cls` itself already implements `sel`.
BOOL class_addMethod(Class cls, SEL sel, IMP imp, const char* types);
IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types);
Method class_getInstanceMethod(Class cls, SEL sel);
Method class_getClassMethod(Class cls, SEL sel);
// The method `cls` itself defines, not one it inherits.
Method class_getOwnMethod(Class cls, SEL sel);
IMP class_getMethodImplementation(Class cls, SEL sel);
Method* class_copyMethodList(Class cls, unsigned int* outCount);
SEL method_getName(Method m);
IMP method_getImplementation(Method m);
const char* method_getTypeEncoding(Method m);
IMP method_setImplementation(Method m, IMP imp);

BOOL class_addProperty(Class cls, const char* name, const objc_property_attribute_t* attributes,
                       unsigned int attributeCount);
objc_property_t class_getProperty(Class cls, const char* name);
objc_property_t* class_copyPropertyList(Class cls, unsigned int* outCount);
const char* property_getName(objc_property_t p);
const char* property_getAttributes(objc_property_t p);

// A class made here allocates its instances through its nearest C++ ancestor,
// so a runtime subclass of a platform class works as one. Answers nothing when
// the name is taken or the superclass is missing.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);

id class_createInstance(Class cls, size_t extraBytes);

void objc_setAssociatedObject(id object, const void* key, id value, objc_AssociationPolicy policy);
id objc_getAssociatedObject(id object, const void* key);
void objc_removeAssociatedObjects(id object);

id objc_retain(id obj);
void objc_release(id obj);
id objc_autorelease(id obj);
uint32_t objc_retainCount(id obj);

void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* token);
}

namespace objc {

// Counts method-table changes; every class cache is keyed by it.
uint64_t methodGeneration();

// How a C++ class allocates and destroys its instances.
using CxxAlloc = objc_object* (*)();
using CxxDestroy = void (*)(objc_object*);

// Registers a platform class implemented in C++ (normally through MV_OBJC_IMPLEMENT).
Class registerCxxClass(const char* name, Class superclass, CxxAlloc alloc, CxxDestroy destroy);

// Hook points for runtime-made classes: the type that actually allocates.
CxxAlloc classAllocator(Class cls);

bool isKindOf(id obj, Class cls);
bool isSubclass(Class cls, Class ancestor);

// Aborts with the platform's message: unrecognised selectors are programming errors.
[[noreturn]] void unrecognizedSelector(id self, SEL sel);

// An encoding in the form in which two encodings of one signature are equal;
// the text unchanged when it is not an encoding.
std::string normalizeEncoding(const char* types);

// Debug check of a message's C++ signature against the method's type encoding;
// the second takes the signature already in canonical form (normalizeEncoding).
void checkEncoding(id self, SEL sel, const char* expected);
void checkCanonicalEncoding(id self, SEL sel, const std::string& expected);

// Whether the caller runs on the process's main thread.
bool isMainThread();
// Aborts, naming `what`, when the caller is not on the main thread.
[[noreturn]] void offMainThread(const char* what);

}  // namespace objc
