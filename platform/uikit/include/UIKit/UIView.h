// Views. Main thread only, as on the device: debug builds stop a call from
// another thread with a message.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>
#include <QuartzCore/CALayer.h>
#include <UIKit/UIColor.h>
#include <UIKit/UITraitCollection.h>

#include <vector>

class UIView;
class UIWindow;
using UIViewRef = objc::strong<UIView>;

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
    // The appearance this view and the views below it take whatever their window's
    // (iOS 13); unspecified follows the window. Changing it tells every view below
    // whose appearance changes (traitCollectionDidChange:).
    UIUserInterfaceStyle overrideUserInterfaceStyle() const { return override_; }
    void setOverrideUserInterfaceStyle(UIUserInterfaceStyle style);
    // The nearest override above (this view included), else the window's traits,
    // else the light default.
    UITraitCollection* traitCollection() const;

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
    friend struct UIKitInternals;
    friend struct UIViewLayoutAccess;
    // The superview's size changed from `old`: resize the subviews by their masks.
    void resizeSubviews(CGSize old);

    CALayerRef layer_;
    UIView* superview_ = nullptr;  // unowned: the superview owns us
    std::vector<UIViewRef> subviews_;
    UIColorRef background_;
    bool interaction_ = true;
    UIUserInterfaceStyle override_ = UIUserInterfaceStyleUnspecified;
    unsigned long autoresizingMask_ = UIViewAutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    long contentMode_ = UIViewContentModeScaleToFill;
    UIColorRef tint_;
};
