// The thirteen slots of previous implementations, one per hook. The hooking call
// writes each at installation; afterwards they are only read. The slots of the
// traitCollectionDidChange: and iconImageViewClassForLocation: hooks are filled
// and never read.
#pragma once

#include <objc/runtime.h>

namespace morvane::engine {

// The engine's three icon image view subclasses, and the icon subclass that answers each.
enum class ViewKind { Generic, Calendar, Clock };

template <ViewKind K>
struct IconViewSlots {
    static inline IMP traitCollectionDidChange = nullptr;
    static inline IMP setFrame = nullptr;
    static inline IMP setIconLocationAnimated = nullptr;
};

template <ViewKind K>
struct IconSlots {
    static inline IMP iconImageViewClassForLocation = nullptr;
};

struct ApplicationInfoSlots {
    static inline IMP iconClass = nullptr;
};

}  // namespace morvane::engine
