/*
 * Builds fonts as a size and a bold flag over one fixed family. measureLine passes these three
 * values to the renderer's measureText, so layout code gets its widths and heights from the
 * renderer itself.
 */
#include <UIKit/UIFont.h>
#include <plat/render/Text.h>

#include "TextMeasure.h"

UIFontRef UIFont::systemFontOfSize(double size) {
    auto f = objc::make<UIFont>();
    f->size_ = size;
    return f;
}

UIFontRef UIFont::boldSystemFontOfSize(double size) {
    auto f = systemFontOfSize(size);
    f->bold_ = true;
    return f;
}

const std::string& UIFont::familyName() const {
    // DejaVu Sans stands in for the device's system font; it is on every machine.
    static const std::string family = "DejaVu Sans";
    return family;
}

// A null font yields a zero size instead of a measurement.
CGSize plat::ui::detail::measureLine(const std::string& utf8, const UIFont* font) {
    if (!font) return {};
    plat::render::Font f;
    f.family = font->familyName();
    f.pointSize = font->pointSize();
    f.bold = font->isBold();
    auto s = plat::render::measureText(utf8, f);
    return CGSizeMake(s.w, s.h);
}

MV_OBJC_IMPLEMENT(UIFont, NSObject, [](Class c) {
    // A class message is looked up on the metaclass, so the two factories are added there and
    // pointSize on the class.
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(
        meta,
        "systemFontOfSize:", +[](id, SEL, double s) -> id { return objc::autoreleased(UIFont::systemFontOfSize(s)); });
    objc::addFunction(
        meta, "boldSystemFontOfSize:", +[](id, SEL, double s) -> id {
            return objc::autoreleased(UIFont::boldSystemFontOfSize(s));
        });
    objc::addMethod<&UIFont::pointSize>(c, "pointSize");
})

namespace {
struct RegisterFont {
    // Runs during static initialisation, so no caller has to name the class first.
    RegisterFont() { (void)UIFont::class_(); }
} registerFont;
}  // namespace
