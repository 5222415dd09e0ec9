/*
 * Lays out a navigation bar from an array of items, of which the last supplies the title and right
 * button and the one before it the back button. Setters store their value and request layout;
 * layoutBar then places everything in one pass, where the right button's width limits the title,
 * and both limit the back title. Item properties are read by sending messages, so an override in
 * an item's class takes effect.
 */
#include <UIKit/UINavigationBar.h>

#include <algorithm>

#include "Glyphs.h"
#include "TextMeasure.h"

namespace {
// In points: the row that holds the buttons and the small title, below the status bar and above
// the large title.
constexpr double kRowHeight = 44;
constexpr double kMargin = 16;
constexpr double kBackLeading = 8;  // the back chevron's distance from the edge
constexpr double kBackGap = 6;      // between the chevron and the back title
}  // namespace

UINavigationBar::UINavigationBar()
    : title_(objc::make<UILabel>()),
      largeTitle_(objc::make<UILabel>()),
      backLabel_(objc::make<UILabel>()),
      rightLabel_(objc::make<UILabel>()) {
    title_->setFont(UIFont::systemFontOfSize(17, UIFontWeightSemibold));
    title_->setTextAlignment(NSTextAlignmentCenter);
    largeTitle_->setFont(UIFont::boldSystemFontOfSize(34));
    // The four labels are added once and later only refilled, moved or hidden; the chevron, in
    // contrast, is made anew in each layout.
    for (UILabel* l : {title_.get(), largeTitle_.get(), backLabel_.get(), rightLabel_.get()}) addSubview(l);
    rightLabel_->setTextAlignment(NSTextAlignmentRight);
}

UINavigationItem* UINavigationBar::topItem() const {
    return items_ && items_->count() ? static_cast<UINavigationItem*>(items_->lastObject()) : nullptr;
}

UINavigationItem* UINavigationBar::backItem() const {
    // For items A, B, C this is B; a single item has nothing to go back to.
    return items_ && items_->count() >= 2 ? static_cast<UINavigationItem*>(items_->objectAtIndex(items_->count() - 2))
                                          : nullptr;
}

void UINavigationBar::setPrefersLargeTitles(bool v) {
    prefersLargeTitles_ = v;
    setNeedsLayout();
}

void UINavigationBar::setItems(NSArray* items, NSArray* fallbackTitles) {
    items_ = items;
    // Matched to the items by index, and may be shorter than they are or null.
    fallbackTitles_ = fallbackTitles;
    setNeedsLayout();
}

void UINavigationBar::setStatusBarHeight(double h) {
    statusBarHeight_ = h;
    setNeedsLayout();
}

NSString* UINavigationBar::titleOf(long index) const {
    if (!items_ || index < 0 || index >= static_cast<long>(items_->count())) return nullptr;
    auto* item = static_cast<UINavigationItem*>(items_->objectAtIndex(index));
    NSString* t = objc::send<NSString*>(static_cast<id>(item), "title"_sel);
    // Only a null title falls through to the fallback; an empty title counts as the item's own.
    if (t) return t;
    return fallbackTitles_ && index < static_cast<long>(fallbackTitles_->count())
               ? objc::cast<NSString>(fallbackTitles_->objectAtIndex(index))
               : nullptr;
}

bool UINavigationBar::showsLargeTitle() const {
    // Without the bar's own preference no item can turn large titles on, not even one whose mode
    // is always.
    if (!prefersLargeTitles_ || !items_ || !items_->count()) return false;
    // Automatic follows the item below; the bottom item shows large titles.
    for (long i = static_cast<long>(items_->count()) - 1; i >= 0; --i) {
        // Walks down from the top item until one decides. With modes always, never, automatic from
        // bottom to top, the top is passed over and the middle one gives false.
        auto* item = static_cast<UINavigationItem*>(items_->objectAtIndex(i));
        long mode = objc::send<long>(static_cast<id>(item), "largeTitleDisplayMode"_sel);
        if (mode == UINavigationItemLargeTitleDisplayModeAlways) return true;
        if (mode == UINavigationItemLargeTitleDisplayModeNever) return false;
    }
    return true;
}

NSString* UINavigationBar::displayedTitle() const {
    return items_ && items_->count() ? titleOf(static_cast<long>(items_->count()) - 1) : nullptr;
}

// The outcome of the last layout, so it lags behind setItems until layoutBar has run. Null means
// no back button; an empty string means the chevron alone.
NSString* UINavigationBar::displayedBackTitle() const { return shownBackTitle_.get(); }

UIBarButtonItem* UINavigationBar::displayedRightItem() const {
    UINavigationItem* top = topItem();
    return top ? objc::send<UIBarButtonItem*>(static_cast<id>(top), "rightBarButtonItem"_sel) : nullptr;
}

void UINavigationBar::layoutBar() {
    const CGRect b = bounds();
    UITraitCollection* traits = traitCollection();
    UIColor* tint = tintColor()->resolvedColorWithTraitCollection(traits);
    const double rowTop = statusBarHeight_;
    const bool large = showsLargeTitle();

    // The right button first: the title keeps clear of it.
    UIBarButtonItem* right = displayedRightItem();
    // Stays 0 without a button title, and the sums below then leave the title the whole row.
    double rightWidth = 0;
    NSString* rightTitle = right ? objc::send<NSString*>(static_cast<id>(right), "title"_sel) : nullptr;
    rightLabel_->setText(rightTitle);
    rightLabel_->setFont(right && right->style() == UIBarButtonItemStyleDone ? UIFont::boldSystemFontOfSize(17)
                                                                             : UIFont::systemFontOfSize(17));
    rightLabel_->setTextColor(right && !right->isEnabled() ? UIColor::tertiaryLabelColor() : tint);
    if (rightTitle) {
        // Capped at a third of the bar: on a width of 375 a long title gets 125 points, starting
        // at 375 - 16 - 125 = 234.
        rightWidth =
            std::min(rightLabel_->sizeThatFits(CGSizeMake(b.size.width / 2, kRowHeight)).width, b.size.width / 3);
        rightLabel_->setFrame(CGRectMake(b.size.width - kMargin - rightWidth, rowTop, rightWidth, kRowHeight));
    }
    rightLabel_->setHidden(!rightTitle);

    NSString* title = displayedTitle();
    // The title appears in one place only: here, or in the large title below the row.
    title_->setText(large ? nullptr : title);
    const double titleWidth = title && !large ? title_->sizeThatFits(CGSizeMake(b.size.width, kRowHeight)).width : 0;
    // The room on either side of a centred title, less a gap of 8. A title of 100 on a bar of 375
    // leaves 129.5.
    const double sideRoom = (b.size.width - titleWidth) / 2 - 8;
    // The frame spans the bar, not just the room beside the button, so that centred text sits in
    // the middle of the bar.
    title_->setFrame(CGRectMake(std::max(rightWidth, 0.0) > sideRoom ? kMargin : 0, rowTop, b.size.width, kRowHeight));
    if (rightWidth > sideRoom) {
        // Not centrable: the title fills the room left of the button.
        title_->setFrame(CGRectMake(kMargin, rowTop, b.size.width - 3 * kMargin - rightWidth, kRowHeight));
    }

    // The back button shows the page below's title, "Back" when that does not fit, or the chevron alone.
    UINavigationItem* top = topItem();
    UINavigationItem* back = backItem();
    const bool showsBack = back && !(top && objc::send<bool>(static_cast<id>(top), "hidesBackButton"_sel));
    // Removed in each pass, as its tint is fixed when it is made and the new top item may show no
    // back button.
    if (backChevron_) {
        backChevron_->removeFromSuperview();
        backChevron_ = nullptr;
    }
    shownBackTitle_ = nullptr;
    backLabel_->setHidden(!showsBack);
    if (showsBack) {
        using plat::ui::glyph::Kind;
        backChevron_ = plat::ui::glyph::make(Kind::BackChevron, tint);
        const CGSize g = plat::ui::glyph::sizeOf(Kind::BackChevron);
        backChevron_->setFrame(CGRectMake(kBackLeading, rowTop + (kRowHeight - g.height) / 2, g.width, g.height));
        addSubview(backChevron_.get());
        UIBarButtonItem* custom = objc::send<UIBarButtonItem*>(static_cast<id>(back), "backBarButtonItem"_sel);
        // A custom back item replaces the page's title altogether: if its own title is null, the
        // next choice is "Back", not the page's title.
        NSString* backTitle = custom ? objc::send<NSString*>(static_cast<id>(custom), "title"_sel)
                                     : titleOf(static_cast<long>(items_->count()) - 2);
        const double x = kBackLeading + g.width + kBackGap;
        // Beside a centred title the back title must end before it: with x at 26 and 129.5 of side
        // room, 103.5 remain. With a large title or none it may run up to the right button.
        const double room = large || !title ? b.size.width - x - rightWidth - 2 * kMargin : sideRoom - x;
        backLabel_->setFont(UIFont::systemFontOfSize(17));
        backLabel_->setTextColor(tint);
        // A candidate is taken whole or not at all, so the back title is never shortened. If room
        // is negative, neither fits.
        for (NSString* candidate : {backTitle, ns::str("Back")}) {
            if (!candidate) continue;
            if (plat::ui::detail::measureLine(candidate->str(), backLabel_->font()).width <= room) {
                shownBackTitle_ = NSString::string(candidate->str());
                break;
            }
        }
        if (!shownBackTitle_) shownBackTitle_ = NSString::string("");
        backLabel_->setText(shownBackTitle_.get());
        // The room can be negative on a narrow bar, hence the lower bound for the frame.
        backLabel_->setFrame(CGRectMake(x, rowTop, std::max(0.0, room), kRowHeight));
    }

    largeTitle_->setHidden(!large);
    if (large) {
        largeTitle_->setText(title);
        // The large title takes the 52 points directly below the row, so the bar's height must
        // include them for it to be inside.
        largeTitle_->setFrame(CGRectMake(kMargin, rowTop + kRowHeight, b.size.width - 2 * kMargin, 52));
    }
}

void UINavigationBar::registerMessages(Class c) {
    objc::addFunction(
        c, "items", +[](id self, SEL) -> id { return static_cast<UINavigationBar*>(self)->items(); });
    objc::addFunction(
        c, "topItem", +[](id self, SEL) -> id { return static_cast<UINavigationBar*>(self)->topItem(); });
    objc::addFunction(
        c, "backItem", +[](id self, SEL) -> id { return static_cast<UINavigationBar*>(self)->backItem(); });
    objc::addMethod<&UINavigationBar::prefersLargeTitles>(c, "prefersLargeTitles");
    objc::addMethod<&UINavigationBar::setPrefersLargeTitles>(c, "setPrefersLargeTitles:");
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UINavigationBar*>(self)->layoutBar(); });
    objc::addFunction(
        c,
        "traitCollectionDidChange:", +[](id self, SEL, id) { static_cast<UINavigationBar*>(self)->setNeedsLayout(); });
}

MV_OBJC_IMPLEMENT(UINavigationBar, UIView, &UINavigationBar::registerMessages)

namespace {
struct RegisterNavigationBar {
    RegisterNavigationBar() { (void)UINavigationBar::class_(); }
} registerNavigationBar;
}  // namespace
