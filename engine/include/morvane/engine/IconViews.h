// The engine's icon image views: the icon update that puts the theme's file in an
// animated icon view, and the three hooks that keep it in step with the view.
// Main thread only, inside the home screen's calls.
#pragma once

#include <morvane/engine/Previous.h>

#include <CoreGraphics/CGGeometry.h>

namespace morvane::engine {

// setAnimatedIcon:withCalendar:  "v@:@B"  (SBIconImageView)
void setAnimatedIconWithCalendar(id self, SEL _cmd, id icon, bool calendar);

// createAnimatedIcon:  "v@:@"  (SBIconImageView): the animated icon view, once.
void createAnimatedIcon(id self, SEL _cmd, id unused);

// The replacements on each view subclass; K decides the calendar flag alone.
template <ViewKind K>
struct IconViewHooks {
    // Sets the icon again (no animation) so the update picks the suffix of the new
    // appearance; the previous implementation is not run.
    static void traitCollectionDidChange(id self, SEL _cmd, id previousTraits);
    // Previous implementation, then a new frame and mask when the bounds changed.
    static void setFrame(id self, SEL _cmd, CGRect frame);
    // Previous implementation, then the icon update.
    static void setIconLocationAnimated(id self, SEL _cmd, id icon, id location, bool animated);
};

}  // namespace morvane::engine
