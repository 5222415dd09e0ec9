/*
 * Answers the Objective-C messages of a navigation item by forwarding them to a C++ object that
 * holds a title, three bar buttons and two display settings. Each handler casts self to the C++
 * type and then reads or writes one field, or calls its accessor. The setters written out here
 * only store, so whatever draws the bar has to read the item again. Class setup runs from a
 * file-level object during static initialization.
 */
#include <UIKit/UINavigationItem.h>

void UINavigationItem::registerMessages(Class c) {
    // The unary plus turns each lambda into a plain function pointer, which works only while the
    // lambda captures nothing.
    objc::addFunction(
        c, "initWithTitle:", +[](id self, SEL, id title) -> id {
            static_cast<UINavigationItem*>(self)->setTitle(objc::cast<NSString>(title));
            return self;
        });
    objc::addFunction(
        c, "title", +[](id self, SEL) -> id { return static_cast<UINavigationItem*>(self)->title(); });
    objc::addFunction(
        c, "setTitle:", +[](id self, SEL, id t) {
            static_cast<UINavigationItem*>(self)->setTitle(objc::cast<NSString>(t));
        });
    objc::addFunction(
        c, "rightBarButtonItem",
        +[](id self, SEL) -> id { return static_cast<UINavigationItem*>(self)->rightBarButtonItem(); });
    objc::addFunction(
        c, "setRightBarButtonItem:", +[](id self, SEL, id i) {
            static_cast<UINavigationItem*>(self)->right_ = objc::cast<UIBarButtonItem>(i);
        });
    // The animation flag is dropped. Resending the one-argument message instead of writing right_
    // lets a subclass that overrides setRightBarButtonItem: see both forms.
    objc::addFunction(
        c, "setRightBarButtonItem:animated:", +[](id self, SEL, id i, bool) {
            objc::send<void>(self, "setRightBarButtonItem:"_sel, i);
        });
    objc::addFunction(
        c, "leftBarButtonItem",
        +[](id self, SEL) -> id { return static_cast<UINavigationItem*>(self)->leftBarButtonItem(); });
    objc::addFunction(
        c, "setLeftBarButtonItem:", +[](id self, SEL, id i) {
            static_cast<UINavigationItem*>(self)->left_ = objc::cast<UIBarButtonItem>(i);
        });
    objc::addFunction(
        c, "backBarButtonItem",
        +[](id self, SEL) -> id { return static_cast<UINavigationItem*>(self)->backBarButtonItem(); });
    objc::addFunction(
        c, "setBackBarButtonItem:", +[](id self, SEL, id i) {
            static_cast<UINavigationItem*>(self)->back_ = objc::cast<UIBarButtonItem>(i);
        });
    objc::addMethod<&UINavigationItem::hidesBackButton>(c, "hidesBackButton");
    objc::addFunction(
        c, "setHidesBackButton:", +[](id self, SEL, bool h) { static_cast<UINavigationItem*>(self)->hidesBack_ = h; });
    objc::addMethod<&UINavigationItem::largeTitleDisplayMode>(c, "largeTitleDisplayMode");
    objc::addMethod<&UINavigationItem::setLargeTitleDisplayMode>(c, "setLargeTitleDisplayMode:");
}

MV_OBJC_IMPLEMENT(UINavigationItem, NSObject, &UINavigationItem::registerMessages)

namespace {
struct RegisterNavigationItem {
    RegisterNavigationItem() { (void)UINavigationItem::class_(); }
} registerNavigationItem;
}  // namespace
