/*
 * Wraps a shared render bitmap in a CGImage and hands it back, sharing the pixels instead of
 * copying them.
 */
#include <CoreGraphics/CGImage.h>

#include "UIKitInternals.h"

objc::strong<CGImage> UIKitInternals::imageWithBitmap(std::shared_ptr<const plat::render::Bitmap> bitmap) {
    // Refusing a null bitmap here means pixels_ holds a real one whenever it is set, which width()
    // and height() rely on when they dereference it.
    if (!bitmap) return nullptr;
    auto image = objc::make<CGImage>();
    image->pixels_ = std::make_shared<const CGImage::Pixels>(CGImage::Pixels{std::move(bitmap)});
    return image;
}

std::shared_ptr<const plat::render::Bitmap> UIKitInternals::bitmapOf(const CGImage* image) {
    return image && image->pixels_ ? image->pixels_->bitmap : nullptr;
}

size_t CGImage::width() const { return pixels_ ? static_cast<size_t>(pixels_->bitmap->width()) : 0; }
size_t CGImage::height() const { return pixels_ ? static_cast<size_t>(pixels_->bitmap->height()) : 0; }

MV_OBJC_IMPLEMENT(CGImage, NSObject, [](Class) {})

namespace {
struct RegisterImage {
    RegisterImage() { (void)CGImage::class_(); }
} registerImage;
}  // namespace
