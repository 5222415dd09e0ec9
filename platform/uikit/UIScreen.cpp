/*
 * Keeps the one main screen object and fills in the size, scale and frame rate of the simulated
 * device. Both configureMainScreen overloads end in configureScreen, which writes the screen's
 * private fields.
 */
#include <UIKit/UIScreen.h>
#include <plat/ui/Screen.h>

#include "UIKitInternals.h"

UIScreen* UIScreen::mainScreen() {
    // Made on the first call and released from its owner, so it is never destroyed and the pointer
    // stays valid.
    static UIScreen* screen = objc::make<UIScreen>().release();
    return screen;
}

void UIKitInternals::configureScreen(UIScreen* screen, CGSize points, double scale, long fps) {
    screen->bounds_ = CGRectMake(0, 0, points.width, points.height);
    // A scale or rate of zero or less keeps the earlier value, while the bounds are replaced
    // regardless.
    if (scale > 0) screen->scale_ = scale;
    if (fps > 0) screen->fps_ = fps;
}

void plat::ui::configureMainScreen(CGSize points, double scale, long framesPerSecond) {
    UIKitInternals::configureScreen(UIScreen::mainScreen(), points, scale, framesPerSecond);
}

void plat::ui::configureMainScreen(const plat::sim::DeviceSettings& settings) {
    configureMainScreen(CGSizeMake(settings.screenWidth, settings.screenHeight), settings.screenScale,
                        static_cast<long>(settings.refreshRate));
}

MV_OBJC_IMPLEMENT(UIScreen, NSObject, [](Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "mainScreen", +[](id, SEL) -> id { return UIScreen::mainScreen(); });
    objc::addMethod<&UIScreen::scale>(c, "scale");
    objc::addMethod<&UIScreen::bounds>(c, "bounds");
})

namespace {
struct RegisterScreen {
    RegisterScreen() { (void)UIScreen::class_(); }
} registerScreen;
}  // namespace
