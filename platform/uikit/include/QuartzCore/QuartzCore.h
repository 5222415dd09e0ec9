// Layers: the model the renderer draws. Geometry is frame-based (no anchor point
// or transform): a layer's bounds are its frame's size at the bounds origin.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>

#include <functional>
#include <memory>
#include <vector>

namespace plat::render {
class Bitmap;
struct Node;
}  // namespace plat::render

// A colour as layers hold it (straight alpha, components 0..1).
class CGColor : public NSObject {
    MV_OBJC_CLASS(CGColor)
public:
    CGColor() = default;
    static objc::strong<CGColor> make(double r, double g, double b, double a);
    double r = 0, g = 0, b = 0, a = 0;
};
using CGColorRef = CGColor*;

// A bitmap image as layer contents.
class CGImage : public NSObject {
    MV_OBJC_CLASS(CGImage)
public:
    CGImage() = default;
    static objc::strong<CGImage> make(std::shared_ptr<const plat::render::Bitmap> bitmap);
    size_t width() const;
    size_t height() const;
    std::shared_ptr<const plat::render::Bitmap> bitmap;
};
using CGImageRef = CGImage*;

class CALayer;
using CALayerRef = objc::strong<CALayer>;

class CALayer : public NSObject {
    MV_OBJC_CLASS(CALayer)
public:
    CALayer() = default;
    ~CALayer();
    static CALayerRef layer();

    CGRect frame() const { return frame_; }
    void setFrame(CGRect f) { frame_ = f; }
    CGRect bounds() const { return CGRect{boundsOrigin_, frame_.size}; }
    void setBounds(CGRect b);
    id contents() const { return contents_.get(); }
    void setContents(id c) { contents_ = objc::strong<NSObject>(static_cast<NSObject*>(c)); }
    CALayer* mask() const { return mask_.get(); }
    void setMask(CALayer* m) { mask_ = m; }
    NSArrayRef sublayers() const;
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
    void setBorder(double width, CGColor* color) {
        borderWidth_ = width;
        borderColor_ = color;
    }
    void setShadow(double opacity, double radius, CGPoint offset) {
        shadowOpacity_ = opacity;
        shadowRadius_ = radius;
        shadowOffset_ = offset;
    }

    // For platform layers whose picture changes by itself (an animation): asked at each draw.
    std::function<std::shared_ptr<const plat::render::Bitmap>()> contentsProvider;

    // The render tree of this layer and everything below it, as drawn now.
    std::shared_ptr<plat::render::Node> renderTree() const;

    CGRect frame_{};
    CGPoint boundsOrigin_{};
    objc::strong<NSObject> contents_;
    CALayerRef mask_;
    std::vector<CALayerRef> sublayers_;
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
    double shadowOpacity_ = 0, shadowRadius_ = 3;
    CGPoint shadowOffset_{0, -3};
};

class CAGradientLayer : public CALayer {
    MV_OBJC_CLASS(CAGradientLayer)
public:
    CAGradientLayer() = default;
    static objc::strong<CAGradientLayer> layer();
    // CGColor objects, top to bottom by default.
    void setColors(NSArray* colors) { colors_ = colors; }
    NSArray* colors() const { return colors_.get(); }
    void setLocations(std::vector<double> l) { locations_ = std::move(l); }
    void setStartPoint(CGPoint p) { start_ = p; }
    void setEndPoint(CGPoint p) { end_ = p; }
    NSArrayRef colors_;
    std::vector<double> locations_;
    CGPoint start_{0.5, 0}, end_{0.5, 1};
};

extern NSString* const kCAGravityResize;
extern NSString* const kCAGravityResizeAspect;
extern NSString* const kCAGravityResizeAspectFill;
extern NSString* const kCAGravityCenter;

extern NSString* const kCAAlignmentNatural;
extern NSString* const kCAAlignmentLeft;
extern NSString* const kCAAlignmentRight;
extern NSString* const kCAAlignmentCenter;

// One line of text. `string` is an NSString (drawn with fontSize, font name and
// foregroundColor) or a styled string (its own font and colour over the whole text).
class CATextLayer : public CALayer {
    MV_OBJC_CLASS(CATextLayer)
public:
    CATextLayer() = default;
    static objc::strong<CATextLayer> layer();
    id string() const { return string_.get(); }
    void setString(id s) { string_ = objc::strong<NSObject>(static_cast<NSObject*>(s)); }
    NSString* alignmentMode() const { return alignment_.get(); }
    void setAlignmentMode(NSString* m) { alignment_ = m; }
    double fontSize() const { return fontSize_; }
    void setFontSize(double s) { fontSize_ = s; }
    bool boldFont() const { return bold_; }
    void setBoldFont(bool b) { bold_ = b; }
    CGColor* foregroundColor() const { return foreground_.get(); }
    void setForegroundColor(CGColor* c) { foreground_ = c; }
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w) { wrapped_ = w; }

    objc::strong<NSObject> string_;
    objc::strong<NSString> alignment_;
    double fontSize_ = 36;
    bool bold_ = false;
    objc::strong<CGColor> foreground_;
    bool wrapped_ = false;
};

// Styled strings register how they draw, so text layers can show them (UIKit does).
namespace plat::ui {
struct TextStyle {
    std::string utf8;
    std::string fontFamily = "DejaVu Sans";
    double pointSize = 12;
    bool bold = false;
    double r = 0, g = 0, b = 0, a = 1;
};
using StyledStringReader = bool (*)(id string, TextStyle& out);
void setStyledStringReader(StyledStringReader reader);
}  // namespace plat::ui

// Calls its target once per display refresh while it is on a run loop.
class CADisplayLink : public NSObject {
    MV_OBJC_CLASS(CADisplayLink)
public:
    CADisplayLink() = default;
    static objc::strong<CADisplayLink> displayLinkWithTarget(id target, SEL selector);
    void addToRunLoop();
    void invalidate();
    bool isPaused() const { return paused_; }
    void setPaused(bool p) { paused_ = p; }
    double duration() const { return duration_; }
    double timestamp() const { return timestamp_; }
    double targetTimestamp() const { return timestamp_ + duration_; }

    objc::strong<NSObject> target_;
    SEL selector_ = nullptr;
    bool paused_ = false;
    bool scheduled_ = false;
    double duration_ = 1.0 / 60;
    double timestamp_ = 0;
};

namespace plat::ui {
// The display's clock. One-shot runs use a virtual clock: advance() fires every
// scheduled display link once per refresh, so "1.25 s after start" is exact.
class DisplayClock {
public:
    static DisplayClock& main();
    double refreshRate() const { return hz_; }
    void setRefreshRate(double hz);
    double now() const { return now_; }
    // Fires ticks until `seconds` more have passed (virtual time).
    void advance(double seconds);
    void tick();
    void schedule(CADisplayLink* link);
    void unschedule(CADisplayLink* link);
    size_t scheduledCount() const { return links_.size(); }

    // From now on the display refreshes in real time on `runLoop` (a
    // CFRunLoopRef; the host's main loop), in its common modes, at the refresh
    // rate, while any link is scheduled. advance() then does nothing.
    void runLive(void* runLoop);
    bool isLive() const { return runLoop_ != nullptr; }

private:
    void fire();
    void liveTick();
    void updateLiveTimer();

    double hz_ = 60;
    double now_ = 0;
    uint64_t ticks_ = 0;
    std::vector<CADisplayLink*> links_;  // retained while scheduled
    void* runLoop_ = nullptr;
    void* timer_ = nullptr;
    double liveStart_ = 0;
};
}  // namespace plat::ui
