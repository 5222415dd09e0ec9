/*
 * Turns a shape layer's path and paint settings into the plat::render::Shape stored on a render
 * node, and exposes those settings to Objective-C callers. fillShape reads the layer's current
 * values and builds a whole new Shape on each call. The path is walked with CGPathApply, one
 * element per callback, and quadratic curves are turned into cubics on the way. Cap, join and fill
 * rule travel as strings and are matched by their text.
 */
#include <QuartzCore/CAShapeLayer.h>
#include <plat/render/Node.h>

#include "LayerInternal.h"

// release() gives up the handle's ownership, so these strings outlive the temporary. The round cap
// and round join hold the same text, which works because fillShape compares each within its own
// setting.
NSString* const kCALineCapButt = NSString::string("butt").release();
NSString* const kCALineCapRound = NSString::string("round").release();
NSString* const kCALineCapSquare = NSString::string("square").release();
NSString* const kCALineJoinMiter = NSString::string("miter").release();
NSString* const kCALineJoinRound = NSString::string("round").release();
NSString* const kCALineJoinBevel = NSString::string("bevel").release();
NSString* const kCAFillRuleNonZero = NSString::string("non-zero").release();
NSString* const kCAFillRuleEvenOdd = NSString::string("even-odd").release();

// A new layer fills in opaque black, so a stroke-only shape has to clear the fill itself.
CAShapeLayer::CAShapeLayer() : fill_(CGColor::make(0, 0, 0, 1)) {}
CAShapeLayer::~CAShapeLayer() { CGPathRelease(path_); }

objc::strong<CAShapeLayer> CAShapeLayer::layer() { return objc::make<CAShapeLayer>(); }

// Keeps the same path object, not a copy, and owns one reference that the destructor gives back.
// The new path is retained before the old one is released; setting the current path again changes
// nothing.
void CAShapeLayer::setPath(CGPathRef path) {
    if (path == path_) return;
    CGPathRetain(path);
    CGPathRelease(path_);
    path_ = path;
}

namespace plat::ui::detail {

// A layer without a path returns early and leaves node.shape as it was.
void fillShape(const CAShapeLayer* layer, plat::render::Node& node) {
    if (!layer->path()) return;
    plat::render::Shape shape;
    // The callback captures nothing, so the shape being built reaches it through the info pointer.
    CGPathApply(layer->path(), &shape, [](void* info, const CGPathElement* e) {
        auto* s = static_cast<plat::render::Shape*>(info);
        using E = plat::render::PathElement;
        E out;
        auto pt = [](CGPoint p) { return plat::render::Point{p.x, p.y}; };
        switch (e->type) {
            case kCGPathElementMoveToPoint:
                out.kind = E::Move;
                out.points[0] = pt(e->points[0]);
                break;
            case kCGPathElementAddLineToPoint:
                out.kind = E::Line;
                out.points[0] = pt(e->points[0]);
                break;
            case kCGPathElementAddQuadCurveToPoint: {
                // A quadratic is the cubic with control points two thirds of the way to its control point.
                CGPoint p0 = s->path.empty() ? e->points[0] : CGPoint{}, c = e->points[0], p = e->points[1];
                for (auto it = s->path.rbegin(); it != s->path.rend(); ++it) {
                    if (it->kind == E::Close) continue;
                    const auto& last = it->kind == E::Curve ? it->points[2] : it->points[0];
                    p0 = CGPointMake(last.x, last.y);
                    break;
                }
                out.kind = E::Curve;
                // With start (0, 0), control (3, 3) and end (6, 0), the cubic's control points
                // come out as (2, 2) and (4, 2).
                out.points[0] = {p0.x + 2.0 / 3 * (c.x - p0.x), p0.y + 2.0 / 3 * (c.y - p0.y)};
                out.points[1] = {p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y)};
                out.points[2] = pt(p);
                break;
            }
            case kCGPathElementAddCurveToPoint:
                out.kind = E::Curve;
                for (int i = 0; i < 3; ++i) out.points[i] = pt(e->points[i]);
                break;
            case kCGPathElementCloseSubpath:
                out.kind = E::Close;
                break;
        }
        s->path.push_back(out);
    });
    // Relies on the component order that CGColor::make stores.
    auto color = [](const CGColor* c) {
        const CGFloat* v = c->components();
        return plat::render::Color{v[0], v[1], v[2], v[3]};
    };
    // A null colour leaves the Shape's own default in place.
    if (layer->fillColor()) shape.fill = color(layer->fillColor());
    if (layer->strokeColor()) shape.stroke = color(layer->strokeColor());
    shape.lineWidth = layer->lineWidth();
    NSString* cap = layer->lineCap();
    // A null or unrecognised cap ends up as Butt; the join below falls back to Miter in the same
    // way.
    shape.cap = cap && *cap == "round"    ? plat::render::Shape::RoundCap
                : cap && *cap == "square" ? plat::render::Shape::Square
                                          : plat::render::Shape::Butt;
    NSString* join = layer->lineJoin();
    shape.join = join && *join == "round"   ? plat::render::Shape::RoundJoin
                 : join && *join == "bevel" ? plat::render::Shape::Bevel
                                            : plat::render::Shape::Miter;
    shape.evenOdd = layer->fillRule() && *layer->fillRule() == "even-odd";
    node.shape = std::move(shape);
}

}  // namespace plat::ui::detail

static id shape_path(id self, SEL) {
    return reinterpret_cast<id>(const_cast<CGPath*>(static_cast<CAShapeLayer*>(self)->path()));
}
static void shape_setPath(id self, SEL, id path) {
    static_cast<CAShapeLayer*>(self)->setPath(objc::cast<CGPath>(path));
}
static id shape_fill(id self, SEL) { return static_cast<CAShapeLayer*>(self)->fillColor(); }
static void shape_setFill(id self, SEL, id c) {
    static_cast<CAShapeLayer*>(self)->setFillColor(objc::cast<CGColor>(c));
}
static id shape_stroke(id self, SEL) { return static_cast<CAShapeLayer*>(self)->strokeColor(); }
static void shape_setStroke(id self, SEL, id c) {
    static_cast<CAShapeLayer*>(self)->setStrokeColor(objc::cast<CGColor>(c));
}
static void shape_setLineCap(id self, SEL, id s) {
    static_cast<CAShapeLayer*>(self)->setLineCap(objc::cast<NSString>(s));
}
static void shape_setLineJoin(id self, SEL, id s) {
    static_cast<CAShapeLayer*>(self)->setLineJoin(objc::cast<NSString>(s));
}

// Object-valued properties go through the functions above, which convert to and from id; lineWidth
// is a number and binds straight to the member functions.
MV_OBJC_IMPLEMENT(CAShapeLayer, CALayer, [](Class c) {
    objc::addFunction(c, "path", &shape_path);
    objc::addFunction(c, "setPath:", &shape_setPath);
    objc::addFunction(c, "fillColor", &shape_fill);
    objc::addFunction(c, "setFillColor:", &shape_setFill);
    objc::addFunction(c, "strokeColor", &shape_stroke);
    objc::addFunction(c, "setStrokeColor:", &shape_setStroke);
    objc::addMethod<&CAShapeLayer::lineWidth>(c, "lineWidth");
    objc::addMethod<&CAShapeLayer::setLineWidth>(c, "setLineWidth:");
    objc::addFunction(c, "setLineCap:", &shape_setLineCap);
    objc::addFunction(c, "setLineJoin:", &shape_setLineJoin);
})

namespace {
// Constructing the namespace-scope instance calls class_() on both classes during static
// initialisation, without waiting for the first layer or path to be made.
struct RegisterShapes {
    RegisterShapes() {
        (void)CAShapeLayer::class_();
        (void)CGPath::class_();
    }
} registerShapes;
}  // namespace
