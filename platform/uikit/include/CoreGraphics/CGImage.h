// A bitmap image, as layer contents and inside UIImage.
#pragma once

#include <objc/NSObject.h>

#include <cstddef>
#include <memory>

class CGImage : public NSObject {
    MV_OBJC_CLASS(CGImage)
public:
    CGImage() = default;
    // In pixels.
    size_t width() const;
    size_t height() const;

private:
    friend struct UIKitInternals;
    struct Pixels;  // the drawing core's bitmap
    std::shared_ptr<const Pixels> pixels_;
};
using CGImageRef = CGImage*;

inline size_t CGImageGetWidth(const CGImage* image) { return image ? image->width() : 0; }
inline size_t CGImageGetHeight(const CGImage* image) { return image ? image->height() : 0; }
