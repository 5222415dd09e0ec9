// What the three pages share: their table, their bar button, the settings reads
// they answer queries from, and the platform version test.
#pragma once

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

namespace morvane::prefs {

// A grouped table with a zero frame, the page its data source and delegate, rows of
// 44 points (+0: the page's view owns it once set).
id makeGroupedTable(id page);

// "title" at the right of the page's navigation bar, in the plain style, sending
// `action` to the page.
void setRightButton(id page, const char* title, SEL action);

// The footer's text centred, as every page of the bundle shows it.
void centreFooterText(id footerView);

// The settings value under `key` (at `theme` first when given), read from the file
// now; nothing when the file, the theme's dictionary or the entry is missing.
// Autoreleased, so it outlives the dictionary it came from.
id storedValue(NSString* theme, NSString* key);

// The Boolean reading of a stored value: non-zero numbers and "true"-like texts.
bool booleanReading(id value);

// Whether the device runs iOS major.minor or later, from UIDevice's systemVersion.
bool systemVersionAtLeast(unsigned major, unsigned minor);

// A fixed text as a string object that lives as long as the process: for the
// reuse identifiers and keys a row asks with every time it is shown.
NSString* keptText(const char* text);

// Hands a new (+1) object back as a method's +0 result.
inline id autoreleasedNew(id made) { return objc_autorelease(made); }
inline id allocOf(Class cls) { return objc::send<id>(reinterpret_cast<id>(cls), "alloc"_sel); }

}  // namespace morvane::prefs
