// The system's semantic colours: one colour for the light appearance and one for the
// dark, resolved against a view's traits when it is drawn.
#include <UIKit/UIKit.h>

#include "UIKitInternals.h"

namespace {

// A colour of two appearances. Its own CGColor is the light one, as for code that asks
// outside any appearance.
class UIDynamicSystemColor : public UIColor {
    MV_OBJC_CLASS(UIDynamicSystemColor)
public:
    UIDynamicSystemColor() = default;
    // Each colour is packed as 0xRRGGBB and scaled to the range 0 to 1: 0x007AFF gives red 0,
    // green 122 / 255 = 0.478 and blue 1. Alpha is passed separately for each appearance.
    static UIColor* make(uint32_t lightRGB, double lightAlpha, uint32_t darkRGB, double darkAlpha) {
        auto c = objc::make<UIDynamicSystemColor>();
        c->light_ = UIColor::colorWithRed(((lightRGB >> 16) & 255) / 255.0, ((lightRGB >> 8) & 255) / 255.0,
                                          (lightRGB & 255) / 255.0, lightAlpha);
        c->dark_ = UIColor::colorWithRed(((darkRGB >> 16) & 255) / 255.0, ((darkRGB >> 8) & 255) / 255.0,
                                         (darkRGB & 255) / 255.0, darkAlpha);
        // The UIColor part of the object is created without a colour of its own, so it borrows the
        // light one here. Code that reads CGColor() directly therefore gets the light variant,
        // even in a dark window, unless it resolves the colour first.
        UIKitInternals::setCGColor(c.get(), c->light_->CGColor());
        return c.release();  // kept for the process, as the system's colours are
    }
    // These references keep both variants alive as long as the dynamic colour, which is why
    // dynamic_resolved() can return bare pointers.
    UIColorRef light_, dark_;
};

// Only an explicit dark style selects the dark variant; null traits, another kind of object or any
// other style give the light one.
id dynamic_resolved(id self, SEL, id traits) {
    auto* c = static_cast<UIDynamicSystemColor*>(self);
    auto* t = objc::cast<UITraitCollection>(traits);
    return t && t->userInterfaceStyle() == UIUserInterfaceStyleDark ? c->dark_.get() : c->light_.get();
}

// Registers the message on the subclass, where it takes precedence over static_resolved() on
// UIColor.
MV_OBJC_IMPLEMENT(UIDynamicSystemColor, UIColor,
                  [](Class c) { objc::addFunction(c, "resolvedColorWithTraitCollection:", &dynamic_resolved); })

id static_resolved(id self, SEL, id) { return self; }

}  // namespace

// Each use defines one UIColor function with its own static, built on the first call. The same
// pointer comes back each time, and nothing depends on the order in which static objects are
// initialised.
#define MV_SYSTEM_COLOR(name, light, lightAlpha, dark, darkAlpha)                           \
    UIColor* UIColor::name() {                                                              \
        static UIColor* c = UIDynamicSystemColor::make(light, lightAlpha, dark, darkAlpha); \
        return c;                                                                           \
    }

// The columns are light colour, light alpha, dark colour, dark alpha. Label text, for example, is
// opaque black in light and opaque white in dark.
MV_SYSTEM_COLOR(labelColor, 0x000000, 1, 0xFFFFFF, 1)
MV_SYSTEM_COLOR(secondaryLabelColor, 0x3C3C43, 0.6, 0xEBEBF5, 0.6)
MV_SYSTEM_COLOR(tertiaryLabelColor, 0x3C3C43, 0.3, 0xEBEBF5, 0.3)
MV_SYSTEM_COLOR(separatorColor, 0x3C3C43, 0.29, 0x545458, 0.6)
MV_SYSTEM_COLOR(systemBackgroundColor, 0xFFFFFF, 1, 0x000000, 1)
MV_SYSTEM_COLOR(systemGroupedBackgroundColor, 0xF2F2F7, 1, 0x000000, 1)
MV_SYSTEM_COLOR(secondarySystemGroupedBackgroundColor, 0xFFFFFF, 1, 0x1C1C1E, 1)
MV_SYSTEM_COLOR(secondarySystemFillColor, 0x787880, 0.16, 0x787880, 0.32)
MV_SYSTEM_COLOR(systemBlueColor, 0x007AFF, 1, 0x0A84FF, 1)
MV_SYSTEM_COLOR(systemGreenColor, 0x34C759, 1, 0x30D158, 1)
MV_SYSTEM_COLOR(systemRedColor, 0xFF3B30, 1, 0xFF453A, 1)
MV_SYSTEM_COLOR(systemGrayColor, 0x8E8E93, 1, 0x8E8E93, 1)
MV_SYSTEM_COLOR(systemGray4Color, 0xD1D1D6, 1, 0x3A3A3C, 1)

#undef MV_SYSTEM_COLOR

UIColor* UIColor::resolvedColorWithTraitCollection(const UITraitCollection* traits) const {
    // Sent as a message so that the object's runtime class decides: a plain colour returns itself,
    // a dynamic one picks a variant. Callers can resolve any colour without asking which kind it
    // is.
    return objc::send<UIColor*>(const_cast<UIColor*>(this), "resolvedColorWithTraitCollection:"_sel,
                                static_cast<id>(const_cast<UITraitCollection*>(traits)));
}

namespace {
// Runs during static initialisation, so the colours can be reached by selector as well as from
// C++.
struct RegisterSystemColors {
    RegisterSystemColors() {
        Class c = UIColor::class_();
        Class meta = object_getClass(reinterpret_cast<id>(c));
        // Gives plain colours an answer too, so resolving them is harmless and changes nothing.
        objc::addFunction(c, "resolvedColorWithTraitCollection:", &static_resolved);
        (void)UIDynamicSystemColor::class_();
// The name serves both as the selector's text and as the C++ function called, so the two cannot
// drift apart. A colour added to the table above needs a line here as well to be reachable by
// message.
#define MV_COLOR_MESSAGE(name) \
    objc::addFunction(         \
        meta, #name, +[](id, SEL) -> id { return UIColor::name(); });
        MV_COLOR_MESSAGE(labelColor)
        MV_COLOR_MESSAGE(secondaryLabelColor)
        MV_COLOR_MESSAGE(tertiaryLabelColor)
        MV_COLOR_MESSAGE(separatorColor)
        MV_COLOR_MESSAGE(systemBackgroundColor)
        MV_COLOR_MESSAGE(systemGroupedBackgroundColor)
        MV_COLOR_MESSAGE(secondarySystemGroupedBackgroundColor)
        MV_COLOR_MESSAGE(secondarySystemFillColor)
        MV_COLOR_MESSAGE(systemBlueColor)
        MV_COLOR_MESSAGE(systemGreenColor)
        MV_COLOR_MESSAGE(systemRedColor)
        MV_COLOR_MESSAGE(systemGrayColor)
        MV_COLOR_MESSAGE(systemGray4Color)
        MV_COLOR_MESSAGE(whiteColor)
        MV_COLOR_MESSAGE(blackColor)
#undef MV_COLOR_MESSAGE
    }
} registerSystemColors;
}  // namespace
