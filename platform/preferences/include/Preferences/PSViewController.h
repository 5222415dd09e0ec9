// A page of the Settings app: a view controller that knows its specifier and pushes
// the pages it opens onto the Settings app's navigation stack.
#pragma once

#include <Preferences/PSSpecifier.h>
#include <UIKit/UINavigationController.h>
#include <UIKit/UIViewController.h>

class PSViewController;

// Messages: -setSpecifier: "v@:@"  -specifier  -pushController:animate: "v@:@B"
// -parentController -setParentController:  -rootController -setRootController:
// (neither retained)  -initForContentSize: (init). Pages title themselves in the
// standard (not large) navigation bar, as the Settings app's pages do.
class PSViewController : public UIViewController {
    MV_OBJC_CLASS(PSViewController)
public:
    PSViewController() = default;
    PSSpecifier* specifier() const { return specifier_.get(); }
    // Pushes onto the navigation stack this page is on; a page on no stack pushes
    // nothing and says so in the platform log.
    void pushController(UIViewController* controller, bool animated);

private:
    PSSpecifierRef specifier_;
    objc::weak<UIViewController> parentController_;
    objc::weak<UINavigationController> rootController_;
    static void registerMessages(Class c);
};
