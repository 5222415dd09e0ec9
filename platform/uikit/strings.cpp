// Styled strings, NSString measuring, and how text layers read styled strings.
#include <UIKit/UIKit.h>

// Keeps a styled string as plain text plus at most one font and one colour, both taken from an
// attribute dictionary, and hands it to measuring and to text layers. C++ callers come in through
// withString and Objective-C callers through initWithString:attributes:; the two fill the same
// fields, and a missing font or colour is replaced only when it is read. Both ways of measuring
// end in UIMeasureText. A text layer gets at the styling through readStyledString, which a static
// object registers while the program loads.
NSString* const NSForegroundColorAttributeName = NSString::string("NSColor").release();
NSString* const NSFontAttributeName = NSString::string("NSFont").release();

namespace {

// Null when there are no attributes; callers keep or test that null and use defaultFont() in its
// place.
UIFont* fontIn(const NSDictionary* attributes) {
    return attributes ? objc::cast<UIFont>(attributes->objectForKey(NSFontAttributeName)) : nullptr;
}

UIFont* defaultFont() {
    // Made on first use and then held by the static for the life of the process, so callers get a
    // pointer they do not own.
    static UIFont* font = UIFont::systemFontOfSize(12).release();
    return font;
}

}  // namespace

// ---- NSAttributedString -------------------------------------------------------------

NSAttributedString::NSAttributedString() = default;
NSAttributedString::~NSAttributedString() = default;

NSAttributedStringRef NSAttributedString::withString(const NSString* string, const NSDictionary* attributes) {
    auto s = objc::make<NSAttributedString>();
    // A null string becomes an empty one, so the text can be read afterwards without a null check.
    s->string_ = NSString::string(string ? string->str() : std::string());
    s->font_ = fontIn(attributes);
    if (attributes) s->color_ = objc::cast<UIColor>(attributes->objectForKey(NSForegroundColorAttributeName));
    return s;
}

UIFont* NSAttributedString::font() const { return font_ ? font_.get() : defaultFont(); }
UIColor* NSAttributedString::foregroundColor() const { return color_ ? color_.get() : UIColor::blackColor(); }

CGSize NSAttributedString::size() const { return UIMeasureText(string_ ? string_->str() : std::string(), font()); }

static id attributed_initWithString(id self, SEL, id string, id attributes) {
    auto* s = static_cast<NSAttributedString*>(self);
    auto* text = objc::cast<NSString>(string);
    auto* attrs = objc::cast<NSDictionary>(attributes);
    s->string_ = NSString::string(text ? text->str() : std::string());
    s->font_ = fontIn(attrs);
    // Unlike withString, this works on an object that already exists, so the colour is set to null
    // explicitly when there are no attributes.
    s->color_ = attrs ? objc::cast<UIColor>(attrs->objectForKey(NSForegroundColorAttributeName)) : nullptr;
    return self;
}
static id attributed_string(id self, SEL) { return static_cast<NSAttributedString*>(self)->string(); }
static NSString* attributed_description(id self, SEL) { return static_cast<NSAttributedString*>(self)->string(); }

MV_OBJC_IMPLEMENT(NSAttributedString, NSObject, [](Class c) {
    objc::addFunction(c, "initWithString:attributes:", &attributed_initWithString);
    objc::addFunction(c, "string", &attributed_string);
    objc::addFunction(c, "description", &attributed_description);
    objc::addMethod<&NSAttributedString::size>(c, "size");
})

// ---- NSString measuring ----------------------------------------------------------------

CGSize NSStringSizeWithAttributes(const NSString* string, const NSDictionary* attributes) {
    // Uses the same fallback font as NSAttributedString::font(), so plain and styled text with
    // equal attributes measure the same.
    UIFont* font = fontIn(attributes);
    return UIMeasureText(string ? string->str() : std::string(), font ? font : defaultFont());
}

static CGSize string_sizeWithAttributes(id self, SEL, id attributes) {
    return NSStringSizeWithAttributes(static_cast<NSString*>(self), objc::cast<NSDictionary>(attributes));
}

// ---- text layers -------------------------------------------------------------------------

static bool readStyledString(id string, plat::ui::TextStyle& out) {
    auto* s = objc::cast<NSAttributedString>(string);
    if (!s) return false;
    UIFont* font = s->font();
    out.utf8 = s->string() ? s->string()->str() : std::string();
    out.fontFamily = font->familyName();
    out.pointSize = font->pointSize();
    out.bold = font->isBold();
    // Opaque black stands if getRed finds no CGColor, because it then leaves its outputs
    // untouched.
    double r = 0, g = 0, b = 0, a = 1;
    s->foregroundColor()->getRed(&r, &g, &b, &a);
    out.r = r;
    out.g = g;
    out.b = b;
    out.a = a;
    return true;
}

namespace {
struct RegisterStrings {
    RegisterStrings() {
        (void)NSAttributedString::class_();
        // NSString belongs to Foundation; its drawing additions come with UIKit, as on the device.
        objc::addFunction(NSString::class_(), "sizeWithAttributes:", &string_sizeWithAttributes);
        plat::ui::setStyledStringReader(&readStyledString);
    }
} registerStrings;
}  // namespace
