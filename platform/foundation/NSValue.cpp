// Numbers: boolean, signed and unsigned integers, reals.
#include <Foundation/Foundation.h>

#include <cmath>
#include <cstdio>

// kind_ decides which field holds the value: i_ for Bool and Signed, u_ for Unsigned, d_ for Real.
// Each factory sets the pair together, and readers must check kind_ before choosing a field.
NSNumberRef NSNumber::numberWithBool(bool v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Bool;
    n->i_ = v ? 1 : 0;
    return n;
}
NSNumberRef NSNumber::numberWithInteger(long long v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Signed;
    n->i_ = v;
    return n;
}
NSNumberRef NSNumber::numberWithUnsignedInteger(unsigned long long v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Unsigned;
    n->u_ = v;
    return n;
}
NSNumberRef NSNumber::numberWithDouble(double v) {
    auto n = objc::make<NSNumber>();
    n->kind_ = Kind::Real;
    n->d_ = v;
    return n;
}

bool NSNumber::boolValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return i_ != 0;
        case Kind::Unsigned:
            return u_ != 0;
        case Kind::Real:
            // NaN compares unequal to zero, so it counts as true.
            return d_ != 0;
    }
    return false;
}

long long NSNumber::longLongValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return i_;
        case Kind::Unsigned:
            // Values above INT64_MAX wrap: the largest unsigned value reads as -1.
            return static_cast<long long>(u_);
        case Kind::Real:
            // NaN and out-of-range reals are handled before the cast, whose result would be
            // undefined for them. The bound is 2 to the 63rd, because a double cannot hold
            // INT64_MAX exactly.
            if (std::isnan(d_)) return 0;
            if (d_ >= 9.2233720368547758e18) return INT64_MAX;
            if (d_ <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<long long>(d_);
    }
    return 0;
}

unsigned long long NSNumber::unsignedLongLongValue() const {
    // Other kinds go through the signed reading, so -1 becomes the largest unsigned value.
    return kind_ == Kind::Unsigned ? u_ : static_cast<unsigned long long>(longLongValue());
}

double NSNumber::doubleValue() const {
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            return static_cast<double>(i_);
        case Kind::Unsigned:
            return static_cast<double>(u_);
        case Kind::Real:
            return d_;
    }
    return 0;
}

bool NSNumber::isEqualToNumber(const NSNumber* o) const {
    if (!o) return false;
    // A real on either side makes both compare as doubles, so integer 2 equals 2.0. This test must
    // come before the integer ones, which would drop the fraction of 2.5.
    if (kind_ == Kind::Real || o->kind_ == Kind::Real) return doubleValue() == o->doubleValue();
    if (kind_ == Kind::Unsigned || o->kind_ == Kind::Unsigned)
        return unsignedLongLongValue() == o->unsignedLongLongValue();
    // Both are Bool or Signed here and share i_, so true equals 1.
    return i_ == o->i_;
}

NSStringRef NSNumber::stringValue() const {
    char buf[64];
    switch (kind_) {
        case Kind::Bool:
        case Kind::Signed:
            std::snprintf(buf, sizeof buf, "%lld", i_);
            break;
        case Kind::Unsigned:
            std::snprintf(buf, sizeof buf, "%llu", u_);
            break;
        case Kind::Real:
            // Seventeen significant digits are enough to read back the same double, at the price
            // of 0.1 printing as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", d_);
            break;
    }
    return NSString::string(buf);
}

// Used by %@, so a boolean prints as 1 or 0.
static NSString* number_description(id self, SEL) {
    return objc::autoreleased(static_cast<NSNumber*>(self)->stringValue());
}
static bool number_isEqual(id self, SEL, id other) {
    return static_cast<NSNumber*>(self)->isEqualToNumber(objc::cast<NSNumber>(other));
}
// Hashes the double value whatever the kind, so that true, 1 and 1.0, which compare equal, share a
// hash.
static unsigned long number_hash(id self, SEL) {
    return std::hash<double>{}(static_cast<NSNumber*>(self)->doubleValue());
}
// Copy shares the object and adds a retain for the caller.
static id number_copy(id self, SEL) { return objc_retain(self); }

MV_OBJC_IMPLEMENT(NSNumber, NSObject, [](Class c) {
    objc::addFunction(c, "description", &number_description);
    objc::addFunction(c, "isEqual:", &number_isEqual);
    objc::addFunction(c, "hash", &number_hash);
    objc::addFunction(c, "copy", &number_copy);
    objc::addMethod<&NSNumber::boolValue>(c, "boolValue");
    objc::addMethod<&NSNumber::intValue>(c, "intValue");
    objc::addMethod<&NSNumber::integerValue>(c, "integerValue");
    objc::addMethod<&NSNumber::longLongValue>(c, "longLongValue");
    objc::addMethod<&NSNumber::doubleValue>(c, "doubleValue");
    objc::addMethod<&NSNumber::floatValue>(c, "floatValue");
})

namespace {
struct RegisterNumber {
    RegisterNumber() { (void)NSNumber::class_(); }
} registerNumber;
}  // namespace
