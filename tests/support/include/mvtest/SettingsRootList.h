// The Settings app's first screen as the app opens it: the root list of settings
// bundles in a navigation controller with large titles, as a new window's root.
#pragma once

#include <Preferences/Preferences.h>
#include <plat/ui/Screen.h>

namespace mvtest {

inline objc::strong<UIWindow> openSettingsRootList(UIUserInterfaceStyle style) {
    objc::strong<UIWindow> window = plat::ui::makeWindow(style);
    auto root = objc::make<PSUIPrefsListController>();
    id nav = objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel),
                            "initWithRootViewController:"_sel, static_cast<id>(root.get()));
    objc::send<void>(objc::send<id>(nav, "navigationBar"_sel), "setPrefersLargeTitles:"_sel, true);
    objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, nav);
    objc_release(nav);
    return window;
}

}  // namespace mvtest
