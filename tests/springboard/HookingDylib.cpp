// A library injected into the home screen by the tests. It hooks the members the
// home screen uses to build icons and counts what the home screen sends.
#include <Foundation/Foundation.h>
#include <substrate.h>

#include <CoreGraphics/CGGeometry.h>

namespace {

// Puts five replacements in front of the home screen's own methods as soon as the library is
// loaded. They answer for Maps or count a call, and otherwise go on to the method they replaced
// through the pointers kept here, so the home screen still works. install fills those pointers and
// needs the platform's icon classes to be registered already. The tests read the counts through
// testHooksCount.
IMP g_iconClass, g_viewClass, g_setIcon, g_setFrame, g_traitChange;
// They start at zero on loading and are not reset here, so a reader interested in one action must
// take the difference.
int g_setIconCalls, g_setFrameCalls, g_traitCalls;

// Maps gets an icon class of the test's own; every other app the platform's.
Class hooked_iconClass(id self, SEL cmd) {
    NSString* bundle = objc::send<NSString*>(self, "bundleIdentifier"_sel);
    if (bundle && bundle->str() == "com.apple.Maps") return objc_getClass("TestMapsIcon");
    return objc::call<Class>(g_iconClass, self, cmd);
}

Class hooked_viewClass(id self, SEL cmd, id location) {
    // Goes by the icon's class and not its bundle, so it takes effect only if hooked_iconClass was
    // obeyed first.
    if (objc::isKindOf(self, objc_getClass("TestMapsIcon"))) return objc_getClass("TestIconImageView");
    return objc::call<Class, id>(g_viewClass, self, cmd, location);
}

void hooked_setIcon(id self, SEL cmd, id icon, id location, bool animated) {
    ++g_setIconCalls;
    objc::call<void, id, id, bool>(g_setIcon, self, cmd, icon, location, animated);
}

void hooked_setFrame(id self, SEL cmd, CGRect frame) {
    ++g_setFrameCalls;
    objc::call<void, CGRect>(g_setFrame, self, cmd, frame);
}

void hooked_traitChange(id self, SEL cmd, id previous) {
    ++g_traitCalls;
    objc::call<void, id>(g_traitChange, self, cmd, previous);
}

__attribute__((constructor)) void install() {
    Class appIcon = objc_getClass("SBApplicationIcon");
    Class mapsIcon = objc_allocateClassPair(appIcon, "TestMapsIcon", 0);
    // The hooks find this class by name, which works only once it is registered, so both classes
    // are finished before the first hook goes in.
    objc_registerClassPair(mapsIcon);
    Class imageView = objc_getClass("SBIconImageView");
    Class testView = objc_allocateClassPair(imageView, "TestIconImageView", 0);
    objc_registerClassPair(testView);
    MSHookMessageEx(objc_getClass("SBApplicationInfo"), "iconClass"_sel, reinterpret_cast<IMP>(&hooked_iconClass),
                    &g_iconClass);
    MSHookMessageEx(appIcon, "iconImageViewClassForLocation:"_sel, reinterpret_cast<IMP>(&hooked_viewClass),
                    &g_viewClass);
    // The test's view class inherits these three methods, so hooking the parent counts its views
    // too.
    MSHookMessageEx(imageView, "setIcon:location:animated:"_sel, reinterpret_cast<IMP>(&hooked_setIcon), &g_setIcon);
    MSHookMessageEx(imageView, "setFrame:"_sel, reinterpret_cast<IMP>(&hooked_setFrame), &g_setFrame);
    MSHookMessageEx(imageView, "traitCollectionDidChange:"_sel, reinterpret_cast<IMP>(&hooked_traitChange),
                    &g_traitChange);
}

}  // namespace

// An unknown name gives -1, which no counter reaches by counting up. what must not be null, as a
// string is built from it.
extern "C" int testHooksCount(const char* what) {
    std::string w = what;
    return w == "setIcon" ? g_setIconCalls : w == "setFrame" ? g_setFrameCalls : w == "trait" ? g_traitCalls : -1;
}
