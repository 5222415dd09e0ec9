/*
 * Stores paths as a list of move, line, curve and close elements and offers the Core Graphics
 * calls that build and read them. The drawing functions append through cgPathAdd, which applies
 * the transform and keeps the current point and subpath start in step with the list. Rectangles,
 * arcs and ellipses are broken down into those basic elements. Emptiness and bounds are worked out
 * by walking the list with CGPathApply.
 */
#include <CoreGraphics/CGPath.h>

#include <algorithm>
#include <cmath>
#include <limits>

MV_OBJC_IMPLEMENT(CGPath, NSObject, [](Class) {})

namespace {

// A null transform means identity. With a = d = 2, b = c = 0, tx = 10 and ty = 5, the point (3, 4)
// becomes (16, 13).
CGPoint apply(const CGAffineTransform* m, CGPoint p) {
    if (!m) return p;
    return CGPointMake(m->a * p.x + m->c * p.y + m->tx, m->b * p.x + m->d * p.y + m->ty);
}

}  // namespace

// Takes at most three points, the capacity of an element, with the segment's end point last.
// Points are transformed before they are stored, so current_ and subpathStart_ are in transformed
// coordinates too. A null path is ignored.
void cgPathAdd(CGPath* path, const CGAffineTransform* m, CGPathElementType type, std::initializer_list<CGPoint> pts) {
    if (!path) return;
    CGPath::Element e{type, {}};
    int i = 0;
    for (CGPoint p : pts) e.points[i++] = apply(m, p);
    // A line to (5, 5) on a new path is therefore stored as a move to (5, 5) followed by a line to
    // (5, 5). The point is already transformed here and must not go through apply again.
    if (type != kCGPathElementMoveToPoint && type != kCGPathElementCloseSubpath && !path->hasCurrent_) {
        // Drawing without a current point starts a subpath where the segment starts, as Core Graphics does.
        CGPath::Element move{kCGPathElementMoveToPoint, {e.points[0]}};
        path->elements_.push_back(move);
        path->subpathStart_ = e.points[0];
    }
    path->elements_.push_back(e);
    switch (type) {
        case kCGPathElementMoveToPoint:
            path->subpathStart_ = path->current_ = e.points[0];
            path->hasCurrent_ = true;
            break;
        case kCGPathElementAddLineToPoint:
            path->current_ = e.points[0];
            path->hasCurrent_ = true;
            break;
        case kCGPathElementAddQuadCurveToPoint:
            path->current_ = e.points[1];
            path->hasCurrent_ = true;
            break;
        case kCGPathElementAddCurveToPoint:
            path->current_ = e.points[2];
            path->hasCurrent_ = true;
            break;
        // Closing returns the current point to the subpath's start but leaves hasCurrent_ alone,
        // so a line added next continues from there without an extra move.
        case kCGPathElementCloseSubpath:
            path->current_ = path->subpathStart_;
            break;
    }
}

// The caller owns the returned reference and balances it with CGPathRelease.
CGMutablePathRef CGPathCreateMutable() { return objc::make<CGPath>().release(); }

// Copies the drawing state along with the elements, so the next segment continues as it would on
// the source. A null source gives an empty path.
CGMutablePathRef CGPathCreateMutableCopy(CGPathRef path) {
    CGPath* copy = CGPathCreateMutable();
    if (path) {
        copy->elements_ = path->elements_;
        copy->current_ = path->current_;
        copy->subpathStart_ = path->subpathStart_;
        copy->hasCurrent_ = path->hasCurrent_;
    }
    return copy;
}

CGPathRef CGPathRetain(CGPathRef path) {
    objc_retain(reinterpret_cast<id>(const_cast<CGPath*>(path)));
    return path;
}
void CGPathRelease(CGPathRef path) { objc_release(reinterpret_cast<id>(const_cast<CGPath*>(path))); }

void CGPathMoveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    cgPathAdd(path, m, kCGPathElementMoveToPoint, {CGPointMake(x, y)});
}
void CGPathAddLineToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y) {
    cgPathAdd(path, m, kCGPathElementAddLineToPoint, {CGPointMake(x, y)});
}
void CGPathAddQuadCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cpx, CGFloat cpy, CGFloat x,
                               CGFloat y) {
    cgPathAdd(path, m, kCGPathElementAddQuadCurveToPoint, {CGPointMake(cpx, cpy), CGPointMake(x, y)});
}
void CGPathAddCurveToPoint(CGMutablePathRef path, const CGAffineTransform* m, CGFloat cp1x, CGFloat cp1y, CGFloat cp2x,
                           CGFloat cp2y, CGFloat x, CGFloat y) {
    cgPathAdd(path, m, kCGPathElementAddCurveToPoint,
              {CGPointMake(cp1x, cp1y), CGPointMake(cp2x, cp2y), CGPointMake(x, y)});
}

void CGPathAddArc(CGMutablePathRef path, const CGAffineTransform* m, CGFloat x, CGFloat y, CGFloat radius,
                  CGFloat startAngle, CGFloat endAngle, bool clockwise) {
    // Non-finite angles would break the sweep arithmetic below, so such an arc adds nothing.
    if (!path || !std::isfinite(radius) || !std::isfinite(startAngle) || !std::isfinite(endAngle)) return;
    radius = std::fabs(radius);
    // In a y-down space, "clockwise" arcs run towards decreasing angles.
    double sweep = endAngle - startAngle;
    const double full = 2 * M_PI;
    // Brings the sweep to the requested direction and at most one turn. From 0 to π/2, a clockwise
    // arc gets a sweep of -3π/2, while the other direction keeps π/2.
    if (clockwise) {
        while (sweep > 0) sweep -= full;
        if (sweep < -full) sweep = -full;
    } else {
        while (sweep < 0) sweep += full;
        if (sweep > full) sweep = full;
    }
    CGPoint start = CGPointMake(x + radius * std::cos(startAngle), y + radius * std::sin(startAngle));
    // On a path that already has elements, the arc is joined to them by a straight line to its
    // start.
    cgPathAdd(path, m, CGPathIsEmpty(path) ? kCGPathElementMoveToPoint : kCGPathElementAddLineToPoint, {start});
    // Each cubic covers at most a quarter turn, so a sweep of 3π/2 takes three. The small
    // subtraction stops rounding noise from adding a piece, and the minimum of one keeps the
    // division below defined for a zero sweep.
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    const double step = sweep / pieces;
    // Control-point distance along the tangent for a unit circle, about 0.5523 for a quarter turn.
    // It is negative when step is, which turns the tangents round for clockwise arcs.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = startAngle;
    for (int i = 0; i < pieces; ++i) {
        const double b = a + step;
        const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        cgPathAdd(path, m, kCGPathElementAddCurveToPoint,
                  {CGPointMake(x + radius * (ca - k * sa), y + radius * (sa + k * ca)),
                   CGPointMake(x + radius * (cb + k * sb), y + radius * (sb - k * cb)),
                   CGPointMake(x + radius * cb, y + radius * sb)});
        a = b;
    }
}

void CGPathAddRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect r) {
    CGPathMoveToPoint(path, m, r.origin.x, r.origin.y);
    CGPathAddLineToPoint(path, m, CGRectGetMaxX(r), r.origin.y);
    CGPathAddLineToPoint(path, m, CGRectGetMaxX(r), CGRectGetMaxY(r));
    CGPathAddLineToPoint(path, m, r.origin.x, CGRectGetMaxY(r));
    CGPathCloseSubpath(path);
}

void CGPathAddEllipseInRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect r) {
    if (!path) return;
    const double rx = r.size.width / 2, ry = r.size.height / 2, cx = CGRectGetMidX(r), cy = CGRectGetMidY(r);
    // The quarter-turn value of k from CGPathAddArc, scaled by each radius to give four cubics
    // that start and end at the right-hand edge.
    const double k = 0.5522847498;
    CGPathMoveToPoint(path, m, cx + rx, cy);
    CGPathAddCurveToPoint(path, m, cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    CGPathAddCurveToPoint(path, m, cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    CGPathAddCurveToPoint(path, m, cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    CGPathAddCurveToPoint(path, m, cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    CGPathCloseSubpath(path);
}

void CGPathAddRoundedRect(CGMutablePathRef path, const CGAffineTransform* m, CGRect r, CGFloat cw, CGFloat ch) {
    if (!path) return;
    // Limits each corner to half the side: a width of 10 turns cw = 8 into 5, and the top edge
    // shrinks to a single point.
    cw = std::clamp(cw, 0.0, r.size.width / 2);
    ch = std::clamp(ch, 0.0, r.size.height / 2);
    if (cw <= 0 || ch <= 0) return CGPathAddRect(path, m, r);
    const double k = 0.5522847498;
    const double x0 = r.origin.x, y0 = r.origin.y, x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
    CGPathMoveToPoint(path, m, x0 + cw, y0);
    CGPathAddLineToPoint(path, m, x1 - cw, y0);
    CGPathAddCurveToPoint(path, m, x1 - cw + k * cw, y0, x1, y0 + ch - k * ch, x1, y0 + ch);
    CGPathAddLineToPoint(path, m, x1, y1 - ch);
    CGPathAddCurveToPoint(path, m, x1, y1 - ch + k * ch, x1 - cw + k * cw, y1, x1 - cw, y1);
    CGPathAddLineToPoint(path, m, x0 + cw, y1);
    CGPathAddCurveToPoint(path, m, x0 + cw - k * cw, y1, x0, y1 - ch + k * ch, x0, y1 - ch);
    CGPathAddLineToPoint(path, m, x0, y0 + ch);
    CGPathAddCurveToPoint(path, m, x0, y0 + ch - k * ch, x0 + cw - k * cw, y0, x0 + cw, y0);
    CGPathCloseSubpath(path);
}

void CGPathCloseSubpath(CGMutablePathRef path) { cgPathAdd(path, nullptr, kCGPathElementCloseSubpath, {}); }

// A single move or close already counts as content. A null path is empty because CGPathApply never
// calls back for it.
bool CGPathIsEmpty(CGPathRef path) {
    bool empty = true;
    CGPathApply(path, &empty, [](void* info, const CGPathElement*) { *static_cast<bool*>(info) = false; });
    return empty;
}

CGRect CGPathGetBoundingBox(CGPathRef path) {
    // Starts inside out, so the first point replaces all four bounds. The later initialisers read
    // x0, which therefore has to stay declared first.
    struct Box {
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    } box;
    CGPathApply(path, &box, [](void* info, const CGPathElement* e) {
        auto* b = static_cast<Box*>(info);
        // Curve control points are counted as well, so the box can be larger than the drawn
        // outline. A close carries no points.
        int n = e->type == kCGPathElementAddCurveToPoint       ? 3
                : e->type == kCGPathElementAddQuadCurveToPoint ? 2
                : e->type == kCGPathElementCloseSubpath        ? 0
                                                               : 1;
        for (int i = 0; i < n; ++i) {
            b->x0 = std::min(b->x0, e->points[i].x);
            b->y0 = std::min(b->y0, e->points[i].y);
            b->x1 = std::max(b->x1, e->points[i].x);
            b->y1 = std::max(b->y1, e->points[i].y);
        }
    });
    // Still inside out means no points were seen, as with a null path or one holding only a close.
    if (!(box.x1 >= box.x0)) return CGRectZero;
    return CGRectMake(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
}

// The callback gets a temporary copy of the points, valid only during the call. It must not add to
// the same path, since that could invalidate the loop over elements_.
void CGPathApply(CGPathRef path, void* info, CGPathApplierFunction function) {
    if (!path || !function) return;
    for (const CGPath::Element& e : path->elements_) {
        CGPoint pts[3] = {e.points[0], e.points[1], e.points[2]};
        CGPathElement element{e.type, pts};
        function(info, &element);
    }
}
