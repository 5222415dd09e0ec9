/*
 * Holds an installed app's identifier, name and icon path, and answers the first two as
 * Objective-C messages. Each application makes its own info object, whose iconClass message picks
 * the icon class that the home screen then allocates. The icon path is not among the messages
 * registered here; the drawing code reads it from C++.
 */
#include <SpringBoard/SBApplication.h>
#include <SpringBoard/SBIcon.h>

SBApplicationInfoRef SBApplicationInfo::infoWithBundleIdentifier(NSString* bundleIdentifier, NSString* displayName) {
    auto info = objc::make<SBApplicationInfo>();
    info->bundleIdentifier_ = bundleIdentifier;
    info->displayName_ = displayName;
    return info;
}

SBApplicationRef SBApplication::applicationWithBundleIdentifier(NSString* bundleIdentifier, NSString* displayName,
                                                                NSString* iconPath) {
    auto app = objc::make<SBApplication>();
    app->bundleIdentifier_ = bundleIdentifier;
    app->displayName_ = displayName;
    app->iconPath_ = iconPath;
    // Made from the same two values, so that the application and its info agree on the app's
    // identity.
    app->info_ = SBApplicationInfo::infoWithBundleIdentifier(bundleIdentifier, displayName);
    return app;
}

static id app_bundleIdentifier(id self, SEL) { return static_cast<SBApplication*>(self)->bundleIdentifier(); }
static id app_displayName(id self, SEL) { return static_cast<SBApplication*>(self)->displayName(); }
static id app_info(id self, SEL) { return static_cast<SBApplication*>(self)->info(); }

MV_OBJC_IMPLEMENT(SBApplication, NSObject, [](Class c) {
    objc::addFunction(c, "bundleIdentifier", &app_bundleIdentifier);
    objc::addFunction(c, "displayName", &app_displayName);
    objc::addFunction(c, "info", &app_info);
})

static id info_bundleIdentifier(id self, SEL) { return static_cast<SBApplicationInfo*>(self)->bundleIdentifier(); }
static id info_displayName(id self, SEL) { return static_cast<SBApplicationInfo*>(self)->displayName(); }
// The platform's own icon class for the app.
static Class info_iconClass(id self, SEL) {
    // A missing identifier falls through to the general class. The choice also affects the view,
    // as the clock's icon class answers an image view class of its own.
    NSString* bundle = static_cast<SBApplicationInfo*>(self)->bundleIdentifier();
    if (bundle && *bundle == "com.apple.mobilecal") return SBCalendarApplicationIcon::class_();
    if (bundle && *bundle == "com.apple.mobiletimer") return SBClockApplicationIcon::class_();
    return SBApplicationIcon::class_();
}

MV_OBJC_IMPLEMENT(SBApplicationInfo, NSObject, [](Class c) {
    objc::addFunction(c, "bundleIdentifier", &info_bundleIdentifier);
    objc::addFunction(c, "displayName", &info_displayName);
    objc::addFunction(c, "iconClass", &info_iconClass);
})

namespace {
// The static instance runs this constructor during static initialisation, so both classes are
// asked for even if no other code has used them yet.
struct RegisterApplication {
    RegisterApplication() {
        (void)SBApplication::class_();
        (void)SBApplicationInfo::class_();
    }
} registerApplication;
}  // namespace
