// NSExpression (arithmetic only), character sets and the scanner, on the text core.
#include <Foundation/Foundation.h>
#include <plat/text/expression.h>
#include <plat/text/scanner.h>

#include <cmath>
#include <optional>

// ---- NSExpression ------------------------------------------------------------------

NSExpressionRef NSExpression::expressionWithFormat(const NSString* format) {
    // The text is evaluated once, here, and the object keeps only the number: "2+3" is held as
    // 5.0. Text that does not evaluate, or a result that is infinite or not a number, gives
    // nothing.
    if (!format) return nullptr;
    std::optional<double> v = plat::text::evaluateArithmetic(format->str());
    if (!v || !std::isfinite(*v)) return nullptr;
    auto e = objc::make<NSExpression>();
    e->value_ = *v;
    return e;
}

// Both arguments are ignored, as an expression already reduced to a number has nothing to look up
// in them.
NSNumberRef NSExpression::expressionValueWithObject(id, id) const { return NSNumber::numberWithDouble(value_); }

static id expression_withFormat(id, SEL, id format) {
    return objc::autoreleased(NSExpression::expressionWithFormat(objc::cast<NSString>(format)));
}
static id expression_value(id self, SEL, id object, id context) {
    return objc::autoreleased(static_cast<NSExpression*>(self)->expressionValueWithObject(object, context));
}

MV_OBJC_IMPLEMENT(NSExpression, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "expressionWithFormat:", &expression_withFormat);
    objc::addFunction(c, "expressionValueWithObject:context:", &expression_value);
})

// ---- NSCharacterSet ------------------------------------------------------------------

static NSCharacterSet* keptSet(bool (*member)(char32_t)) {
    // release() gives up the reference without dropping it, so the set lives as long as the
    // process and callers may keep the bare pointer.
    auto s = objc::make<NSCharacterSet>();
    s->member_ = member;
    return s.release();
}

NSCharacterSet* NSCharacterSet::symbolCharacterSet() {
    // A local static is initialized once even when threads race, so each call returns the same
    // set.
    static NSCharacterSet* s = keptSet(&plat::text::isUnicodeSymbol);
    return s;
}

NSCharacterSet* NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    static NSCharacterSet* s = keptSet(&plat::text::isWhitespaceOrNewline);
    return s;
}

// c is one UTF-16 unit: a character above U+FFFF, such as U+1F600, comes as the two units D83D and
// DE00, each tested by itself.
static bool charset_isMember(id self, SEL, unsigned short c) {
    return static_cast<NSCharacterSet*>(self)->characterIsMember(c);
}

MV_OBJC_IMPLEMENT(NSCharacterSet, NSObject, [](Class c) {
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(
        meta, "symbolCharacterSet", +[](id, SEL) -> id { return NSCharacterSet::symbolCharacterSet(); });
    objc::addFunction(
        meta, "whitespaceAndNewlineCharacterSet",
        +[](id, SEL) -> id { return NSCharacterSet::whitespaceAndNewlineCharacterSet(); });
    objc::addFunction(c, "characterIsMember:", &charset_isMember);
})

// ---- NSScanner --------------------------------------------------------------------

struct NSScanner::State {
    plat::text::Scanner scanner;
};

// Starting with a scanner over no text gives state_ a value from the outset, which the other
// methods rely on when they follow it unchecked.
NSScanner::NSScanner() : state_(std::make_unique<State>(State{plat::text::Scanner("")})) {}
// Defaulted here, where State is complete, because unique_ptr must see the whole type to delete
// it.
NSScanner::~NSScanner() = default;

NSScannerRef NSScanner::scannerWithString(const NSString* string) {
    auto s = objc::make<NSScanner>();
    // A null string is scanned as empty text. The order matters: string_ is set first because the
    // scanner is built from it, and the skipped set comes last because it is applied to the
    // scanner in state_; set earlier, it would go to the one being replaced.
    s->string_ = NSString::string(string ? string->str() : std::string());
    s->state_ = std::make_unique<State>(State{plat::text::Scanner(s->string_->str())});
    s->setCharactersToBeSkipped(NSCharacterSet::whitespaceAndNewlineCharacterSet());
    return s;
}

// skip_ keeps the set itself, while the scanner gets only the set's test function, or an empty one
// when the set is null or has none.
void NSScanner::setCharactersToBeSkipped(NSCharacterSet* set) {
    skip_ = set;
    if (set && set->member_) state_->scanner.setCharactersToBeSkipped(set->member_);
    else state_->scanner.setCharactersToBeSkipped({});
}

bool NSScanner::scanHexInt(unsigned* result) {
    std::optional<uint32_t> v = state_->scanner.scanHexInt();
    // On failure *result is left untouched. A caller that wants only the yes or no may pass null.
    if (!v) return false;
    if (result) *result = *v;
    return true;
}

unsigned long NSScanner::scanLocation() const { return state_->scanner.location(); }
void NSScanner::setScanLocation(unsigned long location) { state_->scanner.setLocation(location); }
bool NSScanner::isAtEnd() const { return state_->scanner.isAtEnd(); }

static id scanner_withString(id, SEL, id string) {
    return objc::autoreleased(NSScanner::scannerWithString(objc::cast<NSString>(string)));
}
static void scanner_setSkipped(id self, SEL, id set) {
    static_cast<NSScanner*>(self)->setCharactersToBeSkipped(objc::cast<NSCharacterSet>(set));
}
static id scanner_skipped(id self, SEL) { return static_cast<NSScanner*>(self)->charactersToBeSkipped(); }
static bool scanner_scanHexInt(id self, SEL, unsigned* result) {
    return static_cast<NSScanner*>(self)->scanHexInt(result);
}

MV_OBJC_IMPLEMENT(NSScanner, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "scannerWithString:", &scanner_withString);
    objc::addFunction(c, "setCharactersToBeSkipped:", &scanner_setSkipped);
    objc::addFunction(c, "charactersToBeSkipped", &scanner_skipped);
    objc::addFunction(c, "scanHexInt:", &scanner_scanHexInt);
    objc::addMethod<&NSScanner::scanLocation>(c, "scanLocation");
    objc::addMethod<&NSScanner::setScanLocation>(c, "setScanLocation:");
    objc::addMethod<&NSScanner::isAtEnd>(c, "isAtEnd");
})

namespace {
// Does for these three classes what the calendar's registration object does for its own: class_()
// runs during static initialization.
struct RegisterExpressions {
    RegisterExpressions() {
        (void)NSExpression::class_();
        (void)NSCharacterSet::class_();
        (void)NSScanner::class_();
    }
} registerExpressions;
}  // namespace
