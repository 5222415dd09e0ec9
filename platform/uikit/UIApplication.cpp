#include <UIKit/UIApplication.h>
#include <plat/device/FileSystem.h>

NSString* const UIApplicationDidReceiveMemoryWarningNotification =
    NSString::string("UIApplicationDidReceiveMemoryWarningNotification").release();

UIApplication* UIApplication::sharedApplication() {
    static UIApplication* app = objc::make<UIApplication>().release();
    return app;
}

void UIApplication::openURL(const NSURL* url) {
    NSLog("UIApplication: openURL: %@ (no application on this device opens it)",
          url ? static_cast<id>(const_cast<NSURL*>(url)) : nullptr);
}

CGRect UIApplication::statusBarFrame() const {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // The height alone identifies the screen's shape: 667 gives a bar of 20, 812 gives 44, 896
    // gives 48, 852 gives 59, and an unlisted height such as 844 gives 47.
    const double h = screen.size.height;
    // The status bar of the screen's shape: a notch, a dynamic island, or a home button.
    const double bar = h < 812 ? 20 : h == 812 ? 44 : h == 896 ? 48 : (h == 852 || h == 932) ? 59 : 47;
    return CGRectMake(0, 0, screen.size.width, bar);
}

long UIApplication::userInterfaceLayoutDirection() const {
    // An app's language is fixed while it runs (a change of language restarts
    // apps), so it is read once per device (tests and tools switch devices within
    // one process), not at every label that lays out.
    static uint64_t generation = 0;
    static bool known = false;
    static long direction = UIUserInterfaceLayoutDirectionLeftToRight;
    if (!known || generation != plat::device::generation()) {
        NSStringRef language = NSLocale::currentLocale()->languageCode();
        direction = NSLocale::characterDirectionForLanguage(language.get()) == NSLocaleLanguageDirectionRightToLeft
                        ? UIUserInterfaceLayoutDirectionRightToLeft
                        : UIUserInterfaceLayoutDirectionLeftToRight;
        generation = plat::device::generation();
        known = true;
    }
    return direction;
}

void UIApplication::registerMessages(Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "sharedApplication",
        +[](id, SEL) -> id { return UIApplication::sharedApplication(); });
    objc::addFunction(
        c, "openURL:options:completionHandler:", +[](id self, SEL, id url, id, id) {
            static_cast<UIApplication*>(self)->openURL(objc::cast<NSURL>(url));
        });
    objc::addFunction(
        c, "openURL:", +[](id self, SEL, id url) -> bool {
            static_cast<UIApplication*>(self)->openURL(objc::cast<NSURL>(url));
            return false;
        });
    objc::addFunction(
        c, "canOpenURL:", +[](id, SEL, id) -> bool { return false; });
    objc::addMethod<&UIApplication::statusBarFrame>(c, "statusBarFrame");
    objc::addMethod<&UIApplication::userInterfaceLayoutDirection>(c, "userInterfaceLayoutDirection");
}

MV_OBJC_IMPLEMENT(UIApplication, NSObject, &UIApplication::registerMessages)

namespace {
struct RegisterApplication {
    RegisterApplication() { (void)UIApplication::class_(); }
} registerApplication;
}  // namespace
