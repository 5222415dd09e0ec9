/*
 * Draws small interface symbols as views whose shape sublayers are built from hand-placed
 * coordinates. make takes the view's size from sizeOf, so a glyph's coordinates and its size have
 * to be changed together. Each outline is built in a PathOwner, then passed to stroked or filled,
 * which wrap it in a layer with the matching paint. Sublayers are added back to front.
 */
#include "Glyphs.h"

namespace plat::ui::glyph {

namespace {

// Releases the created reference on scope exit. The shape layer retains the path for itself, so it
// outlives this owner. Copying an owner would release the same path twice.
struct PathOwner {
    CGMutablePathRef p = CGPathCreateMutable();
    ~PathOwner() { CGPathRelease(p); }
};

objc::strong<CAShapeLayer> stroked(CGPathRef path, UIColor* color, double width) {
    auto s = CAShapeLayer::layer();
    s->setPath(path);
    // Clears the default black fill, which would otherwise paint the area enclosed by an open
    // line.
    s->setFillColor(nullptr);
    s->setStrokeColor(color->CGColor());
    s->setLineWidth(width);
    s->setLineCap(kCALineCapRound);
    s->setLineJoin(kCALineJoinRound);
    return s;
}

objc::strong<CAShapeLayer> filled(CGPathRef path, UIColor* color) {
    auto s = CAShapeLayer::layer();
    s->setPath(path);
    s->setFillColor(color->CGColor());
    return s;
}

}  // namespace

CGSize sizeOf(Kind kind) {
    switch (kind) {
        case Kind::Chevron:
            return CGSizeMake(8, 14);
        case Kind::BackChevron:
            return CGSizeMake(12, 21);
        case Kind::Checkmark:
            return CGSizeMake(15, 13);
        case Kind::Info:
            return CGSizeMake(22, 22);
        case Kind::ReorderGrip:
            return CGSizeMake(18, 11);
        case Kind::DeleteControl:
        case Kind::InsertControl:
            return CGSizeMake(22, 22);
    }
    // Reached only by a value outside the enumerators; the result is a zero size.
    return {};
}

objc::strong<UIView> make(Kind kind, UIColor* color) {
    auto view = objc::make<UIView>();
    const CGSize size = sizeOf(kind);
    view->setFrame(CGRectMake(0, 0, size.width, size.height));
    // Touches pass through the glyph to whatever lies behind it.
    view->setUserInteractionEnabled(false);
    CALayer* layer = view->layer();
    PathOwner path;
    switch (kind) {
        case Kind::Chevron:
            // Round caps and joins reach half the line width past the points: 1.25 minus 1.05
            // leaves 0.2 points inside the view's edge.
            CGPathMoveToPoint(path.p, nullptr, 1.25, 1.25);
            CGPathAddLineToPoint(path.p, nullptr, 6.75, 7);
            CGPathAddLineToPoint(path.p, nullptr, 1.25, 12.75);
            layer->addSublayer(stroked(path.p, color, 2.1));
            break;
        case Kind::BackChevron:
            CGPathMoveToPoint(path.p, nullptr, 10.5, 1.5);
            CGPathAddLineToPoint(path.p, nullptr, 1.5, 10.5);
            CGPathAddLineToPoint(path.p, nullptr, 10.5, 19.5);
            layer->addSublayer(stroked(path.p, color, 2.8));
            break;
        case Kind::Checkmark:
            CGPathMoveToPoint(path.p, nullptr, 1.3, 7.2);
            CGPathAddLineToPoint(path.p, nullptr, 5.4, 11.5);
            CGPathAddLineToPoint(path.p, nullptr, 13.7, 1.4);
            layer->addSublayer(stroked(path.p, color, 2.3));
            break;
        case Kind::Info: {
            // With the 1.5 stroke, the ring spans 0.15 to 21.85 of the 22-point view. The dot and
            // stem below are both centred on x = 11.
            CGPathAddEllipseInRect(path.p, nullptr, CGRectMake(0.9, 0.9, 20.2, 20.2));
            layer->addSublayer(stroked(path.p, color, 1.5));
            PathOwner dot, stem;
            CGPathAddEllipseInRect(dot.p, nullptr, CGRectMake(9.6, 5, 2.8, 2.8));
            layer->addSublayer(filled(dot.p, color));
            CGPathMoveToPoint(stem.p, nullptr, 11, 10);
            CGPathAddLineToPoint(stem.p, nullptr, 11, 16.5);
            layer->addSublayer(stroked(stem.p, color, 2.2));
            break;
        }
        case Kind::ReorderGrip:
            for (int i = 0; i < 3; ++i) {
                // Gives lines at y = 1, 5.5 and 10, which with the 1.6 stroke cover 0.2 to 10.8 of
                // the 11-point height.
                const double y = 1 + i * 4.5;
                CGPathMoveToPoint(path.p, nullptr, 1, y);
                CGPathAddLineToPoint(path.p, nullptr, 17, y);
            }
            layer->addSublayer(stroked(path.p, color, 1.6));
            break;
        case Kind::DeleteControl:
        // These two ignore the color argument and use a fixed red or green disc with a white bar
        // on top.
        case Kind::InsertControl: {
            CGPathAddEllipseInRect(path.p, nullptr, CGRectMake(0, 0, 22, 22));
            layer->addSublayer(
                filled(path.p, kind == Kind::DeleteControl ? UIColor::systemRedColor() : UIColor::systemGreenColor()));
            PathOwner bar;
            CGPathMoveToPoint(bar.p, nullptr, 6, 11);
            CGPathAddLineToPoint(bar.p, nullptr, 16, 11);
            // The second stroke crosses the bar at (11, 11) and turns the minus into a plus.
            if (kind == Kind::InsertControl) {
                CGPathMoveToPoint(bar.p, nullptr, 11, 6);
                CGPathAddLineToPoint(bar.p, nullptr, 11, 16);
            }
            layer->addSublayer(stroked(bar.p, UIColor::whiteColor(), 2.2));
            break;
        }
    }
    return view;
}

}  // namespace plat::ui::glyph
