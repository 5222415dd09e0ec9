// Numbers: boolean, integer (signed and unsigned 64-bit) and real.
#pragma once

#include <Foundation/NSString.h>

// Boxes one number with a tag for its kind. The narrower readers go through longLongValue or
// doubleValue, so the conversion rules live in those two.
class NSNumber;
using NSNumberRef = objc::strong<NSNumber>;

class NSNumber : public NSObject {
    MV_OBJC_CLASS(NSNumber)
public:
    enum class Kind { Bool, Signed, Unsigned, Real };
    NSNumber() = default;

    static NSNumberRef numberWithBool(bool v);
    static NSNumberRef numberWithInteger(long long v);
    static NSNumberRef numberWithUnsignedInteger(unsigned long long v);
    static NSNumberRef numberWithDouble(double v);
    // Widening a float is exact, so its rounding stays visible: 0.1f is kept as about 0.100000001.
    static NSNumberRef numberWithFloat(float v) { return numberWithDouble(v); }

    Kind kind() const { return kind_; }
    bool boolValue() const;  // non-zero is true
    // Keeps only the low 32 bits: 4294967297 reads as 1.
    int intValue() const { return static_cast<int>(longLongValue()); }
    long integerValue() const { return static_cast<long>(longLongValue()); }
    long long longLongValue() const;
    unsigned long long unsignedLongLongValue() const;
    double doubleValue() const;
    float floatValue() const { return static_cast<float>(doubleValue()); }
    bool isEqualToNumber(const NSNumber* other) const;
    NSStringRef stringValue() const;

private:
    // A default-made number is a signed zero.
    Kind kind_ = Kind::Signed;
    long long i_ = 0;
    unsigned long long u_ = 0;
    double d_ = 0;
};
