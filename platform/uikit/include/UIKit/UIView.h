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

private:
    friend struct UIKitInternals;
    CALayerRef layer_;
    UIView* superview_ = nullptr;  // unowned: the superview owns us
    std::vector<UIViewRef> subviews_;
    UIColorRef background_;
    bool interaction_ = true;
    UIUserInterfaceStyle override_ = UIUserInterfaceStyleUnspecified;
};
