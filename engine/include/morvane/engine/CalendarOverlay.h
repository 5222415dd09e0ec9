// The calendar overlay: today's weekday and day laid over the calendar app's
// themed icon. Implementations of the methods the hook table adds to SBIconImageView.
// Main thread only, inside the icon update.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>

#include <optional>

namespace morvane::engine {

// The calendar keys of a theme's Info.plist, in the order the overlay reads them.
// Every value is a string: a layout expression, in which "width" and "height"
// stand for the icon's size, or a hexadecimal colour.
inline constexpr const char* kCalendarLayoutKeys[] = {"dateX", "dateY", "dateFontSize", "dayX", "dayY", "dayFontSize"};
inline constexpr const char* kCalendarColourKeys[] = {"dateColor", "dayColor"};

// One layout key as the overlay reads it, on an icon of `icon` points: the key's
// value, or nothing when the key keeps its default (absent, not a string, empty
// after the replacement, not arithmetic, or beyond a single-precision number).
// The overlay reads its keys through this alone; tools that explain a theme ask it too.
std::optional<float> calendarLayoutValue(const NSDictionary* info, const char* key, CGSize icon);
// What a layout key is when it keeps its default; nothing for a name that is no layout key.
std::optional<float> calendarLayoutDefault(const char* key, CGSize icon);

// setCalendarIcon:withTheme:  "v@:@@"
void setCalendarIconWithTheme(id self, SEL _cmd, id icon, id themeName);
// colorWithHex:  "@@:@"  (a UIColor, or nothing when no number can be read)
id colorWithHex(id self, SEL _cmd, id text);
// setCalendarFrameWithTheme:  "v@:@"  (changes nothing)
void setCalendarFrameWithTheme(id self, SEL _cmd, id themeName);

}  // namespace morvane::engine
