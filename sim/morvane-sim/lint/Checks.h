// The checks of `theme lint`, one a file, each adding its findings to the shared
// context. The driver runs them in this order; later ones read what earlier ones
// left in the context (the apps the icon names stand for, the files the lookup
// answers).
#pragma once

#include "lint/Context.h"

namespace simcli::theme::lint {

// Links and special files, which install does not copy.
void checkEntries(Context& c);
// Info.plist: that it parses as a dictionary, its display name, keys nothing reads;
// and the theme's picture it names.
void checkInfoPlist(Context& c);
void checkThemePicture(Context& c, const NSDictionary* info);
// The Icons folder and the names in it; the apps they stand for, each through
// checkAppIcons; identifiers the sample device lacks.
void checkIconNames(Context& c);
void checkAppIcons(Context& c, const std::string& bundleId, const AppIcons& icons);
// Every GIF through the GIF core, the way a player takes it.
void checkGifs(Context& c);
void checkGif(Context& c, const IconName& icon, bool used);
// Every PNG the lookup answers, through the platform's image reader.
void checkStills(Context& c);
void checkStill(Context& c, const IconName& icon);
// A picture's size against the square an icon is drawn in; icons smaller than they
// are drawn, one finding a size, once every picture was seen.
void noteIconSize(Context& c, const std::string& file, int width, int height);
void checkSmallIcons(Context& c);
// Every icon file under the home screen's image budget, on the device's home screen.
void checkImageBudget(Context& c);
// The calendar overlay's keys, through the overlay itself on the icon's size.
void checkCalendar(Context& c);
void checkCalendarColours(Context& c, id calendarView);

}  // namespace simcli::theme::lint
