// Paths: lines and cubic curves in a shape layer's space. Arcs, rectangles and
// ellipses are stored as the curves that draw them, as Core Graphics does.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <objc/NSObject.h>

#include <initializer_list>
#include <vector>

struct CGAffineTransform {
    CGFloat a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};
inline constexpr CGAffineTransform CGAffineTransformIdentity{};

enum CGPathElementType : int {
    kCGPathElementMoveToPoint = 0,
    kCGPathElementAddLineToPoint = 1,
    kCGPathElementAddQuadCurveToPoint = 2,
    kCGPathElementAddCurveToPoint = 3,
    kCGPathElementCloseSubpath = 4,
};

struct CGPathElement {
    CGPathElementType type;
    CGPoint* points;
};
using CGPathApplierFunction = void (*)(void* info, const CGPathElement* element);

class CGPath : public NSObject {
    MV_OBJC_CLASS(CGPath)
public:
    CGPath() = default;

private:
    friend CGPath* CGPathCreateMutableCopy(const CGPath*);
    friend void CGPathApply(const CGPath*, void*, CGPathApplierFunction);
    friend void cgPathAdd(CGPath*, const CGAffineTransform*, CGPathElementType, std::initializer_list<CGPoint>);
    struct Element {
        CGPathElementType type;
        CGPoint points[3];
    };
    std::vector<Element> elements_;
    CGPoint current_{};
    CGPoint subpathStart_{};
    bool hasCurrent_ = false;
};
using CGPathRef = const CGPath*;
using CGMutablePathRef = CGPath*;

// A new path (+1: release it with CGPathRelease).
CGMutablePathRef CGPathCreateMutable();
CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path);
CGPathRef CGPathRetain(CGPathRef path);
void CGPathRelease(CGPathRef path);
// `m` may be null (no transform).
void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y);
void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x,
                               CGFloat y);
void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                           CGFloat cp2y, CGFloat x, CGFloat y);
// Angles in radians; y grows downwards, so "clockwise" is as seen on screen with y up.
void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius,
                  CGFloat startAngle, CGFloat endAngle, bool clockwise);
void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathAddEllipseInRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect);
void CGPathAddRoundedRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect rect, CGFloat cornerWidth,
                          CGFloat cornerHeight);
void CGPathCloseSubpath(CGMutablePathRef path);
bool CGPathIsEmpty(CGPathRef path);
// The smallest rectangle holding every point of the path, control points included.
CGRect CGPathGetBoundingBox(CGPathRef path);
void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function);
