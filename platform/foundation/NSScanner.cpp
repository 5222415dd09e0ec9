// The scanner, on the text core.
#include <Foundation/Foundation.h>
#include <plat/text/Scanner.h>

#include <optional>

// Holds the text core's scanner. The type is completed here, and the destructor is defined below
// it because unique_ptr needs the complete type to delete it.
struct NSScanner::State {
    plat::text::Scanner scanner;
};

// Starts on an empty text, so state_ is not null even before scannerWithString installs the real
// one.
NSScanner::NSScanner() : state_(std::make_unique<State>(State{plat::text::Scanner("")})) {}
NSScanner::~NSScanner() = default;

// Null scans as an empty string. The order matters: string_ is set first because the state is
// built from its text, and the skip set comes last because it is stored in the state's scanner and
// would be lost when state_ is replaced.
NSScannerRef NSScanner::scannerWithString(const NSString* string) {
    auto s = objc::make<NSScanner>();
    s->string_ = NSString::string(string ? string->str() : std::string());
    s->state_ = std::make_unique<State>(State{plat::text::Scanner(s->string_->str())});
    s->setCharactersToBeSkipped(NSCharacterSet::whitespaceAndNewlineCharacterSet());
    return s;
}

// skip_ keeps the set object for the getter, while the scanner receives just its membership test.
// A null set, or one without a test, clears the scanner's test.
void NSScanner::setCharactersToBeSkipped(NSCharacterSet* set) {
    skip_ = set;
    if (set && set->member_) state_->scanner.setCharactersToBeSkipped(set->member_);
    else state_->scanner.setCharactersToBeSkipped({});
}

// On failure result is left unchanged. A null result is allowed and discards the value.
bool NSScanner::scanHexInt(unsigned* result) {
    std::optional<uint32_t> v = state_->scanner.scanHexInt();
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
    // These members take and return plain values, so they are bound directly without a wrapper to
    // cast or autorelease objects.
    objc::addMethod<&NSScanner::scanLocation>(c, "scanLocation");
    objc::addMethod<&NSScanner::setScanLocation>(c, "setScanLocation:");
    objc::addMethod<&NSScanner::isAtEnd>(c, "isAtEnd");
})

namespace {
struct RegisterScanner {
    RegisterScanner() { (void)NSScanner::class_(); }
} registerScanner;
}  // namespace
