#include <UIKit/UIImage.h>
#include <plat/WeakCache.h>
#include <plat/device/FileSystem.h>
#include <plat/ui/ImageBudget.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "UIKitInternals.h"

namespace {

using plat::render::Bitmap;

// Decoded stills by the identity of their file, so that a file many icons show
// is decoded and charged once. Entries die with the last image of them.
struct StillCache {
    std::mutex m;
    plat::WeakCache<plat::FileIdentity, const Bitmap, plat::FileIdentityHash> byFile;
};
StillCache& stills() {
    static auto* cache = new StillCache;
    return *cache;
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool hasHeader(const std::vector<uint8_t>& png) {
    return png.size() >= 24 && std::memcmp(png.data() + 12, "IHDR", 4) == 0;
}

// The bytes the decoded picture takes, from the header; 0 when there is no PNG header.
size_t decodedBytes(const std::vector<uint8_t>& png) {
    if (!hasHeader(png)) return 0;
    return size_t(be32(png.data() + 16)) * size_t(be32(png.data() + 20)) * 4;
}

bool readAll(int fd, size_t size, std::vector<uint8_t>& out) {
    out.resize(size + 1);
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += size_t(n);
        if (got == out.size()) return false;  // grew while read: not the file we measured
    }
    out.resize(got);
    return true;
}

// The still in the file at `path`, decoded and charged to the image budget; the
// charge goes with the last holder of the pixels. Nothing for a file that is
// missing, no regular file, no PNG, or whose pixels the budget cannot hold.
std::shared_ptr<const Bitmap> loadStill(const NSString* path) {
    // Opened through the device, so the image cannot come from outside it, and
    // without blocking, so a FIFO in its place cannot stall the caller.
    int fd = plat::device::open(path->str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    auto id = plat::identityOf(fd);
    if (!id || size_t(id->size) > plat::device::kMaxFileBytes) {
        ::close(fd);
        return nullptr;
    }
    auto& cache = stills();
    {
        std::lock_guard g(cache.m);
        if (auto held = cache.byFile.find(*id)) {
            ::close(fd);
            return held;
        }
    }
    std::vector<uint8_t> bytes;
    const bool read = readAll(fd, size_t(id->size), bytes);
    ::close(fd);
    if (!read) return nullptr;

    auto& budget = plat::ui::imageBudget();
    const size_t need = decodedBytes(bytes);
    if (need == 0) return nullptr;
    plat::ui::ImageLoad load{path->str(),
                             "UIImage",
                             false,
                             need,
                             std::nullopt,
                             static_cast<int>(std::min<uint32_t>(be32(bytes.data() + 16), INT32_MAX)),
                             static_cast<int>(std::min<uint32_t>(be32(bytes.data() + 20), INT32_MAX))};
    if (need > budget.largestImage()) {
        load.refusal = plat::BudgetRefusal{plat::BudgetRefusal::Reason::OneImage, need, budget.largestImage()};
        plat::ui::reportImageLoad(load);
        return nullptr;
    }
    const size_t left = budget.capacity() - std::min(budget.capacity(), budget.used());
    auto charge = plat::BudgetCharge::take(&budget, need, 0);
    if (!charge) {
        load.refusal = plat::BudgetRefusal{plat::BudgetRefusal::Reason::NoRoom, need, left};
        plat::ui::reportImageLoad(load);
        return nullptr;
    }
    std::shared_ptr<const Bitmap> decoded = Bitmap::decodePNG(bytes);
    if (!decoded) return nullptr;
    struct Held {
        std::shared_ptr<const Bitmap> pixels;
        plat::BudgetCharge charge;
    };
    const auto* px = reinterpret_cast<const uint32_t*>(decoded->data());
    const int w = decoded->width(), h = decoded->height(), stride = decoded->stride();
    auto owner = std::make_shared<Held>(Held{std::move(decoded), std::move(charge).release()});
    std::shared_ptr<const Bitmap> bitmap = Bitmap::wrap(std::move(owner), px, w, h, stride);
    {
        std::lock_guard g(cache.m);
        cache.byFile.insert(*id, bitmap);
    }
    load.loaded = true;
    plat::ui::reportImageLoad(load);
    return bitmap;
}

}  // namespace

uint64_t plat::ui::stillCacheSweptEntries() {
    std::lock_guard g(stills().m);
    return stills().byFile.sweptEntries();
}

UIImageRef UIImage::imageWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    auto bitmap = loadStill(path);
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
