/*
 * Shows an image by giving its CGImage to the view's layer as contents, along with the image's
 * scale; the setImage: message ends in the same C++ method.
 */
#include <UIKit/UIImageView.h>

void UIImageView::setImage(UIImage* image) {
    image_ = image;
    objc::send<void>(static_cast<id>(layer()), "setContents:"_sel, static_cast<id>(image ? image->CGImage() : nullptr));
    // Without an image the contents are cleared but the layer keeps its last scale.
    if (image) layer()->setContentsScale(image->scale());
}

static id imageView_image(id self, SEL) { return static_cast<UIImageView*>(self)->image(); }
static void imageView_setImage(id self, SEL, id i) {
    static_cast<UIImageView*>(self)->setImage(objc::cast<UIImage>(i));
}

MV_OBJC_IMPLEMENT(UIImageView, UIView, [](Class c) {
    objc::addFunction(c, "image", &imageView_image);
    objc::addFunction(c, "setImage:", &imageView_setImage);
})

namespace {
struct RegisterImageView {
    RegisterImageView() { (void)UIImageView::class_(); }
} registerImageView;
}  // namespace
