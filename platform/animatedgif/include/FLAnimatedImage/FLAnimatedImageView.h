// Shows either a still image (UIImageView's) or an animated image, never both:
// giving it one replaces the other; giving it nothing clears only that kind.
//
// Playback: a different animated image shows its first decodable frame at once;
// the one it already holds changes nothing. Time passes only on display refreshes
// during which the view is visible (in a window, with a superview, not hidden,
// alpha above 0), by each refresh's duration. A loop count N > 0 plays N times and
// stops on the last frame; 0 loops for ever.
//
// Frames are composed when the layer is drawn or when the state below is read,
// never on a refresh by itself: a view that nobody draws costs no decoding, and a
// hidden or windowless one gains no time and keeps only the image's first frame.
// Frames are held within the process's image budget, shared by every view; a
// memory warning (UIApplicationDidReceiveMemoryWarningNotification) leaves each
// playing view only the frame it shows.
//
// Main thread only, as every view: debug builds stop a call from another thread.
#pragma once

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <UIKit/UIKit.h>

#include <memory>

class FLAnimatedImageView;
using FLAnimatedImageViewRef = objc::strong<FLAnimatedImageView>;

class FLAnimatedImageView : public UIImageView {
    MV_OBJC_CLASS(FLAnimatedImageView)
public:
    FLAnimatedImageView();
    ~FLAnimatedImageView();

    FLAnimatedImage* animatedImage() const { return animated_.get(); }
    void setAnimatedImage(FLAnimatedImage* image);
    void setImage(UIImage* image);  // hides UIImageView's: a still image also ends any animation

    // The frame shown now; reading it brings playback up to date.
    unsigned long currentFrameIndex();
    // More than one frame and loops left; brings playback up to date.
    bool isAnimating();

private:
    friend struct AnimatedGIFInternals;
    struct Playback;  // the GIF core's player and the frame it shows

    bool isVisibleForPlayback() const;
    // One display refresh (sent by the display link through a weak target).
    void displayDidRefresh(CADisplayLink* link);
    void didReceiveMemoryWarning();
    void catchUp();
    void stopDisplayLink();
    CGImage* currentImage();

    FLAnimatedImageRef animated_;
    std::unique_ptr<Playback> playback_;
    objc::strong<CADisplayLink> link_;
    objc::strong<NSObject> linkTarget_;
    double pending_ = 0;  // visible time not yet given to the player
    bool observing_ = false;
};
