// The user's language, a device setting.
#include <Foundation/Foundation.h>

#include "DeviceSettings.h"

// A null identifier becomes an empty string, so a locale made here has a string to return.
NSLocaleRef NSLocale::localeWithLocaleIdentifier(const NSString* identifier) {
    auto l = objc::make<NSLocale>();
    l->identifier_ = NSString::string(identifier ? identifier->str() : std::string());
    return l;
}

// The setting is asked for on each call and stored in a new object, so a locale obtained earlier
// keeps the identifier it was made with.
NSLocaleRef NSLocale::currentLocale() {
    return localeWithLocaleIdentifier(NSString::string(ns::detail::deviceLocaleIdentifier()));
}

// Returned without a retain; the locale holds the string.
static id locale_identifier(id self, SEL) { return static_cast<NSLocale*>(self)->localeIdentifier(); }

MV_OBJC_IMPLEMENT(NSLocale, NSObject, [](Class c) {
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "currentLocale",
        +[](id, SEL) -> id { return objc::autoreleased(NSLocale::currentLocale()); });
    objc::addFunction(c, "localeIdentifier", &locale_identifier);
})

namespace {
struct RegisterLocale {
    RegisterLocale() { (void)NSLocale::class_(); }
} registerLocale;
}  // namespace
