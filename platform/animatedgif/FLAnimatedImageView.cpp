/*
 * Plays an animated GIF inside an image view by pulling frames instead of pushing them. Setting an
 * animated image gives the player its frames, installs a contents provider on the layer and, for
 * more than one frame, starts a display link. Each refresh only adds its duration to pending_;
 * drawing the layer or reading the playback state then runs catchUp(), which hands that time to
 * the player in one step. The link, the provider and the memory-warning observer reach the view
 * through raw pointers, so each must be undone before the view goes.
 */
#include <FLAnimatedImage/FLAnimatedImageView.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/ui/ImageBudget.h>
#include <plat/ui/Render.h>

#include "AnimatedGIFInternals.h"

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

// A refresh that still arrives after stopDisplayLink() finds a null view here and does nothing.
void target_refresh(id self, SEL, id link) {
    auto* t = static_cast<FLAnimatedImageViewRefreshTarget*>(self);
    if (t->view) AnimatedGIFInternals::refresh(t->view, objc::cast<CADisplayLink>(link));
}

}  // namespace

MV_OBJC_IMPLEMENT(FLAnimatedImageViewRefreshTarget, NSObject,
                  [](Class c) { objc::addFunction(c, "displayDidRefresh:", &target_refresh); })

// ---- FLAnimatedImageView ----------------------------------------------------------------

FLAnimatedImageView::FLAnimatedImageView() = default;

// The observer was registered with a bare this, and the link's target holds another, so both are
// cut before any member is destroyed.
FLAnimatedImageView::~FLAnimatedImageView() {
    if (observing_) CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this);
    stopDisplayLink();
    // The layer may outlive us (someone else may hold it); its provider must not.
    plat::ui::setContentsProvider(layer(), nullptr);
}

// Clears the target's back pointer first, because the link may keep the target alive longer than
// the view. With no link running it does nothing, so callers need not check.
void FLAnimatedImageView::stopDisplayLink() {
    if (auto* t = static_cast<FLAnimatedImageViewRefreshTarget*>(static_cast<objc_object*>(linkTarget_.get())))
        t->view = nullptr;
    if (link_) link_->invalidate();
    link_ = nullptr;
    linkTarget_ = nullptr;
}

void FLAnimatedImageView::setAnimatedImage(FLAnimatedImage* image) {
    objc::assertMainThread();
    // Setting the held image again must not restart it, so playback position and pending time stay
    // as they are.
    if (image == animated_.get()) return;
    stopDisplayLink();
    animated_ = image;
    // Time gathered for the old image must not advance the new one.
    pending_ = 0;
    auto* gif = AnimatedGIFInternals::gifOf(image);
    // An image without a decoder is treated like null: the view ends up holding no animation, and
    // a still image is left alone.
    if (!gif) {
        animated_ = nullptr;
        playback_.reset();
        plat::ui::setContentsProvider(layer(), nullptr);
        return;
    }
    UIImageView::setImage(nullptr);
    if (!observing_) {
        // Every player lets its frames go at once when the system runs short.
        CFNotificationCenterAddObserver(
            CFNotificationCenterGetLocalCenter(), this,
            [](CFNotificationCenterRef, void* observer, CFNotificationName, const void*, CFDictionaryRef) {
                static_cast<FLAnimatedImageView*>(observer)->didReceiveMemoryWarning();
            },
            UIApplicationDidReceiveMemoryWarningNotification, nullptr,
            CFNotificationSuspensionBehaviorDeliverImmediately);
        observing_ = true;
    }
    if (!playback_) playback_ = std::make_unique<Playback>();
    // The player is reused from one image to the next, but the wrapper still shows a frame of the
    // old one.
    playback_->wrappedFrame.reset();
    playback_->wrapped = nullptr;
    playback_->player.setImage(*gif);
    plat::ui::setContentsProvider(layer(), [this] { return currentImage(); });
    // A single frame never advances, so it gets no link and is shown through the provider alone.
    if (image->frameCount() > 1) {
        auto target = objc::make<FLAnimatedImageViewRefreshTarget>();
        target->view = this;
        // Kept beside the link's own reference so that stopDisplayLink() can still reach the
        // target to clear its view.
        linkTarget_ = objc::strong<NSObject>(target.get());
        link_ = CADisplayLink::displayLinkWithTarget(target.get(), "displayDidRefresh:"_sel);
        link_->addToRunLoop();
    }
}

void FLAnimatedImageView::setImage(UIImage* image) {
    objc::assertMainThread();
    // A null image leaves a running animation alone and clears only the still image below.
    if (image && animated_) {
        stopDisplayLink();
        animated_ = nullptr;
        playback_.reset();
        pending_ = 0;
        plat::ui::setContentsProvider(layer(), nullptr);
    }
    UIImageView::setImage(image);
}

bool FLAnimatedImageView::isVisibleForPlayback() const { return window() && superview() && !isHidden() && alpha() > 0; }

void FLAnimatedImageView::displayDidRefresh(CADisplayLink* link) {
    if (!link || !playback_) return;
    if (!isVisibleForPlayback()) {
        // Nobody sees it: it holds its poster only, and composes its frame again
        // when it shows.
        playback_->player.releaseFrames();
        // The wrapper shares ownership of its frame, so the pixels would stay in memory if only
        // the player let go.
        playback_->wrappedFrame.reset();
        playback_->wrapped = nullptr;
        return;
    }
    // Nothing is decoded here. Three refreshes of 1/60 s without a draw leave 0.05 s, which the
    // next catchUp() passes on as one tick.
    pending_ += link->duration();
}

void FLAnimatedImageView::didReceiveMemoryWarning() {
    objc::assertMainThread();
    if (!playback_) return;
    playback_->player.shrink();
    if (!isVisibleForPlayback()) playback_->player.releaseFrames();
}

void FLAnimatedImageView::catchUp() {
    if (!playback_ || !(pending_ > 0)) return;
    double elapsed = pending_;
    // Taken out before the tick, so that the same time is never played twice.
    pending_ = 0;
    playback_->player.tick(elapsed, true);
    // A finished animation needs no more refreshes.
    if (!playback_->player.isAnimating()) stopDisplayLink();
}

// The returned pointer is borrowed from playback_: it lasts until another frame is wrapped or the
// wrapper is dropped.
CGImage* FLAnimatedImageView::currentImage() {
    catchUp();
    if (!playback_) return nullptr;
    auto frame = playback_->player.currentFrame();
    if (!frame) return nullptr;
    // Compared by address. wrappedFrame keeps the old frame alive, so a new frame cannot turn up
    // at the same address and be mistaken for it.
    if (frame != playback_->wrappedFrame) {
        playback_->wrapped = plat::ui::imageWithBitmap(plat::render::Bitmap::wrap(
            frame, frame->data(), frame->width, frame->height, static_cast<int>(frame->strideBytes())));
        playback_->wrappedFrame = frame;
    }
    return playback_->wrapped.get();
}

// Gives 0 both for the first frame and for a view without an animation.
unsigned long FLAnimatedImageView::currentFrameIndex() {
    catchUp();
    return playback_ ? playback_->player.currentFrameIndex() : 0;
}

bool FLAnimatedImageView::isAnimating() {
    catchUp();
    return playback_ && playback_->player.isAnimating();
}

size_t plat::animatedgif::bytesCachedBy(const FLAnimatedImageView* view) {
    return AnimatedGIFInternals::bytesCachedBy(view);
}

static id view_animatedImage(id self, SEL) { return static_cast<FLAnimatedImageView*>(self)->animatedImage(); }
static void view_setAnimatedImage(id self, SEL, id image) {
    static_cast<FLAnimatedImageView*>(self)->setAnimatedImage(objc::cast<FLAnimatedImage>(image));
}
static void view_setImage(id self, SEL, id image) {
    static_cast<FLAnimatedImageView*>(self)->setImage(objc::cast<UIImage>(image));
}
static unsigned long view_currentFrameIndex(id self, SEL) {
    return static_cast<FLAnimatedImageView*>(self)->currentFrameIndex();
}
static bool view_isAnimating(id self, SEL) { return static_cast<FLAnimatedImageView*>(self)->isAnimating(); }

MV_OBJC_IMPLEMENT(FLAnimatedImageView, UIImageView, [](Class c) {
    objc::addFunction(c, "animatedImage", &view_animatedImage);
    objc::addFunction(c, "setAnimatedImage:", &view_setAnimatedImage);
    // Registered for this class too, so that a setImage: message also ends the animation.
    objc::addFunction(c, "setImage:", &view_setImage);
    objc::addFunction(c, "currentFrameIndex", &view_currentFrameIndex);
    objc::addFunction(c, "isAnimating", &view_isAnimating);
})

namespace {
struct RegisterAnimatedImageView {
    RegisterAnimatedImageView() {
        (void)FLAnimatedImageView::class_();
        (void)FLAnimatedImageViewRefreshTarget::class_();
    }
} registerAnimatedImageView;
}  // namespace
