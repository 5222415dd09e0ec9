// A section's header or footer: a text label over the grouped background.
#pragma once

#include <UIKit/UILabel.h>

class UITableViewHeaderFooterView;
using UITableViewHeaderFooterViewRef = objc::strong<UITableViewHeaderFooterView>;

// Messages: -initWithReuseIdentifier: "@@:@"  -textLabel  -contentView  -reuseIdentifier  -layoutSubviews.
class UITableViewHeaderFooterView : public UIView {
    MV_OBJC_CLASS(UITableViewHeaderFooterView)
public:
    UITableViewHeaderFooterView();
    UILabel* textLabel() const { return textLabel_.get(); }
    UIView* contentView() const { return contentView_.get(); }
    NSString* reuseIdentifier() const { return reuseIdentifier_.get(); }
    bool isFooter() const { return footer_; }

private:
    friend class UITableView;
    void layoutLabel();
    objc::strong<UIView> contentView_;
    UILabelRef textLabel_;
    NSStringRef reuseIdentifier_;
    bool footer_ = false;
    double leading_ = 16, trailing_ = 16;  // text inset from the view's edges
    static void registerMessages(Class c);
};
