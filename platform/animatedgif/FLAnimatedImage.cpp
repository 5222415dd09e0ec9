#include <FLAnimatedImage/FLAnimatedImage.h>

#include <plat/render/Bitmap.h>

#include "AnimatedGif.h"
#include "Player.h"

// ---- FLAnimatedImage --------------------------------------------------------------

FLAnimatedImage::FLAnimatedImage() = default;
FLAnimatedImage::~FLAnimatedImage() = default;

FLAnimatedImageRef FLAnimatedImage::animatedImageWithGIFData(const NSData* data) {
    if (!data || data->length() == 0) return nullptr;
    // Why a file does not load matters to no caller: it is simply no image.
    auto gif = plat::gif::AnimatedGif::create(data->vec());
    if (!gif) return nullptr;
    auto image = objc::make<FLAnimatedImage>();
    image->gif_ = std::move(gif).value();
    image->sourcePath_ = data->sourcePath_;
    return image;
}

unsigned long FLAnimatedImage::frameCount() const { return gif_ ? gif_->frameCount() : 0; }
unsigned long FLAnimatedImage::loopCount() const { return gif_ ? static_cast<unsigned long>(gif_->loopCount()) : 0; }
CGSize FLAnimatedImage::size() const { return gif_ ? CGSizeMake(gif_->width(), gif_->height()) : CGSize{}; }

static id image_withGIFData(id, SEL, id data) {
    return objc::autoreleased(FLAnimatedImage::animatedImageWithGIFData(objc::cast<NSData>(data)));
}

MV_OBJC_IMPLEMENT(FLAnimatedImage, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "animatedImageWithGIFData:", &image_withGIFData);
    objc::addMethod<&FLAnimatedImage::frameCount>(c, "frameCount");
    objc::addMethod<&FLAnimatedImage::loopCount>(c, "loopCount");
    objc::addMethod<&FLAnimatedImage::size>(c, "size");
})

// ---- the display link's target ------------------------------------------------------

namespace {

// A display link retains its target while scheduled; pointing it at the view would
// keep every playing view alive. The view clears `view` when it goes.
class FLAnimatedImageViewRefreshTarget : public NSObject {
    MV_OBJC_CLASS(FLAnimatedImageViewRefreshTarget)
public:
    FLAnimatedImageViewRefreshTarget() = default;
    FLAnimatedImageView* view = nullptr;
};

void target_refresh(id self, SEL, id link) {
    auto* t = static_cast<FLAnimatedImageViewRefreshTarget*>(self);
    if (t->view) t->view->displayDidRefresh(objc::cast<CADisplayLink>(link));
}

}  // namespace

MV_OBJC_IMPLEMENT(FLAnimatedImageViewRefreshTarget, NSObject,
                  [](Class c) { objc::addFunction(c, "displayDidRefresh:", &target_refresh); })

// ---- FLAnimatedImageView ----------------------------------------------------------------

FLAnimatedImageView::FLAnimatedImageView() = default;

FLAnimatedImageView::~FLAnimatedImageView() {
    stopDisplayLink();
    // The layer may outlive us (someone else may hold it); its provider must not.
    layer_->contentsProvider = nullptr;
}

void FLAnimatedImageView::stopDisplayLink() {
    if (auto* t = static_cast<FLAnimatedImageViewRefreshTarget*>(static_cast<objc_object*>(linkTarget_.get())))
        t->view = nullptr;
    if (link_) link_->invalidate();
    link_ = nullptr;
    linkTarget_ = nullptr;
}

void FLAnimatedImageView::setAnimatedImage(FLAnimatedImage* image) {
    if (image == animated_.get()) return;
    stopDisplayLink();
    animated_ = image;
    pending_ = 0;
    wrappedFrame_.reset();
    wrapped_.reset();
    if (!image || !image->gif()) {
        animated_ = nullptr;
        player_.reset();
        layer_->contentsProvider = nullptr;
        return;
    }
    UIImageView::setImage(nullptr);
    if (!player_) player_ = std::make_unique<plat::gif::Player>();
    player_->setImage(image->gif());
    layer_->contentsProvider = [this] { return currentBitmap(); };
    if (image->frameCount() > 1) {
        auto target = objc::make<FLAnimatedImageViewRefreshTarget>();
        target->view = this;
        linkTarget_ = objc::strong<NSObject>(target.get());
        link_ = CADisplayLink::displayLinkWithTarget(target.get(), "displayDidRefresh:"_sel);
        link_->addToRunLoop();
    }
}

void FLAnimatedImageView::setImage(UIImage* image) {
    if (image && animated_) {
        stopDisplayLink();
        animated_ = nullptr;
        player_.reset();
        pending_ = 0;
        wrappedFrame_.reset();
        wrapped_.reset();
        layer_->contentsProvider = nullptr;
    }
    UIImageView::setImage(image);
}

bool FLAnimatedImageView::isVisibleForPlayback() const { return window() && superview() && !isHidden() && alpha() > 0; }

void FLAnimatedImageView::displayDidRefresh(CADisplayLink* link) {
    if (!link || !player_ || !isVisibleForPlayback()) return;
    pending_ += link->duration();
}

void FLAnimatedImageView::catchUp() {
    if (!player_ || !(pending_ > 0)) return;
    double elapsed = pending_;
    pending_ = 0;
    player_->tick(elapsed, true);
    // A finished animation needs no more refreshes.
    if (!player_->isAnimating()) stopDisplayLink();
}

std::shared_ptr<const plat::render::Bitmap> FLAnimatedImageView::currentBitmap() {
    catchUp();
    if (!player_) return nullptr;
    auto frame = player_->currentFrame();
    if (!frame) return nullptr;
    if (frame != wrappedFrame_) {
        wrapped_ = plat::render::Bitmap::wrap(frame, frame->data(), frame->width, frame->height,
                                              static_cast<int>(frame->strideBytes()));
        wrappedFrame_ = frame;
    }
    return wrapped_;
}

unsigned long FLAnimatedImageView::currentFrameIndex() {
    catchUp();
    return player_ ? player_->currentFrameIndex() : 0;
}

bool FLAnimatedImageView::isAnimating() {
    catchUp();
    return player_ && player_->isAnimating();
}

size_t FLAnimatedImageView::bytesCached() const { return player_ ? player_->bytesCached() : 0; }

static id view_animatedImage(id self, SEL) { return static_cast<FLAnimatedImageView*>(self)->animatedImage(); }
static void view_setAnimatedImage(id self, SEL, id image) {
    static_cast<FLAnimatedImageView*>(self)->setAnimatedImage(objc::cast<FLAnimatedImage>(image));
}
static void view_setImage(id self, SEL, id image) {
    static_cast<FLAnimatedImageView*>(self)->setImage(objc::cast<UIImage>(image));
}

MV_OBJC_IMPLEMENT(FLAnimatedImageView, UIImageView, [](Class c) {
    objc::addFunction(c, "animatedImage", &view_animatedImage);
    objc::addFunction(c, "setAnimatedImage:", &view_setAnimatedImage);
    objc::addFunction(c, "setImage:", &view_setImage);
})

namespace {
struct RegisterAnimatedImage {
    RegisterAnimatedImage() {
        (void)FLAnimatedImage::class_();
        (void)FLAnimatedImageView::class_();
        (void)FLAnimatedImageViewRefreshTarget::class_();
    }
} registerAnimatedImage;
}  // namespace
