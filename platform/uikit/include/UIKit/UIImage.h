// A picture with its bitmap. `scale` is pixels per point.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGImage.h>
#include <Foundation/Foundation.h>

class UIImage;
using UIImageRef = objc::strong<UIImage>;

class UIImage : public NSObject {
    MV_OBJC_CLASS(UIImage)
public:
    UIImage() = default;
    // A PNG on the device; nothing when it is missing or not an image. A name
    // ending "@2x.png" or "@3x.png" holds that many pixels per point.
    static UIImageRef imageWithContentsOfFile(const NSString* path);
    // +imageWithCGImage:scale:orientation:, upright. Nothing from nothing.
    static UIImageRef imageWithCGImage(CGImage* image, double scale);
    ::CGImage* CGImage() const { return cg_.get(); }
    CGSize size() const;
    double scale() const { return scale_; }

private:
    friend struct UIKitInternals;
    objc::strong<::CGImage> cg_;
    double scale_ = 1;
    // The device path it was loaded from, when it came from a file.
    NSStringRef sourcePath_;
};
