// The device's status bar, drawn alike on the home screen and in every app: the
// time on the device's clock, signal, Wi-Fi and battery, placed for the screen's
// shape (in the ears beside a notch or an island, or in the 20 pt bar above a
// home button).
#pragma once

#include <QuartzCore/QuartzCore.h>

namespace plat::ui {

// A layer as wide as the screen and as high as its status bar. `ink` colours
// everything; `overWallpaper` gives it the soft shadow the home screen's text has.
objc::strong<CALayer> makeStatusBar(CGColor* ink, bool overWallpaper);

}  // namespace plat::ui
