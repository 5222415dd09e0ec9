/*
 * Builds an application, its icon and the icon's image view by sending Objective-C messages. The
 * app names its icon class and the icon names its view class, so special icons get their own
 * kinds.
 */
#include <simcli/HomeScreenIcons.h>

namespace simcli::theme {

SBApplicationRef makeApplication(const std::string& bundleIdentifier, const std::string& displayName) {
    return SBApplication::applicationWithBundleIdentifier(NSString::string(bundleIdentifier),
                                                          NSString::string(displayName), nullptr);
}

objc::strong<NSObject> makeAppIcon(SBApplication* app) {
    Class iconClass = objc::send<Class>(objc::send<id>(static_cast<id>(app), "info"_sel), "iconClass"_sel);
    if (!iconClass) return nullptr;
    id raw = objc::send<id>(iconClass, "alloc"_sel);
    // alloc and init return an owned reference, so it is adopted below without another retain.
    raw = objc::send<id>(raw, "initWithApplication:"_sel, static_cast<id>(app));
    return objc::strong<NSObject>::adopt(static_cast<NSObject*>(raw));
}

objc::strong<SBIconImageView> makeIconImageView(id icon, UIView* parent, CGRect frame) {
    Class viewClass =
        objc::send<Class>(icon, "iconImageViewClassForLocation:"_sel, static_cast<id>(SBIconLocationRoot));
    if (!viewClass) return nullptr;
    id raw = objc::send<id>(objc::send<id>(viewClass, "alloc"_sel), "initWithFrame:"_sel,
                            CGRectMake(0, 0, frame.size.width, frame.size.height));
    auto view = objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(raw));
    // The view joins its parent before it gets its icon, so that the parent's appearance is
    // already inherited when the icon is set.
    if (parent) objc::send<void>(static_cast<id>(parent), "addSubview:"_sel, static_cast<id>(view.get()));
    objc::send<void>(static_cast<id>(view.get()), "setIcon:location:animated:"_sel, icon,
                     static_cast<id>(SBIconLocationRoot), false);
    // The view was created at the origin with the same size; its real position is set last.
    objc::send<void>(static_cast<id>(view.get()), "setFrame:"_sel, frame);
    return view;
}

}  // namespace simcli::theme
