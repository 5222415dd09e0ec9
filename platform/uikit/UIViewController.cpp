/*
 * Supplies view controllers and a window's root page as Objective-C messages. The C++ accessors at
 * the top only send messages, so a subclass's override runs, while registerMessages holds the
 * default behaviour. A controller's view is built on first use, and its navigation item likewise.
 * Setting a window's root controller drives the rest: it takes the old page out, stores the new
 * controller, loads its view, and sends the appearance messages around adding it to the window. A
 * static object installs the window's messages at start-up.
 */
#include <UIKit/UINavigationController.h>
#include <UIKit/UIViewController.h>
#include <plat/ui/Screen.h>

UIView* UIViewController::view() { return objc::send<UIView*>(static_cast<id>(this), "view"_sel); }

UINavigationItem* UIViewController::navigationItem() {
    return objc::send<UINavigationItem*>(static_cast<id>(this), "navigationItem"_sel);
}

UINavigationController* UIViewController::navigationController() const {
    // The walk starts at this controller, not at its parent, so a navigation controller returns
    // itself and a nested page returns the nearest one above it.
    for (const UIViewController* vc = this; vc; vc = vc->parent_.get())
        if (auto* nav = objc::cast<UINavigationController>(const_cast<UIViewController*>(vc))) return nav;
    return nullptr;
}

void UIViewController::registerMessages(Class c) {
    // Both arguments are ignored. The call goes on to init by message, so a subclass that
    // overrides only init is still set up.
    objc::addFunction(
        c, "initWithNibName:bundle:", +[](id self, SEL, id, id) -> id { return objc::send<id>(self, "init"_sel); });
    objc::addFunction(
        c, "view", +[](id self, SEL) -> id {
            auto* vc = static_cast<UIViewController*>(self);
            // A null view_ is what marks the view as not loaded. Passing null to setView:
            // therefore makes the next request run loadView and viewDidLoad again.
            if (!vc->view_) {
                objc::send<void>(self, "loadView"_sel);
                if (!vc->view_) {
                    // A loadView that made no view gets the plain one, rather than asking forever.
                    auto v = objc::make<UIView>();
                    v->setBackgroundColor(UIColor::systemBackgroundColor());
                    vc->view_ = v;
                }
                // Sent only once view_ is set, so a viewDidLoad that asks for the view gets it at
                // once instead of starting a second load.
                objc::send<void>(self, "viewDidLoad"_sel);
            }
            return vc->view_.get();
        });
    objc::addFunction(
        c,
        "setView:", +[](id self, SEL, id v) { static_cast<UIViewController*>(self)->view_ = objc::cast<UIView>(v); });
    objc::addMethod<&UIViewController::isViewLoaded>(c, "isViewLoaded");
    objc::addFunction(
        c, "loadView", +[](id self, SEL) {
            auto v = objc::make<UIView>();
            v->setFrame(UIScreen::mainScreen()->bounds());
            v->setBackgroundColor(UIColor::systemBackgroundColor());
            // Stored through the message rather than by assigning view_, so a subclass that
            // overrides setView: sees the default view too.
            objc::send<void>(self, "setView:"_sel, static_cast<id>(v.get()));
        });
    objc::addFunction(
        c, "viewDidLoad", +[](id, SEL) {});
    // Empty defaults give the appearance messages an implementation in controllers that don't
    // override them, since the window code below sends them unconditionally.
    for (const char* sel : {"viewWillAppear:", "viewDidAppear:", "viewWillDisappear:", "viewDidDisappear:"})
        objc::addFunction(
            c, sel, +[](id, SEL, bool) {});
    objc::addFunction(
        c, "navigationItem", +[](id self, SEL) -> id {
            auto* vc = static_cast<UIViewController*>(self);
            if (!vc->navigationItem_) {
                vc->navigationItem_ = objc::make<UINavigationItem>();
                // Picks up a title that was stored before the item existed. Later titles arrive
                // through setTitle:, which updates both.
                if (vc->title_) vc->navigationItem_->setTitle(vc->title_.get());
            }
            return vc->navigationItem_.get();
        });
    objc::addFunction(
        c, "title", +[](id self, SEL) -> id { return static_cast<UIViewController*>(self)->title(); });
    objc::addFunction(
        c, "setTitle:", +[](id self, SEL, id t) {
            auto* vc = static_cast<UIViewController*>(self);
            auto* s = objc::cast<NSString>(t);
            // Keeps a new string built from the text, not the caller's object. Null, or an object
            // that is not a string, clears the title.
            vc->title_ = s ? NSString::string(s->str()) : nullptr;
            objc::send<void>(objc::send<id>(self, "navigationItem"_sel), "setTitle:"_sel, t);
        });
    objc::addFunction(
        c, "navigationController",
        +[](id self, SEL) -> id { return static_cast<UIViewController*>(self)->navigationController(); });
    objc::addFunction(
        c, "parentViewController",
        +[](id self, SEL) -> id { return static_cast<UIViewController*>(self)->parentViewController(); });
}

MV_OBJC_IMPLEMENT(UIViewController, NSObject, &UIViewController::registerMessages)

// ---- the window's root page -------------------------------------------------------------

namespace {
// Only the address matters, as the unique key of the associated object; the value is not read.
const char kRootKey = 0;
}

UIViewController* plat::ui::rootViewController(UIWindow* window) {
    return static_cast<UIViewController*>(objc_getAssociatedObject(window, &kRootKey));
}

namespace {
struct RegisterViewController {
    RegisterViewController() {
        (void)UIViewController::class_();
        Class window = UIWindow::class_();
        objc::addFunction(
            window, "rootViewController",
            +[](id self, SEL) -> id { return plat::ui::rootViewController(static_cast<UIWindow*>(self)); });
        // Setting the same controller again returns early, so its view is not removed and added
        // back and no appearance messages are sent.
        objc::addFunction(
            window, "setRootViewController:", +[](id self, SEL, id root) {
                auto* w = static_cast<UIWindow*>(self);
                // This strong reference keeps the old controller alive until the function returns,
                // even after the association below drops the window's own hold on it.
                objc::strong<UIViewController> old(plat::ui::rootViewController(w));
                auto* vc = objc::cast<UIViewController>(root);
                if (old.get() == vc) return;
                if (old) {
                    objc::send<void>(static_cast<id>(old.get()), "viewWillDisappear:"_sel, false);
                    objc::send<void>(objc::send<id>(static_cast<id>(old.get()), "view"_sel), "removeFromSuperview"_sel);
                    objc::send<void>(static_cast<id>(old.get()), "viewDidDisappear:"_sel, false);
                }
                // Stored before the view is requested, so code that runs while the view loads
                // already finds the new controller as the window's root. The window retains it.
                objc_setAssociatedObject(self, &kRootKey, root, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
                if (!vc) return;
                id view = objc::send<id>(root, "view"_sel);
                // The view fills the window now, and the flexible width and height below make it
                // follow later size changes. With no margin flexible, the whole change goes to the
                // view's length.
                objc::send<void>(view, "setFrame:"_sel, w->bounds());
                objc::send<void>(
                    view, "setAutoresizingMask:"_sel,
                    static_cast<unsigned long>(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
                objc::send<void>(root, "viewWillAppear:"_sel, false);
                objc::send<void>(self, "addSubview:"_sel, view);
                objc::send<void>(root, "viewDidAppear:"_sel, false);
            });
        objc::addFunction(
            window, "makeKeyAndVisible", +[](id, SEL) {});
    }
} registerViewController;
}  // namespace
