#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/foundation/Simulator.h>

#include <plat/ui/ImageBudget.h>

#include <mutex>
#include <unordered_map>

#include "AnimatedGIFInternals.h"

namespace {

using plat::gif::AnimatedGif;

// Images by the identity of the file their data came from, so that a file several
// icons show (or one icon again after an appearance change) is scanned, decoded
// and charged once. The bytes are compared as well: the identity is taken after
// the caller read the file, and a file replaced in between must not pass for it.
struct GifCache {
    std::mutex m;
    std::unordered_map<plat::ui::FileIdentity, std::weak_ptr<const AnimatedGif>, plat::ui::FileIdentityHash> byFile;
};
GifCache& gifs() {
    static auto* cache = new GifCache;
    return *cache;
}

std::shared_ptr<const AnimatedGif> decode(const NSData* data) {
    NSString* source = plat::foundation::sourcePathOf(data);
    auto id = source ? plat::ui::identityOfDevicePath(source->str()) : std::nullopt;
    if (id && size_t(id->size) != data->length()) id.reset();
    auto& cache = gifs();
    if (id) {
        std::lock_guard g(cache.m);
        auto it = cache.byFile.find(*id);
        if (it != cache.byFile.end())
            if (auto held = it->second.lock(); held && held->bytes() == data->vec()) return held;
    }
    plat::gif::Limits limits;
    limits.budget = &plat::ui::imageBudget();
    plat::BudgetRefusal refusal;
    limits.refusal = &refusal;
    const auto& bytes = data->vec();
    plat::ui::ImageLoad load{source ? source->str() : std::string(),
                             "FLAnimatedImage",
                             false,
                             data->length(),
                             std::nullopt,
                             bytes.size() >= 10 ? bytes[6] | bytes[7] << 8 : 0,
                             bytes.size() >= 10 ? bytes[8] | bytes[9] << 8 : 0};
    // Past what one image may take, the bytes are not even copied.
    if (data->length() > limits.budget->largestImage()) {
        load.refusal =
            plat::BudgetRefusal{plat::BudgetRefusal::Reason::OneImage, data->length(), limits.budget->largestImage()};
        plat::ui::reportImageLoad(load);
        return nullptr;
    }
    // Why a file does not load matters to no caller: it is simply no image. What
    // memory refused is told to the platform's log and its observer.
    const size_t before = limits.budget->used();
    auto gif = AnimatedGif::create(bytes, limits);
    if (!gif) {
        if (limits.refusal == &refusal && refusal.bytes > 0) {
            load.refusal = refusal;
            load.bytes = refusal.bytes;
            plat::ui::reportImageLoad(load);
        }
        return nullptr;
    }
    load.loaded = true;
    load.bytes = limits.budget->used() - std::min(before, limits.budget->used());
    plat::ui::reportImageLoad(load);
    if (id) {
        std::lock_guard g(cache.m);
        std::erase_if(cache.byFile, [](const auto& e) { return e.second.expired(); });
        cache.byFile[*id] = *gif;
    }
    return std::move(gif).value();
}

}  // namespace

FLAnimatedImage::FLAnimatedImage() = default;
FLAnimatedImage::~FLAnimatedImage() = default;

FLAnimatedImageRef FLAnimatedImage::animatedImageWithGIFData(const NSData* data) {
    if (!data || data->length() == 0) return nullptr;
    auto gif = decode(data);
    if (!gif) return nullptr;
    auto image = objc::make<FLAnimatedImage>();
    image->decoder_ = std::make_shared<const Decoder>(Decoder{std::move(gif)});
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
