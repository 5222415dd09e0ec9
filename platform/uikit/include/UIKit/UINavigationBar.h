// The bar above a navigation stack: the top page's title (standard or large), a back
// button titled as the page below, and the top page's right button.
#pragma once

#include <UIKit/UILabel.h>
#include <UIKit/UINavigationItem.h>

class UINavigationBar;
using UINavigationBarRef = objc::strong<UINavigationBar>;

// Messages: -items  -topItem  -backItem  -prefersLargeTitles -setPrefersLargeTitles:  -layoutSubviews.
class UINavigationBar : public UIView {
    MV_OBJC_CLASS(UINavigationBar)
public:
    UINavigationBar();
    NSArray* items() const { return items_.get(); }
    UINavigationItem* topItem() const;
    UINavigationItem* backItem() const;
    bool prefersLargeTitles() const { return prefersLargeTitles_; }
    void setPrefersLargeTitles(bool v);
    // As the navigation controller keeps them: bottom page first. Each item's fallback
    // title is its page's title.
    void setItems(NSArray* items, NSArray* fallbackTitles);
    // Whether the top item shows its title large, below the bar's row of buttons.
    bool showsLargeTitle() const;
    // The height for a bar starting below a status bar of `statusBarHeight`.
    double heightBelowStatusBar() const { return showsLargeTitle() ? 96 : 44; }
    void setStatusBarHeight(double h);

    // What the bar shows now (for the simulator and tests).
    NSString* displayedTitle() const;
    NSString* displayedBackTitle() const;  // nothing when there is no back button
    UIBarButtonItem* displayedRightItem() const;

private:
    void layoutBar();
    NSString* titleOf(long index) const;
    NSArrayRef items_, fallbackTitles_;
    bool prefersLargeTitles_ = false;
    double statusBarHeight_ = 0;
    UILabelRef title_, largeTitle_, backLabel_, rightLabel_;
    objc::strong<UIView> backChevron_;
    NSStringRef shownBackTitle_;
    static void registerMessages(Class c);
};
