// The calendar overlay: today's weekday and day laid over the calendar app's
// themed icon. Implementations of the methods the hook table adds to SBIconImageView.
// Main thread only, inside the icon update.
#pragma once

#include <objc/runtime.h>

namespace morvane::engine {

// setCalendarIcon:withTheme:  "v@:@@"
void setCalendarIconWithTheme(id self, SEL _cmd, id icon, id themeName);
// colorWithHex:  "@@:@"  (a UIColor, or nothing when no number can be read)
id colorWithHex(id self, SEL _cmd, id text);
// setCalendarFrameWithTheme:  "v@:@"  (changes nothing)
void setCalendarFrameWithTheme(id self, SEL _cmd, id themeName);

}  // namespace morvane::engine
