// Between the codec's neutral values and Foundation's objects.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/plist/Value.h>

#include <optional>

namespace ns::detail {

// Strings, numbers, data, dates, arrays and dictionaries; containers mutable when asked.
objc::strong<NSObject> toObject(const plat::plist::Value& value, bool mutableContainers);
// Nothing when the object graph holds what a property list cannot (or a cycle).
std::optional<plat::plist::Value> toValue(id object);

}  // namespace ns::detail
