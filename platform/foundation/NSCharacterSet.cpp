// Character sets by Unicode property, from the text core.
#include <Foundation/Foundation.h>
#include <plat/text/Scanner.h>

// A set is just a pointer to a predicate, so no table of members is built. release() gives up the
// strong reference without lowering the count, which keeps the object alive for good.
NSCharacterSet* NSCharacterSet::keptSet(bool (*member)(char32_t)) {
    auto s = objc::make<NSCharacterSet>();
    s->member_ = member;
    return s.release();
}

NSCharacterSet* NSCharacterSet::symbolCharacterSet() {
    // The static is initialized on the first call only, so later calls return the same set.
    static NSCharacterSet* s = keptSet(&plat::text::isUnicodeSymbol);
    return s;
}

NSCharacterSet* NSCharacterSet::whitespaceAndNewlineCharacterSet() {
    static NSCharacterSet* s = keptSet(&plat::text::isWhitespaceOrNewline);
    return s;
}

// The argument is one 16-bit unit, so a code point above U+FFFF does not fit in a single call.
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

namespace {
struct RegisterCharacterSet {
    RegisterCharacterSet() { (void)NSCharacterSet::class_(); }
} registerCharacterSet;
}  // namespace
