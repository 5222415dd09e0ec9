// A colour as layers hold it (straight alpha, components 0..1).
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <objc/NSObject.h>

class CGColor : public NSObject {
    MV_OBJC_CLASS(CGColor)
public:
    CGColor() = default;
    static objc::strong<CGColor> make(CGFloat r, CGFloat g, CGFloat b, CGFloat a);
    // Red, green, blue and alpha, as CGColorGetComponents gives them.
    const CGFloat* components() const { return components_; }
    CGFloat alpha() const { return components_[3]; }

private:
    CGFloat components_[4] = {0, 0, 0, 0};
};
using CGColorRef = CGColor*;

inline const CGFloat* CGColorGetComponents(const CGColor* color) { return color ? color->components() : nullptr; }
inline CGFloat CGColorGetAlpha(const CGColor* color) { return color ? color->alpha() : 0; }
