// What a page shows in the navigation bar while it is on top: its title and buttons.
#pragma once

#include <UIKit/UIBarButtonItem.h>

enum UINavigationItemLargeTitleDisplayMode : long {
    UINavigationItemLargeTitleDisplayModeAutomatic = 0,
    UINavigationItemLargeTitleDisplayModeAlways = 1,
    UINavigationItemLargeTitleDisplayModeNever = 2,
};

class UINavigationItem;
using UINavigationItemRef = objc::strong<UINavigationItem>;

// Messages: -initWithTitle: -title -setTitle:  -rightBarButtonItem -setRightBarButtonItem:
// -setRightBarButtonItem:animated:  -leftBarButtonItem -setLeftBarButtonItem:
// -backBarButtonItem -setBackBarButtonItem:  -hidesBackButton -setHidesBackButton:
// -largeTitleDisplayMode -setLargeTitleDisplayMode:.
class UINavigationItem : public NSObject {
    MV_OBJC_CLASS(UINavigationItem)
public:
    UINavigationItem() = default;
    NSString* title() const { return title_.get(); }
    void setTitle(NSString* title) { title_ = title ? NSString::string(title->str()) : nullptr; }
    UIBarButtonItem* rightBarButtonItem() const { return right_.get(); }
    UIBarButtonItem* leftBarButtonItem() const { return left_.get(); }
    UIBarButtonItem* backBarButtonItem() const { return back_.get(); }
    bool hidesBackButton() const { return hidesBack_; }
    long largeTitleDisplayMode() const { return largeTitleMode_; }
    void setLargeTitleDisplayMode(long mode) { largeTitleMode_ = mode; }

private:
    NSStringRef title_;
    UIBarButtonItemRef right_, left_, back_;
    bool hidesBack_ = false;
    long largeTitleMode_ = UINavigationItemLargeTitleDisplayModeAutomatic;
    static void registerMessages(Class c);
};
