#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/foundation/Simulator.h>

#include <plat/WeakCache.h>
#include <plat/device/FileSystem.h>
#include <plat/ui/ImageBudget.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "AnimatedGIFInternals.h"

namespace {

using plat::gif::AnimatedGif;

// Images by the identity of the file their data came from, so that a file several
// icons show (or one icon again after an appearance change) is scanned, decoded
// and charged once. Data read for a GIF (mapped or read whole) carries the
// identity of the very file it came from. Other data is known only by its source
// path, whose identity is taken after the caller read the file: a file replaced
// in between must not pass for it, so the bytes are compared as well.
struct GifCache {
    std::mutex m;
    plat::WeakCache<plat::FileIdentity, const AnimatedGif, plat::FileIdentityHash> byFile;
};
GifCache& gifs() {
    static auto* cache = new GifCache;
    return *cache;
}

bool sameBytes(const plat::SharedBytes& a, const plat::SharedBytes& b) {
    return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

std::shared_ptr<const AnimatedGif> decode(const NSData* data) {
    auto bytes = plat::foundation::sharedBytesOf(data);
    std::optional<plat::FileIdentity> id = bytes->fileIdentity();
    const bool exact = id.has_value();
    if (!id)
        if (NSString* source = plat::foundation::sourcePathOf(data)) id = plat::device::identityOfPath(source->str());
    if (id && size_t(id->size) != bytes->size()) id.reset();
    auto& cache = gifs();
    if (id) {
        std::lock_guard g(cache.m);
        if (auto held = cache.byFile.find(*id); held && (exact || sameBytes(held->bytes(), *bytes))) return held;
    }
    plat::gif::Limits limits;
    limits.budget = &plat::ui::imageBudget();
    plat::BudgetRefusal refusal;
    limits.refusal = &refusal;
    NSString* source = plat::foundation::sourcePathOf(data);
    const uint8_t* head = bytes->data();
    const size_t size = bytes->size();
    plat::ui::ImageLoad load{source ? source->str() : std::string(),
                             "FLAnimatedImage",
                             false,
                             size,
                             std::nullopt,
                             size >= 10 ? head[6] | head[7] << 8 : 0,
                             size >= 10 ? head[8] | head[9] << 8 : 0};
    // Past what one image may take, copied bytes are not even looked at.
    if (!bytes->mapped() && size > limits.budget->largestImage()) {
        load.refusal = plat::BudgetRefusal{plat::BudgetRefusal::Reason::OneImage, size, limits.budget->largestImage()};
        plat::ui::reportImageLoad(load);
        return nullptr;
    }
    // Why a file does not load matters to no caller: it is simply no image. What
    // memory refused is told to the platform's log and its observer.
    const size_t before = limits.budget->used();
    auto gif = AnimatedGif::create(std::move(bytes), limits);
    if (!gif) {
        if (refusal.bytes > 0) {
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
        cache.byFile.insert(*id, *gif);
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

uint64_t plat::animatedgif::imageCacheSweptEntries() {
    std::lock_guard g(gifs().m);
    return gifs().byFile.sweptEntries();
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
