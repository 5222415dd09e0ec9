// A page: a view made on first use, a navigation item, and the appearance callbacks.
#pragma once

#include <UIKit/UINavigationItem.h>
#include <objc/weak.h>

class UINavigationController;
class UIViewController;
using UIViewControllerRef = objc::strong<UIViewController>;

// Messages: -init  -initWithNibName:bundle:  -view (sends loadView, then viewDidLoad, when
// there is none yet)  -setView:  -isViewLoaded  -loadView  -viewDidLoad  -viewWillAppear:
// -viewDidAppear:  -viewWillDisappear:  -viewDidDisappear: "v@:B"  -navigationItem  -title
// -setTitle: (the navigation item's title too)  -navigationController  -parentViewController.
class UIViewController : public NSObject {
    MV_OBJC_CLASS(UIViewController)
public:
    UIViewController() = default;
    UIView* view();  // sends -view
    bool isViewLoaded() const { return view_ != nullptr; }
    UINavigationItem* navigationItem();
    NSString* title() const { return title_.get(); }
    UINavigationController* navigationController() const;
    UIViewController* parentViewController() const { return parent_.get(); }

private:
    friend class UINavigationController;
    objc::strong<UIView> view_;
    UINavigationItemRef navigationItem_;
    NSStringRef title_;
    objc::weak<UIViewController> parent_;
    static void registerMessages(Class c);
};
