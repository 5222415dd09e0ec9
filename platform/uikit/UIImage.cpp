#include <UIKit/UIImage.h>

#include "UIKitInternals.h"

UIImageRef UIImage::imageWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    // Read through Foundation, so the image cannot come from outside the device.
    NSDataRef data = NSData::dataWithContentsOfFile(path);
    if (!data) return nullptr;
    auto bitmap = plat::render::Bitmap::decodePNG(std::span<const uint8_t>(data->bytes(), data->length()));
    if (!bitmap) return nullptr;
    double scale = path->hasSuffix("@3x.png") ? 3 : path->hasSuffix("@2x.png") ? 2 : 1;
    auto image = imageWithCGImage(UIKitInternals::imageWithBitmap(std::move(bitmap)), scale);
    if (image) UIKitInternals::setSourcePath(image, NSString::string(path->str()));
    return image;
}

UIImageRef UIImage::imageWithCGImage(::CGImage* cgImage, double scale) {
    if (!cgImage) return nullptr;
    auto img = objc::make<UIImage>();
    img->cg_ = cgImage;
    img->scale_ = scale > 0 ? scale : 1;
    return img;
}

CGSize UIImage::size() const { return cg_ ? CGSizeMake(cg_->width() / scale_, cg_->height() / scale_) : CGSize{}; }

static id image_CGImage(id self, SEL) { return static_cast<UIImage*>(self)->CGImage(); }
static id image_withContentsOfFile(id, SEL, id path) {
    return objc::autoreleased(UIImage::imageWithContentsOfFile(objc::cast<NSString>(path)));
}

MV_OBJC_IMPLEMENT(UIImage, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "imageWithContentsOfFile:", &image_withContentsOfFile);
    objc::addFunction(c, "CGImage", &image_CGImage);
    objc::addMethod<&UIImage::size>(c, "size");
})

namespace {
struct RegisterImage {
    RegisterImage() { (void)UIImage::class_(); }
} registerImage;
}  // namespace
