// The component's own view of its objects' private state, and what the
// simulator interface (plat/animatedgif/Simulator.h) answers from it.
#pragma once

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Player.h>

struct FLAnimatedImage::Decoder {
    std::shared_ptr<const plat::gif::AnimatedGif> gif;
};

struct FLAnimatedImageView::Playback {
    plat::gif::Player player;
    // The frame last handed to the layer, wrapped as an image without a copy.
    std::shared_ptr<const void> wrappedFrame;
    objc::strong<CGImage> wrapped;
};

struct AnimatedGIFInternals {
    static const std::shared_ptr<const plat::gif::AnimatedGif>* gifOf(const FLAnimatedImage* image) {
        return image && image->decoder_ ? &image->decoder_->gif : nullptr;
    }
    static NSString* sourcePathOf(const FLAnimatedImage* image) { return image ? image->sourcePath_.get() : nullptr; }
    static size_t bytesCachedBy(const FLAnimatedImageView* view) {
        return view && view->playback_ ? view->playback_->player.bytesCached() : 0;
    }
    static void refresh(FLAnimatedImageView* view, CADisplayLink* link) { view->displayDidRefresh(link); }
};
