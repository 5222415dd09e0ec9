// The settings bundle's classes. Each is registered with the runtime under its own
// name, and everything the Settings app, the table and the other pages ask of it is
// a message, so that a page is reached (and can be hooked) exactly as on the device.
// Main thread only.
#pragma once

#include <Preferences/PSTableCell.h>
#include <Preferences/PSViewController.h>
#include <UIKit/UITableViewCell.h>

#include <functional>
#include <vector>

namespace morvane::prefs {

// Registers every class below; the bundle does it as it loads.
void registerPageClasses();

}  // namespace morvane::prefs

// A row of the root and theme list pages: after the standard layout its image view
// is 32 x 32 points around the same centre, whatever the image's own size.
class MorvaneTableViewCell : public UITableViewCell {
    MV_OBJC_CLASS(MorvaneTableViewCell)
public:
    MorvaneTableViewCell() = default;
};

// The logo banner of the root page: a gradient, the bundle's Logo.png, and a fixed
// background colour whatever the table asks for.
class MorvaneBannerCell : public PSTableCell {
    MV_OBJC_CLASS(MorvaneBannerCell)
public:
    MorvaneBannerCell() = default;
};

// The root page: banner, "Enabled", "Dark Mode" (iOS 13 and later), "Themes",
// credits, and "Respring" in the navigation bar. Holds no state: the switches read
// the settings file whenever their rows are shown.
class MorvaneListController : public PSViewController {
    MV_OBJC_CLASS(MorvaneListController)
public:
    MorvaneListController() = default;
};

// The theme list: every theme of both roots, enabled (in order) or disabled; drags
// and "Reset Themes" save both lists at once.
class MorvaneThemeListController : public PSViewController {
    MV_OBJC_CLASS(MorvaneThemeListController)
public:
    MorvaneThemeListController() = default;
    NSMutableArrayRef enabledIdentifiers, disabledIdentifiers;
    NSMutableArrayRef allIdentifiers;  // the scan list; only while the lists are built
    NSStringRef enabledKey, disabledKey;
    NSMutableDictionaryRef themeInfoDicts;
    // What the next save does to the lists as stored at that moment (a move by name,
    // a reset), set just before _flushSettings; false when it finds nothing to do.
    std::function<bool(NSMutableArray* enabled, NSMutableArray* disabled)> pendingChange;
};

// One theme's icon list: the installed apps the theme has a GIF for, each with its
// per-app choice (checkmark or nothing), and "Reset Icons".
class MorvaneIconListController : public PSViewController {
    MV_OBJC_CLASS(MorvaneIconListController)
public:
    MorvaneIconListController() = default;
    struct IconRow {
        NSStringRef bundleIdentifier, displayName;
    };
    NSStringRef enabledKey;
    std::vector<IconRow> allIdentifiers;  // built once, at construction
};
