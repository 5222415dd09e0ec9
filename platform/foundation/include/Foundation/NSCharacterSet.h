// Character sets by Unicode property.
#pragma once

#include <objc/NSObject.h>

class NSCharacterSet : public NSObject {
    MV_OBJC_CLASS(NSCharacterSet)
public:
    NSCharacterSet() = default;
    // General categories Sm, Sc, Sk and So.
    static NSCharacterSet* symbolCharacterSet();
    // Zs, Zl, Zp, U+0009..U+000D and U+0085.
    static NSCharacterSet* whitespaceAndNewlineCharacterSet();
    // Takes a whole code point (the device's unichar is a UTF-16 unit).
    bool characterIsMember(char32_t c) const { return member_ && member_(c); }

private:
    friend class NSScanner;
    static NSCharacterSet* keptSet(bool (*member)(char32_t));
    bool (*member_)(char32_t) = nullptr;
};
