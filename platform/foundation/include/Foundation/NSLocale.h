// The user's language and region, a device setting.
#pragma once

#include <Foundation/NSString.h>

class NSLocale;
using NSLocaleRef = objc::strong<NSLocale>;

class NSLocale : public NSObject {
    MV_OBJC_CLASS(NSLocale)
public:
    NSLocale() = default;
    // The device's setting at the time of the call ("en_US" when it has none).
    static NSLocaleRef currentLocale();
    static NSLocaleRef localeWithLocaleIdentifier(const NSString* identifier);
    NSString* localeIdentifier() const { return identifier_.get(); }

private:
    NSStringRef identifier_;
};
