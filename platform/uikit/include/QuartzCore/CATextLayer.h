#pragma once

#include <QuartzCore/CALayer.h>

extern NSString* const kCAAlignmentNatural;
extern NSString* const kCAAlignmentLeft;
extern NSString* const kCAAlignmentRight;
extern NSString* const kCAAlignmentCenter;

// One line of text. `string` is an NSString (drawn in `font` at fontSize, or the
// system font with the bold flag when no font is set, in foregroundColor) or an
// NSAttributedString (its own font and colour over the whole text).
// Messages: -string -setString: -alignmentMode -setAlignmentMode: -font -setFont:.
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
    // A UIFont whose family and weight the text takes; its size is fontSize's.
    id font() const { return font_.get(); }
    void setFont(id f) { font_ = objc::strong<NSObject>(static_cast<NSObject*>(f)); }
    CGColor* foregroundColor() const { return foreground_.get(); }
    void setForegroundColor(CGColor* c) { foreground_ = c; }
    bool isWrapped() const { return wrapped_; }
    void setWrapped(bool w) { wrapped_ = w; }

private:
    objc::strong<NSObject> string_;
    objc::strong<NSString> alignment_;
    double fontSize_ = 36;
    bool bold_ = false;
    objc::strong<NSObject> font_;
    objc::strong<CGColor> foreground_;
    bool wrapped_ = false;
};
