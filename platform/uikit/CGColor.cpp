/*
 * Builds colours from four components, stored in red, green, blue, alpha order without clamping,
 * and sets up their Objective-C class during static initialisation.
 */
#include <CoreGraphics/CGColor.h>

objc::strong<CGColor> CGColor::make(CGFloat r, CGFloat g, CGFloat b, CGFloat a) {
    auto c = objc::make<CGColor>();
    c->components_[0] = r;
    c->components_[1] = g;
    c->components_[2] = b;
    c->components_[3] = a;
    return c;
}

MV_OBJC_IMPLEMENT(CGColor, NSObject, [](Class) {})

namespace {
struct RegisterColor {
    RegisterColor() { (void)CGColor::class_(); }
} registerColor;
}  // namespace
