/*
 * The screen's size in points, pixel scale and frame rate, read-only outside UIKitInternals.
 */
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>

class UIScreen : public NSObject {
    MV_OBJC_CLASS(UIScreen)
public:
    UIScreen() = default;
    static UIScreen* mainScreen();
    CGRect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    long maximumFramesPerSecond() const { return fps_; }

private:
    friend struct UIKitInternals;
    /* In points: at the default scale of 3 this is 1170 x 2532 pixels. */
    CGRect bounds_ = CGRectMake(0, 0, 390, 844);
    double scale_ = 3;
    long fps_ = 60;
};
