/*
 * Holds a window's light or dark traits and announces a change of style, unless the window's own
 * override decides its appearance.
 */
#include <UIKit/UIWindow.h>

#include "UIKitInternals.h"

void UIWindow::setUserInterfaceStyle(UIUserInterfaceStyle style) {
    objc::assertMainThread();
    UITraitCollectionRef previous =
        traits_ ? traits_ : UITraitCollection::traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyleLight);
    // Without traits_ in the test, a first call asking for light would match the assumed previous
    // style and store nothing.
    if (previous->userInterfaceStyle() == style && traits_) return;
    traits_ = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
    // The window's own override, when it has one, decides its appearance instead.
    if (overrideUserInterfaceStyle() == UIUserInterfaceStyleUnspecified)
        UIKitInternals::sendTraitChange(this, previous.get());
}

MV_OBJC_IMPLEMENT(UIWindow, UIView, [](Class) {})

namespace {
struct RegisterWindow {
    RegisterWindow() { (void)UIWindow::class_(); }
} registerWindow;
}  // namespace
