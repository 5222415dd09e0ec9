/*
 * Makes system fonts and translates them for the renderer. The factories all end in the one taking
 * size and weight, which cleans the weight before storing it. For measuring, measureLine has
 * renderFont turn the UIFont into the renderer's own font, with cssWeight supplying the numeric
 * weight, so measured and drawn text use the same description.
 */
#include <UIKit/UIFont.h>
#include <plat/render/Text.h>

#include <algorithm>
#include <cmath>

#include "TextMeasure.h"

UIFontRef UIFont::systemFontOfSize(double size) { return systemFontOfSize(size, UIFontWeightRegular); }

UIFontRef UIFont::boldSystemFontOfSize(double size) { return systemFontOfSize(size, UIFontWeightBold); }

UIFontRef UIFont::systemFontOfSize(double size, double weight) {
    auto f = objc::make<UIFont>();
    f->size_ = size;
    // The finite test is needed because clamp would let a NaN through; NaN and infinities become
    // regular.
    f->weight_ = std::isfinite(weight) ? std::clamp(weight, -1.0, 1.0) : UIFontWeightRegular;
    return f;
}

const std::string& UIFont::familyName() const {
    // Static because the function returns a reference, which has to outlive the call.
    static const std::string family = plat::render::kSystemFontFamily;
    return family;
}

int plat::ui::detail::cssWeight(const UIFont* font) {
    if (!font) return 400;
    // The system's weights on the 100 to 900 scale its faces are made in.
    constexpr struct {
        double at;
        int css;
    } kSteps[] = {{UIFontWeightHeavy, 800},
                  {UIFontWeightBold, 700},
                  {UIFontWeightSemibold, 600},
                  {UIFontWeightMedium, 500},
                  {-0.1, 400},
                  {-0.3, 300}};
    // Steps run from heavy to light and the first one reached wins, so their order matters. A
    // weight of 0 passes -0.1 and gives 400, -0.2 gives 300, and -0.5 passes none and gives 200.
    // The 1e-6 absorbs rounding at a boundary.
    for (auto& s : kSteps)
        if (font->weight() >= s.at - 1e-6) return s.css;
    return 200;
}

plat::render::Font plat::ui::detail::renderFont(const UIFont* font) {
    plat::render::Font f;
    f.family = plat::render::kSystemFontFamily;
    // Without a font only the family is set; size and weight stay at the renderer's defaults.
    if (!font) return f;
    f.family = font->familyName();
    f.pointSize = font->pointSize();
    f.bold = font->isBold();
    f.weight = cssWeight(font);
    return f;
}

CGSize plat::ui::detail::measureLine(const std::string& utf8, const UIFont* font) {
    // No font measures as zero size, although renderFont would accept null.
    if (!font) return {};
    auto s = plat::render::measureText(utf8, renderFont(font));
    return CGSizeMake(s.w, s.h);
}

MV_OBJC_IMPLEMENT(UIFont, NSObject, [](Class c) {
    Class meta = object_getClass(reinterpret_cast<id>(c));
    // Added to the metaclass, so these are class methods. They return autoreleased objects, since
    // callers of such selectors do not own the result.
    objc::addFunction(
        meta,
        "systemFontOfSize:", +[](id, SEL, double s) -> id { return objc::autoreleased(UIFont::systemFontOfSize(s)); });
    objc::addFunction(
        meta, "boldSystemFontOfSize:", +[](id, SEL, double s) -> id {
            return objc::autoreleased(UIFont::boldSystemFontOfSize(s));
        });
    objc::addFunction(
        meta, "systemFontOfSize:weight:", +[](id, SEL, double s, double w) -> id {
            return objc::autoreleased(UIFont::systemFontOfSize(s, w));
        });
    objc::addMethod<&UIFont::pointSize>(c, "pointSize");
    objc::addFunction(
        c, "familyName", +[](id self, SEL) -> id {
            // Wraps the C++ name in a new string on each call.
            return objc::autoreleased(NSString::string(static_cast<UIFont*>(self)->familyName()));
        });
})

namespace {
struct RegisterFont {
    RegisterFont() { (void)UIFont::class_(); }
} registerFont;
}  // namespace
