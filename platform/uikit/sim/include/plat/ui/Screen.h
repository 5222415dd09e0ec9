// The simulator chooses the device's screen before anything is drawn.
#pragma once

#include <UIKit/UIScreen.h>

namespace plat::ui {

// Points, pixels per point and the refresh rate; a non-positive scale or rate keeps the old one.
void configureMainScreen(CGSize points, double scale, long framesPerSecond);

}  // namespace plat::ui
