// The thirteen slots of previous implementations, one per hook. The hooking call
// writes each at installation; afterwards they are only read. The three
// traitCollectionDidChange: slots are filled and never read. The three
// iconImageViewClassForLocation: slots are read only when the view subclass that
// the replacement answers cannot be found by name (it was not created): the home
// screen then gets the platform's view class rather than none.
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
