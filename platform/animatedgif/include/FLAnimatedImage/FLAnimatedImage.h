// The animated-GIF component: an image object built from GIF data, and an image
// view that shows a still image or plays such an object by itself, paced by the
// display.
//
// Messages (type encodings):
//   FLAnimatedImage      +animatedImageWithGIFData: "@@:@"  -frameCount "Q@:"  -loopCount "Q@:"
//                        -size "{CGSize=dd}@:"
//   FLAnimatedImageView  -setAnimatedImage: "v@:@"  -animatedImage "@@:"  -setImage: "v@:@"
//                        (and everything a UIImageView answers)
//
// Main thread only, as every view.
#pragma once

#include <UIKit/UIKit.h>

#include <memory>

namespace plat::gif {
class AnimatedGif;
class Player;
}  // namespace plat::gif

class FLAnimatedImage;
class FLAnimatedImageView;
using FLAnimatedImageRef = objc::strong<FLAnimatedImage>;
using FLAnimatedImageViewRef = objc::strong<FLAnimatedImageView>;

// An immutable GIF: its frames are decoded on demand by the views that play it.
class FLAnimatedImage : public NSObject {
    MV_OBJC_CLASS(FLAnimatedImage)
public:
    FLAnimatedImage();
    ~FLAnimatedImage();

    // Nothing for missing, empty or non-GIF data, a GIF without a decodable frame,
    // and a GIF past the decoder's limits (a decompression bomb).
    static FLAnimatedImageRef animatedImageWithGIFData(const NSData* data);

    unsigned long frameCount() const;
    unsigned long loopCount() const;  // 0 plays for ever, as does a GIF without a loop block
    CGSize size() const;              // the logical screen, in points
    // The device path of the file the data was read from; nothing when not known.
    NSString* sourcePath() const { return sourcePath_.get(); }

    const std::shared_ptr<const plat::gif::AnimatedGif>& gif() const { return gif_; }

    std::shared_ptr<const plat::gif::AnimatedGif> gif_;
    NSStringRef sourcePath_;
};

// Shows either a still image (UIImageView's) or an animated image, never both:
// giving it one replaces the other; giving it nothing clears only that kind.
//
// Playback: a different animated image shows its first decodable frame at once;
// the one it already holds changes nothing. Time passes only on display refreshes
// during which the view is visible (in a window, with a superview, not hidden,
// alpha above 0), by each refresh's duration. A loop count N > 0 plays N times and
// stops on the last frame; 0 loops for ever.
//
// Frames are composed when the layer is drawn (through its contents provider) or
// when the state below is read, never on a refresh by itself: a view that nobody
// draws costs no decoding, and a hidden or windowless one gains no time.
class FLAnimatedImageView : public UIImageView {
    MV_OBJC_CLASS(FLAnimatedImageView)
public:
    FLAnimatedImageView();
    ~FLAnimatedImageView();

    FLAnimatedImage* animatedImage() const { return animated_.get(); }
    void setAnimatedImage(FLAnimatedImage* image);
    void setImage(UIImage* image);  // hides UIImageView's: a still image also ends any animation

    // Whether time passes for this view on the next refresh.
    bool isVisibleForPlayback() const;

    // State for reports. Reading the frame index brings playback up to date.
    bool showsStillImage() const { return image() != nullptr; }
    bool showsAnimatedImage() const { return animated_ != nullptr; }
    unsigned long frameCount() const { return animated_ ? animated_->frameCount() : 0; }
    unsigned long currentFrameIndex();
    unsigned long loopCount() const { return animated_ ? animated_->loopCount() : 0; }
    NSString* sourcePath() const { return animated_ ? animated_->sourcePath() : nullptr; }
    size_t bytesCached() const;
    // More than one frame and loops left; brings playback up to date.
    bool isAnimating();

    // One display refresh (sent by the display link through a weak target).
    void displayDidRefresh(CADisplayLink* link);

private:
    void catchUp();
    void stopDisplayLink();
    std::shared_ptr<const plat::render::Bitmap> currentBitmap();

    FLAnimatedImageRef animated_;
    std::unique_ptr<plat::gif::Player> player_;
    objc::strong<CADisplayLink> link_;
    objc::strong<NSObject> linkTarget_;
    double pending_ = 0;  // visible time not yet given to the player
    std::shared_ptr<const void> wrappedFrame_;
    std::shared_ptr<const plat::render::Bitmap> wrapped_;
};
