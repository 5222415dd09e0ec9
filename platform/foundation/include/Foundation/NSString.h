// Immutable strings (UTF-8 inside; lengths and indexes in UTF-16 units, as on the device).
#pragma once

#include <objc/NSObject.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class NSString;
using NSStringRef = objc::strong<NSString>;

namespace ns {
// One argument of a format: an object (%@), a C string (%s) or a number.
struct FormatArg {
    enum Kind { Object, CString, Signed, Unsigned, Real } kind;
    id object = nullptr;
    const char* cstr = nullptr;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;

    template <class T>
    FormatArg(T v) {
        using U = std::decay_t<T>;
        if constexpr (std::is_pointer_v<U> &&
                      std::is_base_of_v<objc_object, std::remove_cv_t<std::remove_pointer_t<U>>>) {
            kind = Object;
            object = reinterpret_cast<id>(const_cast<std::remove_cv_t<std::remove_pointer_t<U>>*>(v));
        } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
            kind = Object;
        } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
            kind = CString;
            cstr = v;
        } else if constexpr (std::is_floating_point_v<U>) {
            kind = Real;
            d = v;
        } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
            kind = Signed;
            i = v;
        } else if constexpr (std::is_integral_v<U>) {
            kind = Unsigned;
            u = v;
        } else {
            kind = Object;
            object = reinterpret_cast<id>(v.get());  // strong<T>
        }
    }
};
std::string formatString(const char* format, const std::vector<FormatArg>& args);
}  // namespace ns

class NSString : public NSObject {
    MV_OBJC_CLASS(NSString)
public:
    NSString() = default;

    static NSStringRef string(std::string utf8);
    template <class... A>
    static NSStringRef stringWithFormat(const char* format, A&&... args) {
        return string(ns::formatString(format, {ns::FormatArg(args)...}));
    }

    const std::string& str() const { return utf8_; }
    const char* UTF8String() const { return utf8_.c_str(); }
    unsigned long length() const;  // UTF-16 units
    bool isEqualToString(const NSString* other) const { return other && other->utf8_ == utf8_; }
    bool operator==(std::string_view s) const { return utf8_ == s; }
    bool hasPrefix(std::string_view s) const { return utf8_.starts_with(s); }
    bool hasSuffix(std::string_view s) const { return utf8_.ends_with(s); }
    NSStringRef stringByReplacingOccurrencesOfString(std::string_view target, std::string_view replacement) const;
    NSStringRef stringByAppendingString(std::string_view s) const { return string(utf8_ + std::string(s)); }
    NSStringRef stringByAppendingPathComponent(std::string_view component) const;
    NSStringRef lastPathComponent() const;
    NSStringRef pathExtension() const;
    NSStringRef stringByDeletingPathExtension() const;
    NSStringRef stringByDeletingLastPathComponent() const;
    // Number readings as the platform does them: leading white space, then a number; 0 otherwise.
    int intValue() const;
    long long longLongValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    bool boolValue() const;
    unsigned long hash() const;

private:
    std::string utf8_;
};

namespace ns {
// A string object from a literal (autoreleased; for arguments and comparisons).
NSString* str(std::string_view s);
// The description of any object, as %@ prints it; "(null)" for nothing.
std::string describe(id obj);
}  // namespace ns
