// Strings, the formats of stringWithFormat: and NSLog, and descriptions.
#include <Foundation/Foundation.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- formatting ---------------------------------------------------------------

std::string ns::describe(id obj) {
    // Sends description, so each class decides its own text for %@. A null object gives "(null)",
    // but an object whose description is null gives an empty string.
    if (!obj) return "(null)";
    NSString* d = objc::send<NSString*>(obj, "description"_sel);
    return d ? d->str() : std::string();
}

// Each directive is rebuilt from the format and matched with the next argument. The kind stored in
// the argument, not the length letters in the format, decides how the value is read, so a mismatch
// prints a converted value, 0 or "(null)" instead of reading the wrong type.
std::string ns::formatString(const char* format, const std::vector<FormatArg>& args) {
    std::string out;
    if (!format) return out;
    size_t next = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        // Collects flags, width and precision for snprintf. The *p test in these loops is needed
        // because strchr also finds the terminating zero. With 42, "%5ld" leaves "%5" here,
        // becomes "%5lld" below and prints 42 after three spaces.
        std::string directive = "%";
        while (*p && std::strchr("-+ #0", *p)) directive += *p++;
        while (*p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) directive += *p++;
        while (*p && std::strchr("hlqLjzt", *p)) ++p;  // lengths: the argument knows its width
        char conv = *p;
        // The format ended inside a directive, so its text is copied as it stands. Leaving the
        // loop here keeps ++p from stepping past the terminator.
        if (!conv) {
            out.append(start);
            break;
        }
        // When the arguments run out, a is null and the cases below fall back to 0 or "(null)".
        const FormatArg* a = next < args.size() ? &args[next++] : nullptr;
        // snprintf cuts longer output to fit, so one number adds at most 511 characters.
        char buf[512];
        switch (conv) {
            case '@':
                out += a && a->kind == FormatArg::Object ? describe(a->object) : "(null)";
                break;
            case 's':
                out += a && a->kind == FormatArg::CString && a->cstr ? a->cstr : "(null)";
                break;
            case 'd':
            case 'i':
            case 'c': {
                long long v = !a                               ? 0
                              : a->kind == FormatArg::Signed   ? a->i
                              : a->kind == FormatArg::Unsigned ? static_cast<long long>(a->u)
                              : a->kind == FormatArg::Real     ? static_cast<long long>(a->d)
                                                               : 0;
                if (conv == 'c') out += static_cast<char>(v);
                else {
                    // The value was widened to long long above, so the length must be ll whatever
                    // the format said.
                    std::snprintf(buf, sizeof buf, (directive + "lld").c_str(), v);
                    out += buf;
                }
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                unsigned long long v = !a                               ? 0
                                       : a->kind == FormatArg::Unsigned ? a->u
                                       : a->kind == FormatArg::Signed   ? static_cast<unsigned long long>(a->i)
                                       : a->kind == FormatArg::Real     ? static_cast<unsigned long long>(a->d)
                                                                        : 0;
                std::snprintf(buf, sizeof buf, (directive + "ll" + conv).c_str(), v);
                out += buf;
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                double v = !a                               ? 0
                           : a->kind == FormatArg::Real     ? a->d
                           : a->kind == FormatArg::Signed   ? static_cast<double>(a->i)
                           : a->kind == FormatArg::Unsigned ? static_cast<double>(a->u)
                                                            : 0;
                std::snprintf(buf, sizeof buf, (directive + conv).c_str(), v);
                out += buf;
                break;
            }
            case 'p':
                std::snprintf(buf, sizeof buf, "%p", a ? static_cast<void*>(a->object) : nullptr);
                out += buf;
                break;
            default:
                // An unknown conversion is copied through unchanged, from its percent sign to its
                // letter.
                out.append(start, p + 1);
        }
    }
    return out;
}

// ---- NSString -------------------------------------------------------------------

static size_t utf16Units(const std::string& s) {
    // Counts UTF-16 units by stepping over UTF-8 sequences, since length is measured in those
    // units while the text is stored as bytes.
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes. A
        // byte that cannot lead counts as one, which keeps the loop moving on malformed text.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A four-byte sequence lies outside the basic plane and takes a surrogate pair, hence two
        // units.
        n += len == 4 ? 2 : 1;
        i += len;
    }
    return n;
}

NSStringRef NSString::string(std::string utf8) {
    auto s = objc::make<NSString>();
    s->utf8_ = std::move(utf8);
    return s;
}

unsigned long NSString::length() const { return utf16Units(utf8_); }

NSStringRef NSString::stringByReplacingOccurrencesOfString(std::string_view target,
                                                           std::string_view replacement) const {
    // An empty target would match at pos without advancing, and the loop would not end.
    if (target.empty()) return string(utf8_);
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t hit = utf8_.find(target, pos);
        if (hit == std::string::npos) break;
        out.append(utf8_, pos, hit - pos);
        out += replacement;
        // Continues after the match in the source text, so replacements are not searched again:
        // "aaa" with "aa" replaced by "b" gives "ba".
        pos = hit + target.size();
    }
    out.append(utf8_, pos, std::string::npos);
    return string(std::move(out));
}

// Joins with exactly one slash: "/a/" and "/b" give "/a/b". An empty side returns the other one,
// already trimmed, so an empty base with "/b" gives "b".
NSStringRef NSString::stringByAppendingPathComponent(std::string_view component) const {
    std::string base = utf8_;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string comp(component);
    while (!comp.empty() && comp.front() == '/') comp.erase(comp.begin());
    if (base.empty()) return string(comp);
    if (comp.empty()) return string(base);
    // The root already ends in a slash, so adding another would give "//b".
    return string(base == "/" ? "/" + comp : base + "/" + comp);
}

// Trailing slashes are dropped first, so "/a/b/" gives "b". The root is returned whole, as the
// part after its slash is empty.
NSStringRef NSString::lastPathComponent() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    return string(slash == std::string::npos || s == "/" ? s : s.substr(slash + 1));
}

NSStringRef NSString::pathExtension() const {
    std::string last = lastPathComponent()->str();
    auto dot = last.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return string("");
    return string(last.substr(dot + 1));
}

NSStringRef NSString::stringByDeletingPathExtension() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    auto dot = s.rfind('.');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The dot must come after the first character of the last component. In "/a.b/c" the dot is at
    // 2 and the name starts at 5, so nothing is cut; "/x/.hid" is kept whole too.
    if (dot == std::string::npos || dot <= nameStart) return string(s);
    return string(s.substr(0, dot));
}

// "/a/b" gives "/a", "/a" gives "/", the root stays the root, and a name without a slash gives an
// empty string.
NSStringRef NSString::stringByDeletingLastPathComponent() const {
    std::string s = utf8_;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    auto slash = s.rfind('/');
    if (slash == std::string::npos) return string("");
    return string(slash == 0 ? "/" : s.substr(0, slash));
}

// Reads the leading decimal number and ignores what follows: "12abc" gives 12 and text without a
// number gives 0. strtoll stops at the limits of long long on overflow.
long long NSString::longLongValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return std::strtoll(p, nullptr, 10);
}

// Clamps instead of truncating: "3000000000" gives 2147483647.
int NSString::intValue() const {
    long long v = longLongValue();
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

double NSString::doubleValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    return std::strtod(p, nullptr);
}

// True for a leading Y or T in either case, or for a number whose first digit after signs and
// zeros is 1 to 9. "007" is true; "0", "no" and "0.5" are false.
bool NSString::boolValue() const {
    const char* p = utf8_.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (*p == 'Y' || *p == 'y' || *p == 'T' || *p == 't') return true;
    while (*p == '+' || *p == '-') ++p;
    while (*p == '0') ++p;
    return *p >= '1' && *p <= '9';
}

unsigned long NSString::hash() const { return std::hash<std::string>{}(utf8_); }

// The result is autoreleased, so a caller that keeps it must retain it.
NSString* ns::str(std::string_view s) { return objc::autoreleased(NSString::string(std::string(s))); }

// A string describes itself, so %@ prints its text and not the class name and address from
// NSObject.
static NSString* string_description(id self, SEL) { return static_cast<NSString*>(self); }
// Shares the object and adds a retain, which gives the caller the owned reference expected from
// copy.
static id string_copy(id self, SEL) { return objc_retain(self); }
static bool string_isEqual(id self, SEL, id other) {
    auto* o = objc::cast<NSString>(other);
    return static_cast<NSString*>(self)->isEqualToString(o);
}

MV_OBJC_IMPLEMENT(NSString, NSObject, [](Class c) {
    objc::addFunction(c, "description", &string_description);
    objc::addFunction(c, "copy", &string_copy);
    objc::addFunction(c, "isEqual:", &string_isEqual);
    objc::addMethod<&NSString::hash>(c, "hash");
    objc::addMethod<&NSString::length>(c, "length");
    objc::addMethod<&NSString::UTF8String>(c, "UTF8String");
    objc::addMethod<&NSString::intValue>(c, "intValue");
    // integerValue uses the long long reader, so it is not clamped to 32 bits as intValue is.
    objc::addMethod<&NSString::longLongValue>(c, "integerValue");
    objc::addMethod<&NSString::boolValue>(c, "boolValue");
    objc::addMethod<&NSString::floatValue>(c, "floatValue");
    objc::addMethod<&NSString::doubleValue>(c, "doubleValue");
})

namespace {
struct RegisterString {
    RegisterString() { (void)NSString::class_(); }
} registerString;
}  // namespace
