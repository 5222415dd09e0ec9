// The user's language and region, a device setting.
#pragma once

#include <Foundation/NSString.h>

class NSLocale;
using NSLocaleRef = objc::strong<NSLocale>;

enum NSLocaleLanguageDirection : long {
    NSLocaleLanguageDirectionUnknown = 0,
    NSLocaleLanguageDirectionLeftToRight = 1,
    NSLocaleLanguageDirectionRightToLeft = 2,
};

// Messages: +currentLocale -localeIdentifier -languageCode +characterDirectionForLanguage:.
class NSLocale : public NSObject {
    MV_OBJC_CLASS(NSLocale)
public:
    NSLocale() = default;
    // The device's setting at the time of the call ("en_US" when it has none).
    static NSLocaleRef currentLocale();
    static NSLocaleRef localeWithLocaleIdentifier(const NSString* identifier);
    NSString* localeIdentifier() const { return identifier_.get(); }
    // The identifier's language part ("de" of "de_DE").
    NSStringRef languageCode() const;
    // How a language (an ISO code) is written; an unknown one left to right.
    static NSLocaleLanguageDirection characterDirectionForLanguage(const NSString* isoLanguageCode);

private:
    NSStringRef identifier_;
};
