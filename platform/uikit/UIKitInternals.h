// UIKit's own view of its objects' private state: the renderer's, and what the
// simulator interface (plat/ui/*.h) answers from it.
#pragma once

#include <UIKit/UIKit.h>
#include <plat/render/Bitmap.h>
#include <plat/render/Node.h>

#include <memory>

struct CGImage::Pixels {
    std::shared_ptr<const plat::render::Bitmap> bitmap;
};

struct UIKitInternals {
    // A colour of the system's own whose CGColor follows its appearance.
    static void setCGColor(UIColor* color, ::CGColor* cg) { color->cg_ = cg; }
    static objc::strong<CGImage> imageWithBitmap(std::shared_ptr<const plat::render::Bitmap> bitmap);
    static std::shared_ptr<const plat::render::Bitmap> bitmapOf(const CGImage* image);
    static void setSourcePath(UIImage* image, NSStringRef path) { image->sourcePath_ = std::move(path); }
    static NSString* sourcePathOf(const UIImage* image) { return image->sourcePath_.get(); }
    static std::shared_ptr<plat::render::Node> renderTree(const CALayer* layer);
    static void setContentsProvider(CALayer* layer, std::function<CGImage*()> provider) {
        layer->contentsProvider_ = std::move(provider);
    }
    static bool hasContentsProvider(const CALayer* layer) { return bool(layer->contentsProvider_); }
    static CGImage* drawnContents(const CALayer* layer);
    static void configureScreen(UIScreen* screen, CGSize points, double scale, long fps);
    static void fire(CADisplayLink* link, double now, double duration);
    // Sends traitCollectionDidChange: to `view` and the views below it whose
    // appearance follows it (not those under an override of their own).
    static void sendTraitChange(UIView* view, UITraitCollection* previous);
    static UITraitCollection* windowTraits(const UIWindow* window) { return window->traits_.get(); }
    static bool isLive(const CADisplayLink* link) { return link->scheduled_ && !link->paused_ && link->target_; }
};
