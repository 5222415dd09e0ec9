// What both deliverables agree on: the settings file, its keys, the change
// notice, the theme roots and the app-list service. Each lives here only.
#pragma once

namespace morvane {

// "com.quellix.morvane" names the settings file, the change notice and the service.
inline constexpr const char* kIdentifier = "com.quellix.morvane";
inline constexpr const char* kSettingsPath = "/var/mobile/Library/Preferences/com.quellix.morvane.plist";
inline constexpr const char* kChangeNotice = "com.quellix.morvane.prefsChanged";
inline constexpr const char* kServiceName = "com.quellix.morvane";

// Settings keys. Every other key of the file is a theme name (ending in ".theme")
// whose value is that theme's dictionary of per-app choices.
inline constexpr const char* kEnabledThemesKey = "enabledThemes";
inline constexpr const char* kDisabledThemesKey = "disabledThemes";
inline constexpr const char* kMorvaneEnabledKey = "morvaneEnabled";
inline constexpr const char* kDarkModeEnabledKey = "darkModeEnabled";

// Per-app choices: the accessory the icon list shows for the app.
inline constexpr long kChoiceThemed = 3;     // checkmark
inline constexpr long kChoiceNotThemed = 0;  // no accessory

// Theme roots; the first is always consulted before the second.
inline constexpr const char* kThemeRootFirst = "/var/mobile/Library/Morvane/";
inline constexpr const char* kThemeRootSecond = "/var/mobile/Library/Brisken/";
inline constexpr const char* kThemeExtension = "theme";
inline constexpr const char* kDarkSuffix = "-dark";

// The two apps whose themed icons differ: the calendar gets the weekday overlay,
// the clock its own view class.
inline constexpr const char* kCalendarBundleIdentifier = "com.apple.mobilecal";
inline constexpr const char* kClockBundleIdentifier = "com.apple.mobiletimer";

}  // namespace morvane

// ---- Installation: where the deliverables live on the device, and whom they serve.
// (The simulator's tools install them and read them back; neither deliverable reads these.)
namespace morvane {

// The home screen, which the engine's filter names.
inline constexpr const char* kHomeScreenBundleIdentifier = "com.apple.springboard";
inline constexpr const char* kEngineInstallFolder = "/Library/MobileSubstrate/DynamicLibraries/";
inline constexpr const char* kEngineFileName = "Morvane.dylib";
inline constexpr const char* kEngineFilterFileName = "Morvane.plist";
// The settings bundle, its files, and the PreferenceLoader entry that lists it in
// the Settings app (the build puts the entry beside the bundle, in PreferenceLoader/).
inline constexpr const char* kPrefsBundleInstallFolder = "/Library/PreferenceBundles/MorvanePrefs.bundle/";
inline constexpr const char* kPrefsBundleFolderName = "MorvanePrefs.bundle";
inline constexpr const char* kPrefsBundleFiles[] = {"MorvanePrefs", "Info.plist", "Logo.png", "icon.png"};
inline constexpr const char* kPreferenceLoaderEntry = "/Library/PreferenceLoader/Preferences/Morvane.plist";

}  // namespace morvane
