// A stack of pages under a navigation bar; pushes and pops, animated or not, end at
// once (the appearance callbacks come in the order of an animated transition).
#pragma once

#include <UIKit/UINavigationBar.h>
#include <UIKit/UIViewController.h>

// Messages: -initWithRootViewController:  -pushViewController:animated: "v@:@B"
// -popViewControllerAnimated: "@@:B"  -popToRootViewControllerAnimated:  -viewControllers
// -topViewController  -visibleViewController  -navigationBar  -layoutPages (the bar and
// the top page's frame, as the window's size says).
class UINavigationController : public UIViewController {
    MV_OBJC_CLASS(UINavigationController)
public:
    UINavigationController() = default;
    const std::vector<UIViewControllerRef>& stack() const { return stack_; }
    UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    UINavigationBar* navigationBar();
    void push(UIViewController* vc, bool animated);
    UIViewControllerRef pop(bool animated);
    // Whether the stack's pages hear appearance callbacks (the controller is on screen).
    bool isAppeared() const { return appeared_; }

private:
    void showTop(UIViewController* previous, bool forward, bool animated);
    void layoutPages();
    std::vector<UIViewControllerRef> stack_;
    UINavigationBarRef bar_;
    bool appeared_ = false;
    static void registerMessages(Class c);
};
