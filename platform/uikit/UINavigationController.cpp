/*
 * Keeps a stack of view controllers, shows the top one's view below a navigation bar and passes
 * appearance messages on to it. push and pop change stack_ first and then call showTop, which
 * swaps the views and sends the callbacks around the swap. layoutPages hands the stack's items to
 * the bar and sets the frames of bar and page. appeared_ is set in viewWillAppear: and cleared at
 * the end of viewDidDisappear:, and showTop sends callbacks only while it is set.
 */
#include <UIKit/UIApplication.h>
#include <UIKit/UINavigationController.h>

#include <algorithm>

UINavigationBar* UINavigationController::navigationBar() {
    // Made on first use, so loadView and layoutPages share one bar whichever asks first.
    if (!bar_) bar_ = objc::make<UINavigationBar>();
    return bar_.get();
}

void UINavigationController::push(UIViewController* vc, bool animated) {
    if (!vc) return;
    // A controller has one view and one parent_, so it can hold only one place in the stack. A
    // repeated push is logged and changes nothing.
    for (auto& p : stack_)
        if (p.get() == vc) {
            NSLog("UINavigationController: %@ is already on the stack; not pushed again", static_cast<id>(vc));
            return;
        }
    UIViewControllerRef previous = stack_.empty() ? nullptr : stack_.back();
    stack_.push_back(vc);
    // Set before showTop, so the new page already has its parent when its callbacks run.
    vc->parent_ = this;
    showTop(previous.get(), true, animated);
}

UIViewControllerRef UINavigationController::pop(bool animated) {
    // The root is never popped; with fewer than two pages the result is null.
    if (stack_.size() < 2) return nullptr;
    // This reference keeps the page alive through its disappearance callbacks once the stack has
    // let go of it. parent_ is cleared after them, so they can still reach this controller.
    UIViewControllerRef popped = stack_.back();
    stack_.pop_back();
    showTop(popped.get(), false, animated);
    popped->parent_ = nullptr;
    return popped;
}

// The appearance callbacks of a transition, in the order an animated one sends them.
void UINavigationController::showTop(UIViewController* previous, bool forward, bool animated) {
    UIViewController* top = topViewController();
    id view = objc::send<id>(static_cast<id>(this), "view"_sel);
    // Read once, so the "will" and "did" messages stay paired even if a callback changes
    // appeared_.
    const bool visible = appeared_;
    if (previous && visible) objc::send<void>(static_cast<id>(previous), "viewWillDisappear:"_sel, animated);
    // Fetched before viewWillAppear: is sent, so that a page loading its view on demand has done
    // so by then.
    id topView = top ? objc::send<id>(static_cast<id>(top), "view"_sel) : nullptr;
    if (top && visible) objc::send<void>(static_cast<id>(top), "viewWillAppear:"_sel, animated);
    // Reads the field instead of sending "view", so a page without a view is not made to load one
    // just to have it removed.
    if (previous && previous->view_)
        objc::send<void>(static_cast<id>(previous->view_.get()), "removeFromSuperview"_sel);
    // Index 0 puts the page beneath the bar.
    if (topView) objc::send<void>(view, "insertSubview:atIndex:"_sel, topView, 0L);
    // Placed before the "did" messages, so those callbacks find the final frames.
    layoutPages();
    if (previous && visible) objc::send<void>(static_cast<id>(previous), "viewDidDisappear:"_sel, animated);
    if (top && visible) objc::send<void>(static_cast<id>(top), "viewDidAppear:"_sel, animated);
    (void)forward;
}

void UINavigationController::layoutPages() {
    if (!view_) return;
    UINavigationBar* bar = navigationBar();
    auto items = NSMutableArray::array();
    auto titles = NSMutableArray::array();
    for (auto& vc : stack_) {
        items->addObject(objc::send<id>(static_cast<id>(vc.get()), "navigationItem"_sel));
        NSString* t = objc::send<NSString*>(static_cast<id>(vc.get()), "title"_sel);
        // An array cannot hold nil, and the bar matches titles to items by index, so a missing
        // title becomes an empty string.
        titles->addObject(t ? static_cast<id>(t) : static_cast<id>(ns::str("")));
    }
    bar->setItems(items, titles);
    const CGRect b = view_->bounds();
    const double status = UIApplication::sharedApplication()->statusBarFrame().size.height;
    bar->setStatusBarHeight(status);
    // Asked for after setItems, because whether the bar shows a large title depends on its items.
    const double barHeight = status + bar->heightBelowStatusBar();
    objc::send<void>(static_cast<id>(bar), "setFrame:"_sel, CGRectMake(0, 0, b.size.width, barHeight));
    if (UIViewController* top = topViewController(); top && top->view_) {
        UIView* page = top->view_.get();
        // The page gets what the bar leaves: with a bar 64 high in a view of 667, it starts at 64
        // and is 603 high. A view lower than the bar gives height 0 rather than a negative one.
        objc::send<void>(static_cast<id>(page), "setFrame:"_sel,
                         CGRectMake(0, barHeight, b.size.width, std::max(0.0, b.size.height - barHeight)));
        // The bar is transparent at the top of the page's content, as at a scroll edge.
        UIColor* background = page->backgroundColor();
        bar->setBackgroundColor(background ? background : UIColor::systemBackgroundColor());
    }
    view_->bringSubviewToFront(bar);
    bar->setNeedsLayout();
}

void UINavigationController::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithRootViewController:", +[](id self, SEL, id root) -> id {
            // init may return another object, so the push goes to its result. appeared_ is
            // normally still false here, so the root gets no appearance callbacks yet.
            self = objc::send<id>(self, "init"_sel);
            if (auto* vc = objc::cast<UIViewController>(root))
                static_cast<UINavigationController*>(self)->push(vc, false);
            return self;
        });
    objc::addFunction(
        c, "loadView", +[](id self, SEL) {
            auto* nav = static_cast<UINavigationController*>(self);
            auto v = objc::make<UIView>();
            v->setFrame(UIScreen::mainScreen()->bounds());
            v->setBackgroundColor(UIColor::systemBackgroundColor());
            v->addSubview(nav->navigationBar());
            objc::send<void>(self, "setView:"_sel, static_cast<id>(v.get()));
        });
    objc::addFunction(
        c, "viewDidLoad", +[](id self, SEL) {
            auto* nav = static_cast<UINavigationController*>(self);
            // Puts in the top page if the stack was filled before this view was loaded; pages
            // below it stay out until a pop reveals them.
            if (UIViewController* top = nav->topViewController())
                objc::send<void>(static_cast<id>(nav->view_.get()), "insertSubview:atIndex:"_sel,
                                 objc::send<id>(static_cast<id>(top), "view"_sel), 0L);
            nav->layoutPages();
        });
    objc::addFunction(
        c, "viewWillAppear:", +[](id self, SEL, bool animated) {
            auto* nav = static_cast<UINavigationController*>(self);
            // Set before forwarding, so a push made inside the page's viewWillAppear: sends its
            // own callbacks.
            nav->appeared_ = true;
            nav->layoutPages();
            if (UIViewController* top = nav->topViewController())
                objc::send<void>(static_cast<id>(top), "viewWillAppear:"_sel, animated);
        });
    objc::addFunction(
        c, "viewDidAppear:", +[](id self, SEL, bool animated) {
            if (UIViewController* top = static_cast<UINavigationController*>(self)->topViewController())
                objc::send<void>(static_cast<id>(top), "viewDidAppear:"_sel, animated);
        });
    objc::addFunction(
        c, "viewWillDisappear:", +[](id self, SEL, bool animated) {
            if (UIViewController* top = static_cast<UINavigationController*>(self)->topViewController())
                objc::send<void>(static_cast<id>(top), "viewWillDisappear:"_sel, animated);
        });
    objc::addFunction(
        c, "viewDidDisappear:", +[](id self, SEL, bool animated) {
            auto* nav = static_cast<UINavigationController*>(self);
            if (UIViewController* top = nav->topViewController())
                objc::send<void>(static_cast<id>(top), "viewDidDisappear:"_sel, animated);
            // Cleared last, so a stack change made in the page's viewDidDisappear: still counts as
            // visible.
            nav->appeared_ = false;
        });
    objc::addFunction(
        c, "pushViewController:animated:", +[](id self, SEL, id vc, bool animated) {
            static_cast<UINavigationController*>(self)->push(objc::cast<UIViewController>(vc), animated);
        });
    objc::addFunction(
        c, "popViewControllerAnimated:", +[](id self, SEL, bool animated) -> id {
            return objc::autoreleased(static_cast<UINavigationController*>(self)->pop(animated));
        });
    objc::addFunction(
        c, "popToRootViewControllerAnimated:", +[](id self, SEL, bool animated) -> id {
            auto* nav = static_cast<UINavigationController*>(self);
            auto popped = NSMutableArray::array();
            while (nav->stack_.size() > 1) {
                // Pops by message, so a subclass's override takes part in every step; a null
                // result ends the loop, which would otherwise repeat without progress. While
                // visible, each page in between briefly becomes the top and gets its callbacks.
                auto vc = objc::send<id>(self, "popViewControllerAnimated:"_sel, animated);
                if (!vc) break;
                // Inserting at the front restores stack order: from A, B, C the pops yield C, then
                // B, and the result is B, C.
                popped->insertObject(vc, 0);
            }
            return objc::autoreleased(popped);
        });
    objc::addFunction(
        c, "viewControllers", +[](id self, SEL) -> id {
            // A new array, root first, so changing it leaves the stack as it is.
            auto a = NSMutableArray::array();
            for (auto& vc : static_cast<UINavigationController*>(self)->stack_) a->addObject(static_cast<id>(vc.get()));
            return objc::autoreleased(a);
        });
    objc::addFunction(
        c, "topViewController",
        +[](id self, SEL) -> id { return static_cast<UINavigationController*>(self)->topViewController(); });
    // The same answer as topViewController: only the stack is considered.
    objc::addFunction(
        c, "visibleViewController",
        +[](id self, SEL) -> id { return static_cast<UINavigationController*>(self)->topViewController(); });
    objc::addFunction(
        c, "navigationBar",
        +[](id self, SEL) -> id { return static_cast<UINavigationController*>(self)->navigationBar(); });
    objc::addFunction(
        c, "layoutPages", +[](id self, SEL) { static_cast<UINavigationController*>(self)->layoutPages(); });
}

MV_OBJC_IMPLEMENT(UINavigationController, UIViewController, &UINavigationController::registerMessages)

namespace {
struct RegisterNavigationController {
    RegisterNavigationController() { (void)UINavigationController::class_(); }
} registerNavigationController;
}  // namespace
