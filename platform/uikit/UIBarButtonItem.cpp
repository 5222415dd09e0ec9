/*
 * Stores what a bar button shows and whom it should notify: title, style, target, action and
 * enabled state. Nothing is drawn or sent here; other code reads the values back. C++ callers use
 * the factory, which goes through the same initialiser message as callers that work by selector,
 * so the fields are filled in one place.
 */
#include <UIKit/UIBarButtonItem.h>

UIBarButtonItemRef UIBarButtonItem::itemWithTitle(NSString* title, long style, id target, SEL action) {
    auto item = objc::make<UIBarButtonItem>();
    // The returned id can be ignored because the initialiser gives back the same object it was
    // sent to.
    objc::send<id>(static_cast<id>(item.get()), "initWithTitle:style:target:action:"_sel, static_cast<id>(title), style,
                   target, action);
    return item;
}

void UIBarButtonItem::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithTitle:style:target:action:", +[](id self, SEL, id title, long style, id target, SEL action) -> id {
            auto* item = static_cast<UIBarButtonItem*>(self);
            auto* t = objc::cast<NSString>(title);
            // The title is stored as a new string, so later changes to the caller's object do not
            // reach the button. A null title clears it; setTitle: follows the same rule.
            item->title_ = t ? NSString::string(t->str()) : nullptr;
            item->style_ = style;
            // A target may be of any class, so it is taken as an NSObject without a check.
            item->target_ = static_cast<NSObject*>(target);
            item->action_ = action;
            return self;
        });
    objc::addFunction(
        c, "title", +[](id self, SEL) -> id { return static_cast<UIBarButtonItem*>(self)->title(); });
    objc::addFunction(
        c, "setTitle:", +[](id self, SEL, id title) {
            auto* t = objc::cast<NSString>(title);
            static_cast<UIBarButtonItem*>(self)->title_ = t ? NSString::string(t->str()) : nullptr;
        });
    // Getters of plain values are bound straight to the member function, while those returning
    // objects need a wrapper that converts to id.
    objc::addMethod<&UIBarButtonItem::style>(c, "style");
    objc::addFunction(
        c, "setStyle:", +[](id self, SEL, long s) { static_cast<UIBarButtonItem*>(self)->style_ = s; });
    objc::addFunction(
        c, "target", +[](id self, SEL) -> id { return static_cast<UIBarButtonItem*>(self)->target(); });
    objc::addFunction(
        c, "setTarget:", +[](id self, SEL, id t) {
            static_cast<UIBarButtonItem*>(self)->target_ = static_cast<NSObject*>(t);
        });
    objc::addMethod<&UIBarButtonItem::action>(c, "action");
    objc::addFunction(
        c, "setAction:", +[](id self, SEL, SEL a) { static_cast<UIBarButtonItem*>(self)->action_ = a; });
    objc::addMethod<&UIBarButtonItem::isEnabled>(c, "isEnabled");
    objc::addFunction(
        c, "setEnabled:", +[](id self, SEL, bool e) { static_cast<UIBarButtonItem*>(self)->enabled_ = e; });
}

MV_OBJC_IMPLEMENT(UIBarButtonItem, NSObject, &UIBarButtonItem::registerMessages)

namespace {
struct RegisterBarButtonItem {
    RegisterBarButtonItem() { (void)UIBarButtonItem::class_(); }
} registerBarButtonItem;
}  // namespace
