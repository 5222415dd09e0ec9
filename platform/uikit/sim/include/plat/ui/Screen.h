// The device's screen as the simulator has it: its configuration, a window
// filling it, the display pass that runs between events, and the picture of a
// window with the device's status bar and home indicator.
#pragma once

#include <UIKit/UIApplication.h>
#include <UIKit/UIKit.h>
#include <UIKit/UIViewController.h>
#include <plat/Result.h>
#include <plat/render/Bitmap.h>
#include <plat/sim/DeviceSettings.h>

#include <memory>
#include <string>

namespace plat::ui {

// Chosen before anything is drawn: points, pixels per point and the refresh rate;
// a non-positive scale or rate keeps the old one.
void configureMainScreen(CGSize points, double scale, long framesPerSecond);
// The screen the device's own settings describe.
void configureMainScreen(const plat::sim::DeviceSettings& settings);

// The window's root page (UIWindow -rootViewController / -setRootViewController:): its
// view fills the window and it hears viewWillAppear: and viewDidAppear:.
UIViewController* rootViewController(UIWindow* window);

// A window filling the main screen in the given appearance.
objc::strong<UIWindow> makeWindow(UIUserInterfaceStyle style);

// What the device does before it shows a frame: lays out every view that needs it
// (layoutSubviews, as a message) and resolves colours that follow the appearance.
// Main thread only.
void prepareForDisplay(UIWindow* window);

// The window as a person sees it, at `scale` pixels per point (0: the screen's scale):
// the display pass, then the window's layers with the status bar and home indicator.
std::shared_ptr<plat::render::Bitmap> renderScreen(UIWindow* window, double scale = 0);
plat::Result<void> writeScreenPNG(UIWindow* window, const std::string& hostPath, double scale = 0);

}  // namespace plat::ui
