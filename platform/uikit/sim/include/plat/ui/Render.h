// What the simulator's hosts and tests reach of UIKit's drawing: pictures of
// view trees, bitmaps behind images, layers whose picture changes by itself.
// Every bitmap is the drawing core's (plat/render/Bitmap.h).
#pragma once

#include <UIKit/UIKit.h>
#include <plat/render/Bitmap.h>
#include <plat/render/Node.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::ui {

using plat::render::Bitmap;

// The view tree drawn at `scale` pixels per point; nothing when it cannot be.
std::shared_ptr<Bitmap> renderView(UIView* root, double scale);
// The same as words of the caller's own (plat::render::renderWords); empty when
// it cannot be drawn.
std::vector<uint32_t> renderViewWords(UIView* root, double scale, int* width, int* height);
// The same into a PNG on the host; false when it cannot be written.
bool writePNG(UIView* root, double scale, const std::string& hostPath);
// The render tree of `layer` and everything below it, as it would be drawn now.
std::shared_ptr<plat::render::Node> renderTree(const CALayer* layer);

// An image of a bitmap (nothing from nothing), and the bitmap of an image.
objc::strong<CGImage> imageWithBitmap(std::shared_ptr<const Bitmap> bitmap);
std::shared_ptr<const Bitmap> bitmapOf(const CGImage* image);
std::shared_ptr<const Bitmap> bitmapOf(const UIImage* image);
// The device path the image was read from; nothing when it came from no file.
NSString* sourcePathOf(const UIImage* image);

// For layers whose picture changes by itself (an animation): `provider` is asked
// for the contents at each draw, and wins over the layer's contents. Nothing
// removes it. The provider must not outlive what it reads.
void setContentsProvider(CALayer* layer, std::function<CGImage*()> provider);
bool hasContentsProvider(const CALayer* layer);
// What the layer would draw as contents now: the provider's image, else its contents.
CGImage* drawnContents(const CALayer* layer);

}  // namespace plat::ui
