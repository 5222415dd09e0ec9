// A stand-in icon image view for the calendar overlay: a UIView subclass that
// answers what the hook table adds to SBIconImageView (the three label and
// animated-view properties as associated objects, and the overlay's methods),
// and an icon that answers nodeIdentifier. Independent of the home screen's classes.
#pragma once

#include <morvane/engine/CalendarOverlay.h>
#include <mvtest/TempDevice.h>

#include <UIKit/UIKit.h>

#include <map>
#include <string>

namespace calendar_test {

inline char kDateLabelKey, kDayLabelKey, kAnimatedKey, kNodeKey;

template <const char* Key>
id getAssociated(id self, SEL) {
    return objc_getAssociatedObject(self, Key);
}
template <const char* Key>
void setAssociated(id self, SEL, id value) {
    objc_setAssociatedObject(self, Key, value, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

inline Class iconViewClass() {
    static Class cls = [] {
        Class c = objc_allocateClassPair(UIView::class_(), "CalendarTestIconImageView", 0);
        objc::addFunction(c, "dateLabel", &getAssociated<&kDateLabelKey>);
        objc::addFunction(c, "setDateLabel:", &setAssociated<&kDateLabelKey>);
        objc::addFunction(c, "dayLabel", &getAssociated<&kDayLabelKey>);
        objc::addFunction(c, "setDayLabel:", &setAssociated<&kDayLabelKey>);
        objc::addFunction(c, "briskenAnimatedIconView", &getAssociated<&kAnimatedKey>);
        objc::addFunction(c, "setBriskenAnimatedIconView:", &setAssociated<&kAnimatedKey>);
        objc::addFunction(c, "colorWithHex:", &morvane::engine::colorWithHex);
        objc::addFunction(c, "setCalendarIcon:withTheme:", &morvane::engine::setCalendarIconWithTheme);
        objc::addFunction(c, "setCalendarFrameWithTheme:", &morvane::engine::setCalendarFrameWithTheme);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

inline Class iconClass() {
    static Class cls = [] {
        Class c = objc_allocateClassPair(NSObject::class_(), "CalendarTestIcon", 0);
        objc::addFunction(c, "nodeIdentifier", &getAssociated<&kNodeKey>);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

inline objc::strong<NSObject> makeIcon(const std::string& bundleId) {
    auto icon = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(iconClass())));
    objc_setAssociatedObject(icon.get(), &kNodeKey, ns::str(bundleId), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    return icon;
}

// An icon view of the given size holding its animated icon view, as the icon
// update leaves it before the overlay runs.
inline objc::strong<UIView> makeIconView(double width, double height) {
    auto view = objc::strong<UIView>::adopt(static_cast<UIView*>(objc::allocInit(iconViewClass())));
    objc::send<void>(view.get(), "setFrame:"_sel, CGRectMake(0, 0, width, height));
    auto animated = objc::make<UIView>();
    animated->setFrame(CGRectMake(0, 0, width, height));
    objc::send<void>(view.get(), "setBriskenAnimatedIconView:"_sel, static_cast<id>(animated.get()));
    view->addSubview(animated.get());
    return view;
}

inline UIView* animatedView(UIView* view) {
    return static_cast<UIView*>(objc::send<id>(view, "briskenAnimatedIconView"_sel));
}
inline CATextLayer* dateLabel(UIView* view) { return objc::cast<CATextLayer>(objc::send<id>(view, "dateLabel"_sel)); }
inline CATextLayer* dayLabel(UIView* view) { return objc::cast<CATextLayer>(objc::send<id>(view, "dayLabel"_sel)); }

inline void layOut(UIView* view, const std::string& bundleId = "com.apple.mobilecal",
                   id theme = ns::str("Test.theme")) {
    auto icon = makeIcon(bundleId);
    objc::send<void>(view, "setCalendarIcon:withTheme:"_sel, static_cast<id>(icon.get()), theme);
}

// An XML property list of string values (and raw XML values given as "<...>").
inline std::string plistOf(const std::map<std::string, std::string>& entries) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (auto& [k, v] : entries) {
        xml += "<key>" + k + "</key>";
        xml += v.starts_with("<") ? v : "<string>" + v + "</string>";
        xml += "\n";
    }
    return xml + "</dict></plist>\n";
}

// One line's size in `font`, as the overlay measures it (-sizeWithAttributes:).
inline CGSize UIMeasureText(const std::string& utf8, const UIFont* font) {
    auto attributes = NSMutableDictionary::dictionary();
    attributes->setObject(static_cast<id>(const_cast<UIFont*>(font)), static_cast<id>(NSFontAttributeName));
    return NSStringSizeWithAttributes(ns::str(utf8), attributes.get());
}

constexpr double kWednesday13March2024 = 1710331200;  // 12:00 UTC
constexpr double kSunday10March2024 = 1710072000;     // 12:00 UTC

struct Color {
    double r, g, b, a;
};
inline Color componentsOf(const UIColor* c) {
    Color out{};
    c->getRed(&out.r, &out.g, &out.b, &out.a);
    return out;
}

}  // namespace calendar_test
