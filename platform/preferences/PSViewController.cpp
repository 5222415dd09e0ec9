/*
 * Gives settings pages their shared context: the specifier they were opened for, the parent page
 * and the navigation controller to push on. pushController passes the parent and the navigation
 * controller on to each settings page it pushes, so a chain of pages stays connected. The
 * registered messages are thin access to the same fields.
 */
#include <Preferences/PSViewController.h>

void PSViewController::pushController(UIViewController* controller, bool animated) {
    if (!controller) return;
    UINavigationController* nav = navigationController();
    // The stack the page is really on comes first; the stored root serves a page that is not on
    // one itself but was given one to use.
    if (!nav) nav = rootController_.get();
    if (!nav) {
        NSLog("Preferences: %@ is on no navigation stack; %@ not pushed", static_cast<id>(this),
              static_cast<id>(controller));
        return;
    }
    // Other view controllers lack these fields and are pushed as they are. The fields are set
    // before the push, so code that runs during it can already read them, and they replace what
    // openSpecifier set earlier.
    if (auto* page = objc::cast<PSViewController>(controller)) {
        page->parentController_ = this;
        page->rootController_ = nav;
    }
    objc::send<void>(static_cast<id>(nav), "pushViewController:animated:"_sel, static_cast<id>(controller), animated);
}

void PSViewController::registerMessages(Class c) {
    objc::addFunction(
        c, "init", +[](id self, SEL) -> id {
            self = objc::sendSuper<id>(self, PSViewController::class_(), "init"_sel);
            // The default for settings pages; a subclass wanting large titles sets its own mode
            // after this init, as the root list does.
            objc::send<void>(objc::send<id>(self, "navigationItem"_sel), "setLargeTitleDisplayMode:"_sel,
                             static_cast<long>(UINavigationItemLargeTitleDisplayModeNever));
            return self;
        });
    // The size is not used. Sending -init to self, not to the parent, makes a subclass's own init
    // run for this way of creation too.
    objc::addFunction(
        c, "initForContentSize:", +[](id self, SEL, CGSize) -> id { return objc::send<id>(self, "init"_sel); });
    objc::addFunction(
        c, "specifier", +[](id self, SEL) -> id { return static_cast<PSViewController*>(self)->specifier(); });
    objc::addFunction(
        c, "setSpecifier:", +[](id self, SEL, id s) {
            static_cast<PSViewController*>(self)->specifier_ = objc::cast<PSSpecifier>(s);
        });
    objc::addFunction(
        c, "pushController:animate:", +[](id self, SEL, id controller, bool animated) {
            // An object that is no view controller becomes null in the cast, and pushController
            // returns at once for null.
            static_cast<PSViewController*>(self)->pushController(objc::cast<UIViewController>(controller), animated);
        });
    objc::addFunction(
        c, "parentController",
        +[](id self, SEL) -> id { return static_cast<PSViewController*>(self)->parentController_.get(); });
    objc::addFunction(
        c, "setParentController:", +[](id self, SEL, id p) {
            static_cast<PSViewController*>(self)->parentController_ = objc::cast<UIViewController>(p);
        });
    objc::addFunction(
        c, "rootController",
        +[](id self, SEL) -> id { return static_cast<PSViewController*>(self)->rootController_.get(); });
    objc::addFunction(
        c, "setRootController:", +[](id self, SEL, id r) {
            static_cast<PSViewController*>(self)->rootController_ = objc::cast<UINavigationController>(r);
        });
}

MV_OBJC_IMPLEMENT(PSViewController, UIViewController, &PSViewController::registerMessages)
