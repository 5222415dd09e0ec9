// Styled strings, and NSString's measuring, which UIKit adds to Foundation's class.
#include <UIKit/NSAttributedString.h>

#include "TextMeasure.h"

// release() gives up the smart pointer's reference without freeing the string, so both keys live
// as long as the process and can be used as plain pointers.
NSString* const NSForegroundColorAttributeName = NSString::string("NSColor").release();
NSString* const NSFontAttributeName = NSString::string("NSFont").release();

namespace {

// Gives null, not a default, when there is no dictionary or no font in it, so that each caller can
// tell "not set" apart and fall back to defaultFont() itself.
UIFont* fontIn(const NSDictionary* attributes) {
    return attributes ? objc::cast<UIFont>(attributes->objectForKey(NSFontAttributeName)) : nullptr;
}

// One shared font for the whole process, created on first use and never freed, so callers may hold
// the bare pointer.
UIFont* defaultFont() {
    static UIFont* font = UIFont::systemFontOfSize(12).release();
    return font;
}

}  // namespace

NSAttributedString::NSAttributedString() = default;
NSAttributedString::~NSAttributedString() = default;

// The text goes into a new NSString, and a null string becomes an empty one, so string_ is set
// after this call. Only the font and the colour are taken from the dictionary; other attributes
// are not kept. A missing one stays null here and gets its default when it is read.
id NSAttributedString::initWithString(const NSString* string, const NSDictionary* attributes) {
    string_ = NSString::string(string ? string->str() : std::string());
    font_ = fontIn(attributes);
    color_ = attributes ? objc::cast<UIColor>(attributes->objectForKey(NSForegroundColorAttributeName)) : nullptr;
    return this;
}

NSAttributedStringRef NSAttributedString::withString(const NSString* string, const NSDictionary* attributes) {
    auto s = objc::make<NSAttributedString>();
    s->initWithString(string, attributes);
    return s;
}

// The default is chosen on reading, so a null font_ keeps meaning that no font was given.
UIFont* NSAttributedString::font() const { return font_ ? font_.get() : defaultFont(); }
UIColor* NSAttributedString::foregroundColor() const { return color_ ? color_.get() : UIColor::blackColor(); }

// An object that was made but not initialised has no string_ and is measured as empty text.
CGSize NSAttributedString::size() const {
    return plat::ui::detail::measureLine(string_ ? string_->str() : std::string(), font());
}

static id attributed_initWithString(id self, SEL, id string, id attributes) {
    return static_cast<NSAttributedString*>(self)->initWithString(objc::cast<NSString>(string),
                                                                  objc::cast<NSDictionary>(attributes));
}
static id attributed_string(id self, SEL) { return static_cast<NSAttributedString*>(self)->string(); }
static NSString* attributed_description(id self, SEL) { return static_cast<NSAttributedString*>(self)->string(); }

MV_OBJC_IMPLEMENT(NSAttributedString, NSObject, [](Class c) {
    objc::addFunction(c, "initWithString:attributes:", &attributed_initWithString);
    objc::addFunction(c, "string", &attributed_string);
    objc::addFunction(c, "description", &attributed_description);
    objc::addMethod<&NSAttributedString::size>(c, "size");
})

CGSize NSStringSizeWithAttributes(const NSString* string, const NSDictionary* attributes) {
    // Falls back to the same 12-point font as NSAttributedString::size(), so the two ways of
    // measuring the same text agree.
    UIFont* font = fontIn(attributes);
    return plat::ui::detail::measureLine(string ? string->str() : std::string(), font ? font : defaultFont());
}

// The receiver needs no checked cast because this function is registered on NSString's own class.
static CGSize string_sizeWithAttributes(id self, SEL, id attributes) {
    return NSStringSizeWithAttributes(static_cast<NSString*>(self), objc::cast<NSDictionary>(attributes));
}

namespace {
struct RegisterStrings {
    RegisterStrings() {
        (void)NSAttributedString::class_();
        // NSString belongs to Foundation; its drawing additions come with UIKit, as on the device.
        objc::addFunction(NSString::class_(), "sizeWithAttributes:", &string_sizeWithAttributes);
    }
} registerStrings;
}  // namespace
