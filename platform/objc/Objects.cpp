// Reference counting: an object lives while it is retained; its last release
// releases its associated values and destroys it through its C++ class.
#include "Classes.h"

using namespace objc;

extern "C" {

id objc_retain(id obj) {
    if (obj && !isClassObject(obj)) ObjectState::refs(obj).fetch_add(1, std::memory_order_relaxed);
    return obj;
}

void objc_release(id obj) {
    if (!obj || isClassObject(obj)) return;
    if (ObjectState::refs(obj).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    objc_removeAssociatedObjects(obj);
    if (CxxDestroy destroy = classDestroyer(obj->isa)) destroy(obj);
}

uint32_t objc_retainCount(id obj) { return obj ? ObjectState::refs(obj).load() : 0; }

}  // extern "C"
