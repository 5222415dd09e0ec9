/*
 * Value types for points, sizes and rectangles in doubles, with inline helpers to build, compare
 * and measure them. The encodings at the end describe the same structs to the Objective-C runtime,
 * so a change to a struct's fields needs the matching change there.
 */
#pragma once

#include <objc/message.h>

#include <cmath>

using CGFloat = double;

struct CGPoint {
    CGFloat x = 0, y = 0;
};
struct CGSize {
    CGFloat width = 0, height = 0;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};

inline constexpr CGRect CGRectZero{};
inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat w, CGFloat h) { return CGRect{{x, y}, {w, h}}; }
inline CGPoint CGPointMake(CGFloat x, CGFloat y) { return CGPoint{x, y}; }
inline CGSize CGSizeMake(CGFloat w, CGFloat h) { return CGSize{w, h}; }
/* Compares exactly, with no tolerance, so rounding in earlier arithmetic can make two nearly equal
   points differ. */
inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a.x == b.x && a.y == b.y; }
inline bool CGSizeEqualToSize(CGSize a, CGSize b) { return a.width == b.width && a.height == b.height; }
inline bool CGRectEqualToRect(CGRect a, CGRect b) {
    return CGPointEqualToPoint(a.origin, b.origin) && CGSizeEqualToSize(a.size, b.size);
}
/* Width and height are absolute, but the middle and maximum use the signed size: x 10 with width
   -4 gives width 4 and maximum x 6. */
inline CGFloat CGRectGetWidth(CGRect r) { return std::fabs(r.size.width); }
inline CGFloat CGRectGetHeight(CGRect r) { return std::fabs(r.size.height); }
inline CGFloat CGRectGetMidX(CGRect r) { return r.origin.x + r.size.width / 2; }
inline CGFloat CGRectGetMidY(CGRect r) { return r.origin.y + r.size.height / 2; }
inline CGFloat CGRectGetMaxX(CGRect r) { return r.origin.x + r.size.width; }
inline CGFloat CGRectGetMaxY(CGRect r) { return r.origin.y + r.size.height; }

template <>
struct objc::TypeEncoding<CGPoint> {
    static constexpr const char* value = "{CGPoint=dd}";
};
template <>
struct objc::TypeEncoding<CGSize> {
    static constexpr const char* value = "{CGSize=dd}";
};
template <>
struct objc::TypeEncoding<CGRect> {
    static constexpr const char* value = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};
