#pragma once

#include <CoreGraphics/CGColor.h>
#include <Foundation/Foundation.h>

class UIColor;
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

private:
    objc::strong<::CGColor> cg_;
};
