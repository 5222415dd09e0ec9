#pragma once

#include <CoreGraphics/CGColor.h>
#include <Foundation/Foundation.h>

class UIColor;
class UITraitCollection;
using UIColorRef = objc::strong<UIColor>;

class UIColor : public NSObject {
    MV_OBJC_CLASS(UIColor)
public:
    UIColor() = default;
    static UIColorRef colorWithRed(double r, double g, double b, double a);
    static UIColorRef colorWithWhite(double w, double a) { return colorWithRed(w, w, w, a); }
    static UIColor* clearColor();
    static UIColor* redColor();       // 1, 0, 0
    static UIColor* darkGrayColor();  // 1/3 grey
    static UIColor* whiteColor();
    static UIColor* blackColor();
    ::CGColor* CGColor() const { return cg_.get(); }
    bool getRed(double* r, double* g, double* b, double* a) const;

    // Colours that follow the appearance (UIColorSystem.cpp), also as the class messages
    // +labelColor, +secondaryLabelColor, ... of the same names.
    static UIColor* labelColor();
    static UIColor* secondaryLabelColor();
    static UIColor* tertiaryLabelColor();
    static UIColor* separatorColor();
    static UIColor* systemBackgroundColor();
    static UIColor* systemGroupedBackgroundColor();
    static UIColor* secondarySystemGroupedBackgroundColor();
    static UIColor* secondarySystemFillColor();
    static UIColor* systemBlueColor();
    static UIColor* systemGreenColor();
    static UIColor* systemRedColor();
    static UIColor* systemGrayColor();
    static UIColor* systemGray4Color();
    // -resolvedColorWithTraitCollection: "@@:@": the colour for the traits' appearance;
    // a colour that does not follow the appearance answers itself.
    UIColor* resolvedColorWithTraitCollection(const UITraitCollection* traits) const;

private:
    friend struct UIKitInternals;
    objc::strong<::CGColor> cg_;
};
