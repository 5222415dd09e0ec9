// Declared properties: a name and its attribute text, per class.
#include "Classes.h"

using namespace objc;

extern "C" {

BOOL class_addProperty(Class cls, const char* name, const objc_property_attribute_t* attributes,
                       unsigned int attributeCount) {
    if (!cls || !name) return NO;
    std::lock_guard g(runtimeLock());
    // Only this class's own properties count as duplicates. A superclass may have the same name,
    // and class_getProperty then finds the subclass's property first.
    for (auto& p : cls->properties)
        if (p->name == name) return NO;
    std::string attrs;
    for (unsigned i = 0; i < attributeCount; ++i) {
        // Name and value are joined directly, and attributes are separated by commas: T with i, N
        // without a value, and V with _x give Ti,N,V_x.
        if (i) attrs += ',';
        attrs += attributes[i].name ? attributes[i].name : "";
        attrs += attributes[i].value ? attributes[i].value : "";
    }
    // Held by pointer, so an objc_property_t handed out earlier stays valid when the vector grows.
    cls->properties.push_back(std::make_unique<objc_property>(objc_property{name, attrs}));
    return YES;
}

objc_property_t class_getProperty(Class cls, const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(runtimeLock());
    for (Class c = cls; c; c = c->superclass)
        for (auto& p : c->properties)
            if (p->name == name) return p.get();
    return nullptr;
}

// Lists the class's own properties in the order they were added, without inherited ones. The
// caller frees the null-terminated array, not its entries.
objc_property_t* class_copyPropertyList(Class cls, unsigned int* outCount) {
    std::lock_guard g(runtimeLock());
    size_t n = cls ? cls->properties.size() : 0;
    if (outCount) *outCount = static_cast<unsigned>(n);
    if (!n) return nullptr;
    auto* list = static_cast<objc_property_t*>(std::calloc(n + 1, sizeof(objc_property_t)));
    for (size_t i = 0; i < n; ++i) list[i] = cls->properties[i].get();
    return list;
}

const char* property_getName(objc_property_t p) { return p ? p->name.c_str() : nullptr; }
const char* property_getAttributes(objc_property_t p) { return p ? p->attributes.c_str() : nullptr; }

}  // extern "C"
