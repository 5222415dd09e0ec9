/*
 * Wraps a CGColor as a UIKit colour and supplies the fixed named colours. Everything is built by
 * colorWithRed(), and the named ones are created on first use and then shared for the life of the
 * process. Colours that depend on light or dark appearance derive from this class and are defined
 * separately, along with the messages for white and black.
 */
#include <UIKit/UIColor.h>

UIColorRef UIColor::colorWithRed(double r, double g, double b, double a) {
    auto c = objc::make<UIColor>();
    c->cg_ = ::CGColor::make(r, g, b, a);
    return c;
}

// Gives up the owning reference, so the colour is never freed. Call it only to initialise a
// static, as the functions below do; otherwise each call would leave another object behind.
static UIColor* keptColor(double r, double g, double b, double a) {
    return UIColor::colorWithRed(r, g, b, a).release();
}
UIColor* UIColor::clearColor() {
    static UIColor* c = keptColor(0, 0, 0, 0);
    return c;
}
UIColor* UIColor::redColor() {
    static UIColor* c = keptColor(1, 0, 0, 1);
    return c;
}
UIColor* UIColor::darkGrayColor() {
    static UIColor* c = keptColor(1.0 / 3, 1.0 / 3, 1.0 / 3, 1);
    return c;
}
UIColor* UIColor::whiteColor() {
    static UIColor* c = keptColor(1, 1, 1, 1);
    return c;
}
UIColor* UIColor::blackColor() {
    static UIColor* c = keptColor(0, 0, 0, 1);
    return c;
}

// Without a CGColor the outputs are left untouched and the result is false. A caller may pass null
// for a component it does not need.
bool UIColor::getRed(double* r, double* g, double* b, double* a) const {
    if (!cg_) return false;
    const CGFloat* v = cg_->components();
    if (r) *r = v[0];
    if (g) *g = v[1];
    if (b) *b = v[2];
    if (a) *a = v[3];
    return true;
}

static id color_CGColor(id self, SEL) { return static_cast<UIColor*>(self)->CGColor(); }
static id color_withRGBA(id, SEL, double r, double g, double b, double a) {
    return objc::autoreleased(UIColor::colorWithRed(r, g, b, a));
}
static NSString* color_description(id self, SEL) {
    const CGFloat* v = static_cast<UIColor*>(self)->CGColor()->components();
    return ns::str(ns::formatString("UIExtendedSRGBColorSpace %g %g %g %g", {v[0], v[1], v[2], v[3]}));
}

MV_OBJC_IMPLEMENT(UIColor, NSObject, [](Class c) {
    // Class messages are looked up on the metaclass, instance messages on the class itself.
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(meta, "colorWithRed:green:blue:alpha:", &color_withRGBA);
    objc::addFunction(
        meta, "clearColor", +[](id, SEL) -> id { return UIColor::clearColor(); });
    objc::addFunction(
        meta, "redColor", +[](id, SEL) -> id { return UIColor::redColor(); });
    objc::addFunction(
        meta, "darkGrayColor", +[](id, SEL) -> id { return UIColor::darkGrayColor(); });
    objc::addFunction(c, "CGColor", &color_CGColor);
    objc::addFunction(c, "description", &color_description);
})

namespace {
struct RegisterColor {
    RegisterColor() { (void)UIColor::class_(); }
} registerColor;
}  // namespace
