// UIView's geometry beyond the frame, autoresizing, the layout pass, content modes
// and the tint colour.
#include <UIKit/UIKit.h>

#include <algorithm>

namespace {

// One axis of autoresizing: the flexible parts share the change in proportion to
// their sizes, or equally when all of them are zero (a view flush with both edges).
void resizeAxis(double& pos, double& len, double oldSuper, double newSuper, bool flexMin, bool flexLen, bool flexMax) {
    // Positive when the superview grew. With no change, or with nothing flexible, position and
    // length stay as they are, which keeps the view at its distance from the left or top edge.
    const double delta = newSuper - oldSuper;
    const int count = int(flexMin) + int(flexLen) + int(flexMax);
    if (delta == 0 || count == 0) return;
    // For pos 10 and len 80 in 100, both margins are 10. Growing to 200 with both margins flexible
    // gives total 20 and k 100 / 20 = 5, so pos becomes 60 and len stays 80. With only the length
    // flexible, k is 100 / 80 = 1.25 and len becomes 180.
    const double minMargin = pos, maxMargin = oldSuper - pos - len;
    const double total = (flexMin ? minMargin : 0) + (flexLen ? len : 0) + (flexMax ? maxMargin : 0);
    if (total > 0) {
        const double k = delta / total;
        if (flexMin) pos += minMargin * k;
        if (flexLen) len += len * k;
    } else {
        // A view at 0 with length 100 in 100 has no margins to scale. If both are flexible and the
        // superview grows to 200, each gets 50 and pos becomes 50. A negative total, from a view
        // that overhangs its superview, comes here as well. The far margin needs no assignment,
        // because it is whatever pos and len leave over.
        const double share = delta / count;
        if (flexMin) pos += share;
        if (flexLen) len += share;
    }
    // A large shrink can ask for more than the length has: len 80 at pos 10 in 100, shrunk to 0,
    // comes to -20 and is held at 0.
    len = std::max(0.0, len);
}

}  // namespace

// Resizes about the frame's centre. A frame at (10, 10) of 100 by 50 has its centre at (60, 35),
// so bounds of 40 by 30 move the frame's origin to (40, 20).
void UIView::setBounds(CGRect b) {
    CGRect f = frame();
    const CGPoint mid{CGRectGetMidX(f), CGRectGetMidY(f)};
    const CGSize old = f.size;
    layer()->setFrame(CGRectMake(mid.x - b.size.width / 2, mid.y - b.size.height / 2, b.size.width, b.size.height));
    // The frame set above carries only the new size; this call passes on the origin of the bounds
    // as well.
    layer()->setBounds(b);
    // Changing only the bounds origin, as scrolling does, leaves the subviews' frames alone. This
    // comes after the layer calls because resizeSubviews reads the new size from frame().
    if (!CGSizeEqualToSize(old, b.size)) resizeSubviews(old);
}

CGPoint UIView::center() const {
    CGRect f = frame();
    return CGPointMake(CGRectGetMidX(f), CGRectGetMidY(f));
}

// Moves the origin and keeps the size. Going through the setFrame: message lets a subclass's
// override see the move.
void UIView::setCenter(CGPoint c) {
    CGRect f = frame();
    f.origin = CGPointMake(c.x - f.size.width / 2, c.y - f.size.height / 2);
    objc::send<void>(static_cast<id>(this), "setFrame:"_sel, f);
}

// Takes the size before the change and reads the current one itself, so callers must apply the new
// size first.
void UIView::resizeSubviews(CGSize old) {
    // Set before the early return, so layoutSubviews runs in the next pass even when autoresizing
    // is switched off.
    needsLayout_ = true;
    if (!autoresizesSubviews_) return;
    const CGSize now = frame().size;
    // Loops over a copy, because a setFrame: override may add or remove subviews, which would
    // invalidate iterators into subviews_.
    for (auto& sub : std::vector<UIViewRef>(subviews_)) {
        const unsigned long m = sub->autoresizingMask_;
        if (m == UIViewAutoresizingNone) continue;
        CGRect f = sub->frame();
        resizeAxis(f.origin.x, f.size.width, old.width, now.width, m & UIViewAutoresizingFlexibleLeftMargin,
                   m & UIViewAutoresizingFlexibleWidth, m & UIViewAutoresizingFlexibleRightMargin);
        resizeAxis(f.origin.y, f.size.height, old.height, now.height, m & UIViewAutoresizingFlexibleTopMargin,
                   m & UIViewAutoresizingFlexibleHeight, m & UIViewAutoresizingFlexibleBottomMargin);
        // Through the message, so that a subclass or a hook sees its new frame.
        objc::send<void>(static_cast<id>(sub.get()), "setFrame:"_sel, f);
    }
}

void UIView::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the message, so a layout request made inside layoutSubviews survives for
        // a later pass instead of being wiped out.
        needsLayout_ = false;
        objc::send<void>(static_cast<id>(this), "layoutSubviews"_sel);
    }
    // Subviews are visited even when this view needed no layout, since a deeper one may. Going
    // parent first means that frames assigned in layoutSubviews are in place before the children
    // lay out. The copy guards against changes to the list on the way.
    for (auto& sub : std::vector<UIViewRef>(subviews_)) sub->layoutIfNeeded();
}

void UIView::setContentMode(long mode) {
    contentMode_ = mode;
    // Modes without a gravity of their own here fall back to stretching, while contentMode_ keeps
    // the value that was asked for.
    NSString* gravity = mode == UIViewContentModeScaleAspectFit    ? kCAGravityResizeAspect
                        : mode == UIViewContentModeScaleAspectFill ? kCAGravityResizeAspectFill
                        : mode == UIViewContentModeCenter          ? kCAGravityCenter
                                                                   : kCAGravityResize;
    layer()->setContentsGravity(gravity);
}

// Takes the nearest tint, starting with the view's own, then its superviews', and system blue if
// none is set. Nothing is cached, so moving the view or changing an ancestor's tint shows in the
// next call.
UIColor* UIView::tintColor() const {
    for (const UIView* v = this; v; v = v->superview_)
        if (v->tint_) return v->tint_.get();
    return UIColor::systemBlueColor();
}

struct UIViewLayoutAccess {
    static void registerMessages(Class c) {
        objc::addMethod<&UIView::setBounds>(c, "setBounds:");
        objc::addMethod<&UIView::center>(c, "center");
        objc::addMethod<&UIView::setCenter>(c, "setCenter:");
        objc::addMethod<&UIView::autoresizingMask>(c, "autoresizingMask");
        objc::addMethod<&UIView::setAutoresizingMask>(c, "setAutoresizingMask:");
        objc::addMethod<&UIView::autoresizesSubviews>(c, "autoresizesSubviews");
        objc::addMethod<&UIView::setAutoresizesSubviews>(c, "setAutoresizesSubviews:");
        objc::addMethod<&UIView::setNeedsLayout>(c, "setNeedsLayout");
        objc::addMethod<&UIView::layoutIfNeeded>(c, "layoutIfNeeded");
        // Does nothing by default; layoutIfNeeded sends it so that subclasses can place their
        // subviews.
        objc::addFunction(
            c, "layoutSubviews", +[](id, SEL) {});
        objc::addMethod<&UIView::contentMode>(c, "contentMode");
        objc::addMethod<&UIView::setContentMode>(c, "setContentMode:");
        objc::addFunction(
            c, "tintColor", +[](id self, SEL) -> id { return static_cast<UIView*>(self)->tintColor(); });
        objc::addFunction(
            c, "setTintColor:", +[](id self, SEL, id color) {
                static_cast<UIView*>(self)->setTintColor(objc::cast<UIColor>(color));
            });
        // A plain view fits its current size.
        objc::addFunction(
            c,
            "sizeThatFits:", +[](id self, SEL, CGSize) -> CGSize { return static_cast<UIView*>(self)->bounds().size; });
        objc::addFunction(
            c, "sizeToFit", +[](id self, SEL) {
                // Asks by message, so a subclass only has to override sizeThatFits: to make
                // sizeToFit work. The frame keeps its origin, and the view grows or shrinks to the
                // right and downwards.
                CGSize fit = objc::send<CGSize>(self, "sizeThatFits:"_sel, static_cast<UIView*>(self)->bounds().size);
                CGRect f = static_cast<UIView*>(self)->frame();
                f.size = fit;
                objc::send<void>(self, "setFrame:"_sel, f);
            });
        objc::addFunction(
            c, "insertSubview:atIndex:", +[](id self, SEL, id view, long index) {
                static_cast<UIView*>(self)->insertSubviewAtIndex(objc::cast<UIView>(view), index);
            });
        objc::addFunction(
            c, "bringSubviewToFront:", +[](id self, SEL, id view) {
                static_cast<UIView*>(self)->bringSubviewToFront(objc::cast<UIView>(view));
            });
    }
};

namespace {
// Adds these messages to the UIView class during static initialisation, separately from the
// class's own registration.
struct RegisterLayout {
    RegisterLayout() { UIViewLayoutAccess::registerMessages(UIView::class_()); }
} registerLayout;
}  // namespace
