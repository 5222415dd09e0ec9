// Which apps the engine takes over, and the classes their icons and views get.
// Main thread only; nothing is kept between answers.
#pragma once

#include <morvane/engine/Previous.h>

namespace morvane::engine {

// iconClass replacement (SBApplicationInfo): the engine's icon class for an app that
// an enabled theme themes, else the previous implementation's answer.
Class iconClass(id self, SEL _cmd);

// getMorvaneClass  "#@:"  (SBApplicationInfo): the clock, calendar or generic icon subclass.
Class getMorvaneClass(id self, SEL _cmd);

// iconImageViewClassForLocation: replacement on each icon subclass: its view
// subclass, whatever the location.
template <ViewKind K>
Class iconImageViewClassForLocation(id self, SEL _cmd, id location);

// +iconEnabledForBundleIdentifier:  "B@:@"  (SBIconImageView's metaclass): the first
// theme holding a file for the app decides, and only a stored 3 answers yes.
bool iconEnabledForBundleIdentifier(id self, SEL _cmd, id bundleIdentifier);

}  // namespace morvane::engine
