// The simulator's interface to UIKit's drawing (plat/ui/Render.h).
#include <plat/ui/Render.h>

#include "UIKitInternals.h"

namespace plat::ui {

// Asks for no layout itself, unlike renderScreen, which prepares the window first. A null root
// gives a null bitmap.
std::shared_ptr<Bitmap> renderView(UIView* root, double scale) {
    if (!root) return nullptr;
    return plat::render::render(*UIKitInternals::renderTree(root->layer()), scale);
}

// A null root returns an empty vector and leaves width and height unwritten, so check for
// emptiness before reading them.
std::vector<uint32_t> renderViewWords(UIView* root, double scale, int* width, int* height) {
    if (!root) return {};
    return plat::render::renderWords(*UIKitInternals::renderTree(root->layer()), scale, width, height);
}

// False stands for either failure: nothing was drawn, or the file could not be written.
bool writePNG(UIView* root, double scale, const std::string& hostPath) {
    auto bitmap = renderView(root, scale);
    return bitmap && bitmap->savePNG(hostPath);
}

std::shared_ptr<plat::render::Node> renderTree(const CALayer* layer) {
    return layer ? UIKitInternals::renderTree(layer) : nullptr;
}

objc::strong<CGImage> imageWithBitmap(std::shared_ptr<const Bitmap> bitmap) {
    return UIKitInternals::imageWithBitmap(std::move(bitmap));
}

std::shared_ptr<const Bitmap> bitmapOf(const CGImage* image) { return UIKitInternals::bitmapOf(image); }

// Goes through the image's CGImage to the overload above; the null test must come first because
// CGImage() is called on the image.
std::shared_ptr<const Bitmap> bitmapOf(const UIImage* image) { return image ? bitmapOf(image->CGImage()) : nullptr; }

NSString* sourcePathOf(const UIImage* image) { return image ? UIKitInternals::sourcePathOf(image) : nullptr; }

// With a null layer the provider is simply dropped, and the caller gets no sign of it.
void setContentsProvider(CALayer* layer, std::function<CGImage*()> provider) {
    if (layer) UIKitInternals::setContentsProvider(layer, std::move(provider));
}

bool hasContentsProvider(const CALayer* layer) { return layer && UIKitInternals::hasContentsProvider(layer); }

CGImage* drawnContents(const CALayer* layer) { return layer ? UIKitInternals::drawnContents(layer) : nullptr; }

}  // namespace plat::ui
