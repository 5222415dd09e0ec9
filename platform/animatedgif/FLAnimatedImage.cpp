#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/foundation/Simulator.h>

#include "AnimatedGIFInternals.h"

FLAnimatedImage::FLAnimatedImage() = default;
FLAnimatedImage::~FLAnimatedImage() = default;

FLAnimatedImageRef FLAnimatedImage::animatedImageWithGIFData(const NSData* data) {
    if (!data || data->length() == 0) return nullptr;
    // Why a file does not load matters to no caller: it is simply no image.
    auto gif = plat::gif::AnimatedGif::create(data->vec());
    if (!gif) return nullptr;
    auto image = objc::make<FLAnimatedImage>();
    image->decoder_ = std::make_shared<const Decoder>(Decoder{std::move(gif).value()});
    image->sourcePath_ = plat::foundation::sourcePathOf(data);
    return image;
}

unsigned long FLAnimatedImage::frameCount() const { return decoder_ ? decoder_->gif->frameCount() : 0; }
unsigned long FLAnimatedImage::loopCount() const {
    return decoder_ ? static_cast<unsigned long>(decoder_->gif->loopCount()) : 0;
}
CGSize FLAnimatedImage::size() const {
    return decoder_ ? CGSizeMake(decoder_->gif->width(), decoder_->gif->height()) : CGSize{};
}

NSString* plat::animatedgif::sourcePathOf(const FLAnimatedImage* image) {
    return AnimatedGIFInternals::sourcePathOf(image);
}

std::shared_ptr<const plat::gif::AnimatedGif> plat::animatedgif::coreImageOf(const FLAnimatedImage* image) {
    auto* gif = AnimatedGIFInternals::gifOf(image);
    return gif ? *gif : nullptr;
}

static id image_withGIFData(id, SEL, id data) {
    return objc::autoreleased(FLAnimatedImage::animatedImageWithGIFData(objc::cast<NSData>(data)));
}

MV_OBJC_IMPLEMENT(FLAnimatedImage, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "animatedImageWithGIFData:", &image_withGIFData);
    objc::addMethod<&FLAnimatedImage::frameCount>(c, "frameCount");
    objc::addMethod<&FLAnimatedImage::loopCount>(c, "loopCount");
    objc::addMethod<&FLAnimatedImage::size>(c, "size");
})

namespace {
struct RegisterAnimatedImage {
    RegisterAnimatedImage() { (void)FLAnimatedImage::class_(); }
} registerAnimatedImage;
}  // namespace
