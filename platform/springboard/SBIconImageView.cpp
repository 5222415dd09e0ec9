/*
 * Shows an icon's picture as the contents of a view's layer and draws it again when the icon or
 * the traits change. The icon arrives by message, is stored through SpringBoardInternals and leads
 * to updateImage(), which asks drawIconImage() for a picture in the current appearance. The clock
 * and folder views add no behaviour here, as the picture is chosen by the icon and not by the
 * view's class.
 */
#include <SpringBoard/SBIconImageView.h>

#include "IconPictures.h"

// The picture is drawn at the standard icon size whatever the frame: frame
// changes scale it, as the layer's contents are stretched to its bounds.
static constexpr double kIconPoints = 60;

void SBIconImageView::updateImage() {
    // Clears both the field and the layer, so that a view whose icon is taken away does not go on
    // showing the old one.
    if (!icon_) {
        contents_ = nullptr;
        objc::send<void>(static_cast<id>(layer()), "setContents:"_sel, static_cast<id>(nullptr));
        return;
    }
    // Asked for by message, so a replaced traitCollection is respected; without traits the picture
    // is the light one.
    UITraitCollection* traits = objc::send<UITraitCollection*>(static_cast<id>(this), "traitCollection"_sel);
    UIUserInterfaceStyle style = traits ? traits->userInterfaceStyle() : UIUserInterfaceStyleLight;
    contents_ = sb::detail::drawIconImage(icon_.get(), kIconPoints, UIScreen::mainScreen()->scale(), style);
    objc::send<void>(static_cast<id>(layer()), "setContents:"_sel,
                     static_cast<id>(contents_ ? contents_->CGImage() : nullptr));
}

struct SpringBoardInternals {
    static void setIcon(SBIconImageView* view, id icon, NSString* location) {
        // The icon is stored before the redraw, which reads it from the field.
        view->icon_ = objc::strong<NSObject>(static_cast<NSObject*>(icon));
        view->location_ = location;
        view->updateImage();
    }
    static void update(SBIconImageView* view) { view->updateImage(); }
};

// The animated flag is ignored and the picture changes at once.
static void imageView_setIcon(id self, SEL, id icon, id location, bool) {
    SpringBoardInternals::setIcon(static_cast<SBIconImageView*>(self), icon, objc::cast<NSString>(location));
}
static id imageView_icon(id self, SEL) { return static_cast<SBIconImageView*>(self)->icon(); }
static id imageView_location(id self, SEL) { return static_cast<SBIconImageView*>(self)->location(); }
static id imageView_contentsImage(id self, SEL) { return static_cast<SBIconImageView*>(self)->contentsImage(); }
// The previous traits are not needed, because updateImage() reads the current ones.
static void imageView_traitChange(id self, SEL, id) {
    SpringBoardInternals::update(static_cast<SBIconImageView*>(self));
}
static void imageView_setFrame(id self, SEL, CGRect frame) {
    // The qualified call runs UIView's own code directly, whatever a subclass overrides.
    static_cast<SBIconImageView*>(self)->UIView::setFrame(frame);
}

MV_OBJC_IMPLEMENT(SBIconImageView, UIView, [](Class c) {
    objc::addFunction(c, "setIcon:location:animated:", &imageView_setIcon);
    objc::addFunction(c, "icon", &imageView_icon);
    objc::addFunction(c, "location", &imageView_location);
    objc::addFunction(c, "contentsImage", &imageView_contentsImage);
    // Having its own entry lets setFrame: be replaced for icon views without affecting other
    // views.
    objc::addFunction(c, "setFrame:", &imageView_setFrame);
    objc::addFunction(c, "traitCollectionDidChange:", &imageView_traitChange);
})

MV_OBJC_IMPLEMENT(SBClockApplicationIconImageView, SBIconImageView, [](Class) {})
MV_OBJC_IMPLEMENT(SBFolderIconImageView, SBIconImageView, [](Class) {})

namespace {
struct RegisterIconImageViews {
    RegisterIconImageViews() {
        (void)SBIconImageView::class_();
        (void)SBClockApplicationIconImageView::class_();
        (void)SBFolderIconImageView::class_();
    }
} registerIconImageViews;
}  // namespace
