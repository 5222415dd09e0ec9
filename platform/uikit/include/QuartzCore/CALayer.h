// Layers: the model the renderer draws. Geometry is frame-based (no anchor point
// or transform): a layer's bounds are its frame's size at the bounds origin.
#pragma once

#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGImage.h>
#include <Foundation/Foundation.h>

#include <functional>
#include <vector>

class CALayer;
using CALayerRef = objc::strong<CALayer>;

extern NSString* const kCAGravityResize;
extern NSString* const kCAGravityResizeAspect;
extern NSString* const kCAGravityResizeAspectFill;
extern NSString* const kCAGravityCenter;

// A node in a tree of layers. A layer owns its sublayers, mask, contents and colours through
// strong references and points back to its superlayer without owning it. The inline setters only
// store their value; they neither touch the sublayers nor ask for a redraw.
class CALayer : public NSObject {
    MV_OBJC_CLASS(CALayer)
public:
    CALayer() = default;
    ~CALayer();
    static CALayerRef layer();

    CGRect frame() const { return frame_; }
    void setFrame(CGRect f) { frame_ = f; }
    // Derived rather than stored: the frame's size at the bounds origin. A frame at (20, 30) of
    // 100 by 50 with bounds origin (0, 10) gives bounds at (0, 10) of 100 by 50. A call to
    // setFrame therefore changes the size of the bounds as well.
    CGRect bounds() const { return CGRect{boundsOrigin_, frame_.size}; }
    void setBounds(CGRect b);
    id contents() const { return contents_.get(); }
    // The cast checks nothing, so an object of any class is retained as it is, and a reader has to
    // test what it got.
    void setContents(id c) { contents_ = objc::strong<NSObject>(static_cast<NSObject*>(c)); }
    CALayer* mask() const { return mask_.get(); }
    // The mask is retained but not put among the sublayers, and this setter leaves its superlayer
    // as it was.
    void setMask(CALayer* m) { mask_ = m; }
    NSArrayRef sublayers() const;
    // Refers to the live list, so copy it before a loop that adds or removes sublayers.
    const std::vector<CALayerRef>& sublayerList() const { return sublayers_; }
    CALayer* superlayer() const { return superlayer_; }
    void addSublayer(CALayer* l);
    void insertSublayerAtIndex(CALayer* l, unsigned index);
    void removeFromSuperlayer();
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool v) { masksToBounds_ = v; }
    // kCAGravityResize (the default), kCAGravityResizeAspect, kCAGravityResizeAspectFill, kCAGravityCenter.
    NSString* contentsGravity() const;
    void setContentsGravity(NSString* gravity);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; }
    float opacity() const { return opacity_; }
    void setOpacity(float o) { opacity_ = o; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    CGColor* backgroundColor() const { return background_.get(); }
    void setBackgroundColor(CGColor* c) { background_ = c; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    CGColor* borderColor() const { return borderColor_.get(); }
    void setBorderColor(CGColor* c) { borderColor_ = c; }
    float shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(float o) { shadowOpacity_ = o; }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r) { shadowRadius_ = r; }
    CGSize shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(CGSize o) { shadowOffset_ = o; }

private:
    friend struct UIKitInternals;

    CGRect frame_{};
    CGPoint boundsOrigin_{};
    objc::strong<NSObject> contents_;
    // For layers whose picture changes by itself (an animation): asked at each draw.
    std::function<CGImage*()> contentsProvider_;
    CALayerRef mask_;
    std::vector<CALayerRef> sublayers_;
    // A strong pointer here would form a cycle with sublayers_, and neither layer would be freed.
    CALayer* superlayer_ = nullptr;  // unowned: the superlayer owns us
    bool masksToBounds_ = false;
    double contentsScale_ = 1;
    int gravity_ = 0;  // index into the gravity names above
    float opacity_ = 1;
    bool hidden_ = false;
    objc::strong<CGColor> background_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    objc::strong<CGColor> borderColor_;
    // Zero keeps the shadow invisible until this is raised, although the radius and offset below
    // already have values.
    float shadowOpacity_ = 0;
    double shadowRadius_ = 3;
    // With y growing downwards, the negative height shifts the default shadow 3 up.
    CGSize shadowOffset_{0, -3};
};
