// App icons and their image views made through the home screen's messages, in the
// order the home screen makes them, so that the engine's hooks take part as they
// do on the device: iconClass, initWithApplication:, iconImageViewClassForLocation:,
// initWithFrame:, addSubview:, setIcon:location:animated:, setFrame:.
// Main thread only.
#pragma once

#include <SpringBoard/SpringBoard.h>

namespace simcli::theme {

// An app that has not been installed: its bundle identifier and name, no icon file
// (the home screen then draws a grey tile with its initial).
SBApplicationRef makeApplication(const std::string& bundleIdentifier, const std::string& displayName);

// The icon the app's info asks for (the engine's class for an app it takes).
objc::strong<NSObject> makeAppIcon(SBApplication* app);

// The icon's image view at `frame` in `parent` (which decides its appearance),
// given the icon at the root location. Nothing when the icon names no view class.
objc::strong<SBIconImageView> makeIconImageView(id icon, UIView* parent, CGRect frame);

}  // namespace simcli::theme
