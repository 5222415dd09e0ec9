// The user's language, a device setting.
#include <Foundation/Foundation.h>

#include <plat/text/Language.h>

#include "DeviceSettings.h"

// Wraps a locale identifier and derives the language code from it; the current locale takes its
// identifier from the device setting at each call. Writing direction depends on the language code
// passed in, not on a locale object. A null identifier is stored as empty text.
NSLocaleRef NSLocale::localeWithLocaleIdentifier(const NSString* identifier) {
    auto l = objc::make<NSLocale>();
    l->identifier_ = NSString::string(identifier ? identifier->str() : std::string());
    return l;
}

NSLocaleRef NSLocale::currentLocale() {
    return localeWithLocaleIdentifier(NSString::string(ns::detail::deviceLocaleIdentifier()));
}

// The language is what stands before the first underscore, hyphen or at sign: "pt_BR" gives "pt".
// With no separator the search returns npos and the whole identifier is kept.
NSStringRef NSLocale::languageCode() const {
    const std::string id = identifier_ ? identifier_->str() : std::string();
    return NSString::string(id.substr(0, id.find_first_of("_-@")));
}

// A null code counts as left to right.
NSLocaleLanguageDirection NSLocale::characterDirectionForLanguage(const NSString* isoLanguageCode) {
    return isoLanguageCode && plat::text::isRightToLeft(isoLanguageCode->str()) ? NSLocaleLanguageDirectionRightToLeft
                                                                                : NSLocaleLanguageDirectionLeftToRight;
}

static id locale_identifier(id self, SEL) { return static_cast<NSLocale*>(self)->localeIdentifier(); }

MV_OBJC_IMPLEMENT(NSLocale, NSObject, [](Class c) {
    // Added to the metaclass, so the message goes to the class itself.
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "currentLocale",
        +[](id, SEL) -> id { return objc::autoreleased(NSLocale::currentLocale()); });
    objc::addFunction(c, "localeIdentifier", &locale_identifier);
    objc::addFunction(
        c, "languageCode",
        +[](id self, SEL) -> id { return objc::autoreleased(static_cast<NSLocale*>(self)->languageCode()); });
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "characterDirectionForLanguage:", +[](id, SEL, id code) -> long {
            return NSLocale::characterDirectionForLanguage(objc::cast<NSString>(code));
        });
})

namespace {
struct RegisterLocale {
    RegisterLocale() { (void)NSLocale::class_(); }
} registerLocale;
}  // namespace
