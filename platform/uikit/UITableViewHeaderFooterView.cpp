/*
 * Shows one wrapping label inside a content view, for use above or below a table group. Each
 * layoutSubviews message runs layoutLabel, which fills the view with contentView_, fits the text
 * between the leading and trailing insets, and pushes it to the bottom for a header or the top for
 * a footer.
 */
#include <UIKit/UITableViewHeaderFooterView.h>

#include <algorithm>

UITableViewHeaderFooterView::UITableViewHeaderFooterView() {
    contentView_ = objc::make<UIView>();
    contentView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    addSubview(contentView_.get());
    textLabel_ = objc::make<UILabel>();
    textLabel_->setFont(UIFont::systemFontOfSize(13));
    textLabel_->setTextColor(UIColor::secondaryLabelColor());
    // Zero lifts the line limit, so long text wraps instead of being cut.
    textLabel_->setNumberOfLines(0);
    contentView_->addSubview(textLabel_.get());
}

void UITableViewHeaderFooterView::layoutLabel() {
    const CGRect b = bounds();
    objc::send<void>(static_cast<id>(contentView_.get()), "setFrame:"_sel,
                     CGRectMake(0, 0, b.size.width, b.size.height));
    // Insets wider than the view give a width of zero, not a negative one.
    const double width = std::max(0.0, b.size.width - leading_ - trailing_);
    const CGSize fit = textLabel_->sizeThatFits(CGSizeMake(width, 0));
    // A header's text sits just above its group; a footer's just below.
    const double y = footer_ ? 7 : std::max(0.0, b.size.height - 7 - fit.height);
    // In a header 40 points high, text 16 high starts at 40 - 7 - 16 = 17. Text too tall to fit
    // starts at 0 and runs past the bottom.
    objc::send<void>(static_cast<id>(textLabel_.get()), "setFrame:"_sel, CGRectMake(leading_, y, width, fit.height));
}

void UITableViewHeaderFooterView::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithReuseIdentifier:", +[](id self, SEL, id identifier) -> id {
            auto* s = objc::cast<NSString>(identifier);
            // Keeps a new string with the same characters; null leaves the view without an
            // identifier.
            static_cast<UITableViewHeaderFooterView*>(self)->reuseIdentifier_ =
                s ? NSString::string(s->str()) : nullptr;
            return self;
        });
    objc::addFunction(
        c, "textLabel",
        +[](id self, SEL) -> id { return static_cast<UITableViewHeaderFooterView*>(self)->textLabel(); });
    objc::addFunction(
        c, "contentView",
        +[](id self, SEL) -> id { return static_cast<UITableViewHeaderFooterView*>(self)->contentView(); });
    objc::addFunction(
        c, "reuseIdentifier",
        +[](id self, SEL) -> id { return static_cast<UITableViewHeaderFooterView*>(self)->reuseIdentifier(); });
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UITableViewHeaderFooterView*>(self)->layoutLabel(); });
}

MV_OBJC_IMPLEMENT(UITableViewHeaderFooterView, UIView, &UITableViewHeaderFooterView::registerMessages)

namespace {
struct RegisterHeaderFooterView {
    RegisterHeaderFooterView() { (void)UITableViewHeaderFooterView::class_(); }
} registerHeaderFooterView;
}  // namespace
