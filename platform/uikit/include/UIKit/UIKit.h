#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIDevice.h>

#include <memory>
#include <vector>

class UIColor;
class UIImage;
class UIFont;
class UIView;
class UIWindow;
class UITraitCollection;
using UIColorRef = objc::strong<UIColor>;
using UIImageRef = objc::strong<UIImage>;
using UIViewRef = objc::strong<UIView>;

class UIColor : public NSObject {
    MV_OBJC_CLASS(UIColor)
public:
    UIColor() = default;
    static UIColorRef colorWithRed(double r, double g, double b, double a);
    static UIColorRef colorWithWhite(double w, double a) { return colorWithRed(w, w, w, a); }
    static UIColor* clearColor();
    static UIColor* redColor();       // 1, 0, 0
    static UIColor* darkGrayColor();  // 1/3 grey
    static UIColor* whiteColor();
    static UIColor* blackColor();
    ::CGColor* CGColor() const { return cg_.get(); }
    bool getRed(double* r, double* g, double* b, double* a) const;

    // Colours that follow the appearance (UIColorSystem.cpp), also as the class messages
    // +labelColor, +secondaryLabelColor, ... of the same names.
    static UIColor* labelColor();
    static UIColor* secondaryLabelColor();
    static UIColor* tertiaryLabelColor();
    static UIColor* separatorColor();
    static UIColor* systemBackgroundColor();
    static UIColor* systemGroupedBackgroundColor();
    static UIColor* secondarySystemGroupedBackgroundColor();
    static UIColor* secondarySystemFillColor();
    static UIColor* systemBlueColor();
    static UIColor* systemGreenColor();
    static UIColor* systemRedColor();
    static UIColor* systemGrayColor();
    static UIColor* systemGray4Color();
    // -resolvedColorWithTraitCollection: "@@:@": the colour for the traits' appearance;
    // a colour that does not follow the appearance answers itself.
    UIColor* resolvedColorWithTraitCollection(const UITraitCollection* traits) const;
    objc::strong<::CGColor> cg_;
};

// A picture with its bitmap. `scale` is pixels per point.
class UIImage : public NSObject {
    MV_OBJC_CLASS(UIImage)
public:
    UIImage() = default;
    // A PNG on the device; nothing when it is missing or not an image.
    static UIImageRef imageWithContentsOfFile(const NSString* path);
    static UIImageRef imageWithBitmap(std::shared_ptr<const plat::render::Bitmap> bitmap, double scale = 1);
    ::CGImage* CGImage() const { return cg_.get(); }
    CGSize size() const;
    double scale() const { return scale_; }
    std::shared_ptr<const plat::render::Bitmap> bitmap() const;
    // The device path it was loaded from, when it came from a file.
    NSString* sourcePath() const { return sourcePath_.get(); }
    objc::strong<::CGImage> cg_;
    double scale_ = 1;
    NSStringRef sourcePath_;
};

enum UIUserInterfaceStyle : long {
    UIUserInterfaceStyleUnspecified = 0,
    UIUserInterfaceStyleLight = 1,
    UIUserInterfaceStyleDark = 2,
};

class UITraitCollection : public NSObject {
    MV_OBJC_CLASS(UITraitCollection)
public:
    UITraitCollection() = default;
    static objc::strong<UITraitCollection> traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyle s);
    UIUserInterfaceStyle userInterfaceStyle() const { return style_; }
    UIUserInterfaceStyle style_ = UIUserInterfaceStyleLight;
};

class UIScreen : public NSObject {
    MV_OBJC_CLASS(UIScreen)
public:
    UIScreen() = default;
    static UIScreen* mainScreen();
    CGRect bounds() const { return bounds_; }
    double scale() const { return scale_; }
    long maximumFramesPerSecond() const { return fps_; }
    // The simulator chooses the device's screen before anything is drawn.
    void configure(CGSize points, double scale, long fps);
    CGRect bounds_ = CGRectMake(0, 0, 390, 844);
    double scale_ = 3;
    long fps_ = 60;
};

class UIFont : public NSObject {
    MV_OBJC_CLASS(UIFont)
public:
    UIFont() = default;
    static objc::strong<UIFont> systemFontOfSize(double size);
    static objc::strong<UIFont> boldSystemFontOfSize(double size);
    double pointSize() const { return size_; }
    bool isBold() const { return bold_; }
    const std::string& familyName() const;
    double size_ = 12;
    bool bold_ = false;
};

// Width and height of one line of text in the font, as the renderer draws it.
CGSize UIMeasureText(const std::string& utf8, const UIFont* font);

enum UIViewAutoresizing : unsigned long {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum UIViewContentMode : long {
    UIViewContentModeScaleToFill = 0,
    UIViewContentModeScaleAspectFit = 1,
    UIViewContentModeScaleAspectFill = 2,
    UIViewContentModeRedraw = 3,
    UIViewContentModeCenter = 4,
};

class UIView : public NSObject {
    MV_OBJC_CLASS(UIView)
public:
    UIView();
    ~UIView();

    CALayer* layer() const { return layer_.get(); }
    CGRect frame() const { return layer_->frame(); }
    void setFrame(CGRect f);  // the message; platform callers send it
    CGRect bounds() const { return layer_->bounds(); }
    UIView* superview() const { return superview_; }
    UIWindow* window() const;
    const std::vector<UIViewRef>& subviews() const { return subviews_; }
    void addSubview(UIView* v);
    void insertSubviewAtIndex(UIView* v, long index);
    void sendSubviewToBack(UIView* v);
    void bringSubviewToFront(UIView* v);
    void removeFromSuperview();
    UIColor* backgroundColor() const { return background_.get(); }
    void setBackgroundColor(UIColor* c);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool v) { layer_->setMasksToBounds(v); }
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool v) { interaction_ = v; }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h);
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a);
    // The window's traits (its appearance), or the light default outside a window.
    UITraitCollection* traitCollection() const;

    // Called by the view hierarchy when the view joins or leaves a window.
    void (*movedToWindow)(UIView* self) = nullptr;

    CALayerRef layer_;
    UIView* superview_ = nullptr;  // unowned: the superview owns us
    std::vector<UIViewRef> subviews_;
    UIColorRef background_;
    bool interaction_ = true;
    void notifyWindowChange();

    // Layout, geometry and appearance (UIViewLayout.cpp). Hookable as the messages
    // -setBounds: -center -setCenter: -autoresizingMask -setAutoresizingMask:
    // -autoresizesSubviews -setAutoresizesSubviews: -setNeedsLayout -layoutIfNeeded
    // -layoutSubviews -contentMode -setContentMode: -tintColor -setTintColor:
    // -sizeThatFits: -sizeToFit -insertSubview:atIndex: -bringSubviewToFront:.
    void setBounds(CGRect b);  // keeps the centre, as the default anchor point does
    CGPoint center() const;
    void setCenter(CGPoint c);
    unsigned long autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned long mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool v) { autoresizesSubviews_ = v; }
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout() { needsLayout_ = true; }
    // Sends layoutSubviews when the view needs it, then lays out its subviews the same way.
    void layoutIfNeeded();
    long contentMode() const { return contentMode_; }
    void setContentMode(long mode);
    // The tint of this view or the nearest superview that has one; the system blue otherwise.
    UIColor* tintColor() const;
    void setTintColor(UIColor* c) { tint_ = c; }

private:
    friend struct UIViewLayoutAccess;
    unsigned long autoresizingMask_ = UIViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    long contentMode_ = UIViewContentModeScaleToFill;
    UIColorRef tint_;
    // The superview's size changed from `old`: resize the subviews by their masks.
    void resizeSubviews(CGSize old);
};

class UIImageView : public UIView {
    MV_OBJC_CLASS(UIImageView)
public:
    UIImageView() = default;
    UIImage* image() const { return image_.get(); }
    void setImage(UIImage* image);
    UIImageRef image_;
};

// The root of a view tree on screen. Its trait collection is the appearance.
class UIWindow : public UIView {
    MV_OBJC_CLASS(UIWindow)
public:
    UIWindow() = default;
    UITraitCollection* windowTraits() const { return traits_.get(); }
    // Sets the appearance and tells every view below (traitCollectionDidChange:).
    void setUserInterfaceStyle(UIUserInterfaceStyle style);
    objc::strong<UITraitCollection> traits_;
};

namespace plat::ui {
// Sends traitCollectionDidChange: to `view` and every view below it, as a message.
void sendTraitChange(UIView* view, UITraitCollection* previous);
// Renders a view tree at `scale` pixels per point into a PNG on the host.
bool writePNG(UIView* root, double scale, const std::string& hostPath);
std::shared_ptr<plat::render::Bitmap> renderView(UIView* root, double scale);
}  // namespace plat::ui
