/*
 * Scrolls by moving the origin of the view's bounds, so the content offset and the bounds origin
 * are one value and subviews keep their frames.
 */
#include <UIKit/UIScrollView.h>

#include <algorithm>

UIScrollView::UIScrollView() { layer()->setMasksToBounds(true); }

void UIScrollView::setContentOffset(CGPoint offset) {
    CGRect b = bounds();
    if (CGPointEqualToPoint(b.origin, offset)) return;
    b.origin = offset;
    layer()->setBounds(b);
    setNeedsLayout();  // what is in view changed
}

// Scrolls vertically by the least amount that shows the rectangle. With a height of 400, offset 0
// and a rectangle from 500 to 544, y becomes 144, then is limited to the content's range. Content
// shorter than the view gives 0.
void UIScrollView::scrollRectToVisible(CGRect rect) {
    const CGRect b = bounds();
    double y = b.origin.y;
    if (rect.origin.y < y) y = rect.origin.y;
    else if (CGRectGetMaxY(rect) > y + b.size.height) y = CGRectGetMaxY(rect) - b.size.height;
    y = std::clamp(y, 0.0, std::max(0.0, contentSize_.height - b.size.height));
    // Sent as a message so that a subclass override of setContentOffset: takes part.
    objc::send<void>(static_cast<id>(this), "setContentOffset:"_sel, CGPointMake(b.origin.x, y));
}

void UIScrollView::registerMessages(Class c) {
    objc::addMethod<&UIScrollView::contentOffset>(c, "contentOffset");
    objc::addMethod<&UIScrollView::setContentOffset>(c, "setContentOffset:");
    objc::addFunction(
        c, "setContentOffset:animated:", +[](id self, SEL, CGPoint p, bool) {
            objc::send<void>(self, "setContentOffset:"_sel, p);
        });
    objc::addMethod<&UIScrollView::contentSize>(c, "contentSize");
    objc::addMethod<&UIScrollView::setContentSize>(c, "setContentSize:");
    objc::addFunction(
        c, "scrollRectToVisible:animated:", +[](id self, SEL, CGRect r, bool) {
            static_cast<UIScrollView*>(self)->scrollRectToVisible(r);
        });
}

MV_OBJC_IMPLEMENT(UIScrollView, UIView, &UIScrollView::registerMessages)

namespace {
struct RegisterScrollView {
    RegisterScrollView() { (void)UIScrollView::class_(); }
} registerScrollView;
}  // namespace
