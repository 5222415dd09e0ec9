// Associated objects: values an object holds under keys of its callers' choosing,
// retained or copied by policy and released with it.
#include "Classes.h"

#include <objc/message.h>

namespace objc {

// The policy stays with the value because it decides later whether dropping the entry releases it.
struct AssocEntry {
    const void* key;
    id value;
    objc_AssociationPolicy policy;
};
// Made on an object's first set and searched linearly, with keys compared by address only.
struct AssocTable {
    std::vector<AssocEntry> entries;
};

}  // namespace objc

using namespace objc;

extern "C" {

// A null value removes the entry, and class objects are ignored. The new value is retained before
// the old one is released, so setting the same value again cannot free it in between. Copying also
// comes before the table is looked up, since a copy method may itself change associations.
void objc_setAssociatedObject(id object, const void* key, id value, objc_AssociationPolicy policy) {
    if (!object || isClassObject(object)) return;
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
    AssocTable*& table = ObjectState::associations(object);
    if (!table) table = new AssocTable;
    auto& entries = table->entries;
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

// The value is returned without a retain, so a caller that needs it beyond the association must
// retain it.
id objc_getAssociatedObject(id object, const void* key) {
    AssocTable* table = object ? ObjectState::associations(object) : nullptr;
    if (!table) return nullptr;
    for (auto& e : table->entries)
        if (e.key == key) return e.value;
    return nullptr;
}

void objc_removeAssociatedObjects(id object) {
    if (!object) return;
    // The table is detached first: a release below may reach back into this object, and must not
    // alter the list being walked.
    AssocTable* table = std::exchange(ObjectState::associations(object), nullptr);
    if (!table) return;
    for (auto& e : table->entries)
        if (e.value && e.policy != OBJC_ASSOCIATION_ASSIGN) objc_release(e.value);
    delete table;
}

}  // extern "C"
