// The second initialiser's work: properties, methods, subclasses and hooks.
#pragma once

#include <morvane/engine/ClassNames.h>

namespace morvane::engine {

// The classes the installation names. The home screen's own names are the only
// ones the engine uses; another set lets the installer be exercised on classes of
// a test's own.
struct InstallationNames {
    // The home screen's classes, looked up by name.
    const char* iconImageView = "SBIconImageView";
    const char* clockIconImageView = "SBClockApplicationIconImageView";
    const char* applicationIcon = "SBApplicationIcon";
    const char* calendarApplicationIcon = "SBCalendarApplicationIcon";
    const char* applicationInfo = "SBApplicationInfo";
    // The engine's subclasses, created and registered under these names.
    const char* morvaneIconView = kMorvaneIconViewName;
    const char* morvaneCalendarIconView = kMorvaneCalendarIconViewName;
    const char* morvaneClockIconView = kMorvaneClockIconViewName;
    const char* morvaneApplicationIcon = kMorvaneApplicationIconName;
    const char* morvaneCalendarApplicationIcon = kMorvaneCalendarApplicationIconName;
    const char* morvaneClockApplicationIcon = kMorvaneClockApplicationIconName;
};

// Installs everything once, in table order. A home-screen class that does not
// exist (or a subclass that cannot be created) skips the steps that name it and
// those of the subclasses derived from it; no other result is checked.
// Main thread only, at load, before the home screen builds icons. A second call
// with the same names installs nothing.
void installHookTable(const InstallationNames& names = {});

}  // namespace morvane::engine
