// The animated-GIF component: an image object built from GIF data, and (in
// FLAnimatedImageView.h, included below) an image view that shows a still image
// or plays such an object by itself, paced by the display.
//
// Messages (type encodings):
//   FLAnimatedImage      +animatedImageWithGIFData: "@@:@"  -frameCount "Q@:"  -loopCount "Q@:"
//                        -size "{CGSize=dd}@:"
//   FLAnimatedImageView  -setAnimatedImage: "v@:@"  -animatedImage "@@:"  -setImage: "v@:@"
//                        (and everything a UIImageView answers)
#pragma once

#include <UIKit/UIKit.h>

#include <memory>

class FLAnimatedImage;
using FLAnimatedImageRef = objc::strong<FLAnimatedImage>;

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

private:
    friend struct AnimatedGIFInternals;
    struct Decoder;  // the GIF core's image
    std::shared_ptr<const Decoder> decoder_;
    NSStringRef sourcePath_;
};

#include <FLAnimatedImage/FLAnimatedImageView.h>
