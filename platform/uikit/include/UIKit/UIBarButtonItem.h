// A button of a navigation bar: a title and an action sent to a target.
#pragma once

#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIFont.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>
#include <objc/weak.h>

enum UIBarButtonItemStyle : long {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2,
};

class UIBarButtonItem;
using UIBarButtonItemRef = objc::strong<UIBarButtonItem>;

// Messages: -initWithTitle:style:target:action: "@@:@q@:"  -title -setTitle:  -style -setStyle:
// -target -setTarget: (not retained)  -action -setAction: ":@:" "v@::"  -isEnabled -setEnabled:.
class UIBarButtonItem : public NSObject {
    MV_OBJC_CLASS(UIBarButtonItem)
public:
    UIBarButtonItem() = default;
    static UIBarButtonItemRef itemWithTitle(NSString* title, long style, id target, SEL action);
    NSString* title() const { return title_.get(); }
    long style() const { return style_; }
    id target() const { return target_.get(); }
    SEL action() const { return action_; }
    bool isEnabled() const { return enabled_; }

private:
    NSStringRef title_;
    long style_ = UIBarButtonItemStylePlain;
    objc::weak<NSObject> target_;
    SEL action_ = nullptr;
    bool enabled_ = true;
    static void registerMessages(Class c);
};
