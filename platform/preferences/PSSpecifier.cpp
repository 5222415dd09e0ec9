/*
 * Holds the data of one settings row and offers it both as C++ members and as Objective-C messages
 * on the same state. The class messages are registered on the metaclass and build their objects
 * through specifier(), while the instance messages forward to the members or set the fields
 * directly. Names and identifiers are copied when set, and the target is held weakly.
 */
#include <Preferences/PSSpecifier.h>

// release() gives up the holder's ownership without freeing the string, so these keys stay valid
// for the life of the process.
NSString* const PSBundlePathKey = NSString::string("lazy-bundle").release();
NSString* const PSIsControllerKey = NSString::string("isController").release();
NSString* const PSIconImageKey = NSString::string("iconImage").release();
NSString* const PSFooterTextGroupKey = NSString::string("footerText").release();

// The dictionary exists from the start, which lets setProperty and propertyForKey use it without a
// null test.
PSSpecifier::PSSpecifier() : properties_(NSMutableDictionary::dictionary()) {}

// A null name is allowed and stays null; that is how a group without a header is made.
PSSpecifierRef PSSpecifier::specifier(NSString* name, long cellType) {
    auto s = objc::make<PSSpecifier>();
    s->setName(name);
    s->cellType_ = cellType;
    return s;
}

void PSSpecifier::setProperty(id value, NSString* key) {
    // A null key is ignored, matching propertyForKey, which answers null for one.
    if (key) properties_->setObject(value, static_cast<id>(key));
}

void PSSpecifier::registerMessages(Class c) {
    // A class is itself an object whose messages are looked up in its metaclass, so the "+"
    // messages have to be added there.
    Class meta = object_getClass(reinterpret_cast<id>(c));
    objc::addFunction(
        meta, "preferenceSpecifierNamed:target:set:get:detail:cell:edit:",
        +[](id, SEL, id name, id target, SEL, SEL, Class detail, long cell, Class) -> id {
            auto s = PSSpecifier::specifier(objc::cast<NSString>(name), cell);
            // Weak, because the target may well be the page that owns the list this specifier is
            // in; a strong reference would then keep both alive for good.
            s->target_ = static_cast<NSObject*>(target);
            s->detail_ = detail;
            return objc::autoreleased(s);
        });
    objc::addFunction(
        meta, "groupSpecifierWithName:", +[](id, SEL, id name) -> id {
            // Callers do not own what a message of this name returns, so the new object is handed
            // over autoreleased.
            return objc::autoreleased(PSSpecifier::specifier(objc::cast<NSString>(name), PSGroupCell));
        });
    objc::addFunction(
        meta, "emptyGroupSpecifier",
        +[](id, SEL) -> id { return objc::autoreleased(PSSpecifier::specifier(nullptr, PSGroupCell)); });
    objc::addFunction(
        c, "name", +[](id self, SEL) -> id { return static_cast<PSSpecifier*>(self)->name(); });
    objc::addFunction(
        c, "setName:", +[](id self, SEL, id n) { static_cast<PSSpecifier*>(self)->setName(objc::cast<NSString>(n)); });
    objc::addFunction(
        c, "identifier", +[](id self, SEL) -> id { return static_cast<PSSpecifier*>(self)->identifier(); });
    objc::addFunction(
        c, "setIdentifier:", +[](id self, SEL, id n) {
            auto* s = objc::cast<NSString>(n);
            // Copies the text, so later changes to a mutable string do not reach the specifier.
            // Setting null brings back the fallback: a specifier named "Sounds" then has the
            // identifier "Sounds".
            static_cast<PSSpecifier*>(self)->identifier_ = s ? NSString::string(s->str()) : nullptr;
        });
    objc::addFunction(
        c, "properties", +[](id self, SEL) -> id { return static_cast<PSSpecifier*>(self)->properties(); });
    objc::addFunction(
        c, "propertyForKey:", +[](id self, SEL, id key) -> id {
            return static_cast<PSSpecifier*>(self)->propertyForKey(objc::cast<NSString>(key));
        });
    objc::addFunction(
        c, "setProperty:forKey:", +[](id self, SEL, id value, id key) {
            // A key that is no string becomes null in the cast and is then ignored by setProperty.
            static_cast<PSSpecifier*>(self)->setProperty(value, objc::cast<NSString>(key));
        });
    objc::addMethod<&PSSpecifier::cellType>(c, "cellType");
    objc::addFunction(
        c, "setCellType:", +[](id self, SEL, long t) { static_cast<PSSpecifier*>(self)->cellType_ = t; });
    objc::addMethod<&PSSpecifier::detailControllerClass>(c, "detailControllerClass");
    objc::addMethod<&PSSpecifier::setDetailControllerClass>(c, "setDetailControllerClass:");
    objc::addFunction(
        c, "target", +[](id self, SEL) -> id { return static_cast<PSSpecifier*>(self)->target_.get(); });
    objc::addFunction(
        c, "setTarget:", +[](id self, SEL, id t) {
            static_cast<PSSpecifier*>(self)->target_ = static_cast<NSObject*>(t);
        });
    objc::addFunction(
        c, "description", +[](id self, SEL) -> NSString* {
            auto* s = static_cast<PSSpecifier*>(self);
            // A link row named "Sounds" reads as its address followed by name="Sounds" cell=1.
            return ns::str(ns::formatString("<PSSpecifier %p: name=\"%@\" cell=%ld>",
                                            {self, static_cast<id>(s->name()), s->cellType()}));
        });
}

MV_OBJC_IMPLEMENT(PSSpecifier, NSObject, &PSSpecifier::registerMessages)
