// Equality as collections decide it: the same object, or isEqual: says so.
#pragma once

#include <objc/NSObject.h>

namespace ns::detail {

inline bool objectsEqual(id a, id b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return objc::send<bool>(a, "isEqual:"_sel, b);
}

}  // namespace ns::detail
