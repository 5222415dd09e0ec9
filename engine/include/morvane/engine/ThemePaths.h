// Theme folders: the icon path lookup, the enablement check, and the per-app
// choices of the settings file. Main thread only; nothing is kept between calls.
#pragma once

#include <Foundation/Foundation.h>

#include <optional>

namespace morvane::engine {

// getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:  "@@:@@@"
// (SBIconImageView) Answers [path, theme]: the first of the five candidates that
// exists, else the last candidate.
id getIconPathAndTheme(id self, SEL _cmd, id theme, id bundleIdentifier, id darkModeSuffix);

// isEnabledWithEnabledTheme:bundleIdentifier:  "B@:@@"  (SBApplicationInfo)
bool isEnabledWithEnabledTheme(id self, SEL _cmd, id theme, id bundleIdentifier);

// isEnabledBundle:withActivedTheme:  "B@:@@"  (SBApplicationInfo)
// The file exists and the receiver's app has no recorded choice, or the choice 3.
bool isEnabledBundleWithActivedTheme(id self, SEL _cmd, id path, id theme);

// A theme name from the settings file is outside input: only a single path
// component ("a.theme", not "", ".", ".." or anything holding "/" or a NUL) may
// name a folder. Any other name provides no icon, no calendar layout, and is
// never put into a path.
bool isThemeFolderName(const NSString* theme);

// Whether the path that the lookup answered names an existing file. The answer
// carries the lookup's own test of it, which stands; a path from elsewhere (a
// hook's own answer) is tested.
bool answeredPathExists(const NSString* path);

// The enablement check's candidates for one theme, in order: first root GIF,
// first root PNG, second root GIF.
NSArrayRef enablementCandidates(NSString* theme, id bundleIdentifier);

// The choice stored in the settings file (read afresh) under the theme and then
// the bundle identifier: nothing when there is no file, no per-theme dictionary
// or no entry, and for a theme name that is not a folder name. A stored value
// that is not a number counts as a choice other than 3.
std::optional<long long> storedChoice(id theme, id bundleIdentifier);

}  // namespace morvane::engine
