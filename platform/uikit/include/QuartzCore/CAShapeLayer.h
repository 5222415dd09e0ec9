// A layer that draws a path: filled, stroked, or both.
#pragma once

#include <CoreGraphics/CGPath.h>
#include <QuartzCore/CALayer.h>

extern NSString* const kCALineCapButt;
extern NSString* const kCALineCapRound;
extern NSString* const kCALineCapSquare;
extern NSString* const kCALineJoinMiter;
extern NSString* const kCALineJoinRound;
extern NSString* const kCALineJoinBevel;
extern NSString* const kCAFillRuleNonZero;
extern NSString* const kCAFillRuleEvenOdd;

class CAShapeLayer : public CALayer {
    MV_OBJC_CLASS(CAShapeLayer)
public:
    CAShapeLayer();
    // The strong members release themselves, but path_ is a plain pointer holding a retain, which
    // has to be given back explicitly.
    ~CAShapeLayer();
    static objc::strong<CAShapeLayer> layer();

    // The caller gets a borrowed pointer. To use it after the path is replaced or the layer is
    // gone, hold it with CGPathRetain.
    CGPathRef path() const { return path_; }
    void setPath(CGPathRef path);
    // Black by default, as on the device; nothing draws no fill.
    CGColor* fillColor() const { return fill_.get(); }
    void setFillColor(CGColor* c) { fill_ = c; }
    CGColor* strokeColor() const { return stroke_.get(); }
    void setStrokeColor(CGColor* c) { stroke_ = c; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    NSString* lineCap() const { return lineCap_.get(); }
    // Like the join and fill rule setters, this keeps the string as given, without checking it
    // against the constants above.
    void setLineCap(NSString* cap) { lineCap_ = cap; }
    NSString* lineJoin() const { return lineJoin_.get(); }
    void setLineJoin(NSString* join) { lineJoin_ = join; }
    NSString* fillRule() const { return fillRule_.get(); }
    void setFillRule(NSString* rule) { fillRule_ = rule; }

private:
    // Because this is not a strong reference, assigning it directly would leak the old path and
    // leave the new one unretained; go through setPath.
    CGPathRef path_ = nullptr;  // retained
    objc::strong<CGColor> fill_;
    objc::strong<CGColor> stroke_;
    double lineWidth_ = 1;
    NSStringRef lineCap_, lineJoin_, fillRule_;
};
