#pragma once

#include <QuartzCore/CALayer.h>

#include <vector>

class CAGradientLayer : public CALayer {
    MV_OBJC_CLASS(CAGradientLayer)
public:
    CAGradientLayer() = default;
    static objc::strong<CAGradientLayer> layer();
    // CGColor objects, top to bottom by default.
    void setColors(NSArray* colors) { colors_ = colors; }
    NSArray* colors() const { return colors_.get(); }
    // Unit positions, one per colour; otherwise the colours are spread evenly.
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> l) { locations_ = std::move(l); }
    // In unit coordinates of the bounds.
    CGPoint startPoint() const { return start_; }
    void setStartPoint(CGPoint p) { start_ = p; }
    CGPoint endPoint() const { return end_; }
    void setEndPoint(CGPoint p) { end_ = p; }

private:
    NSArrayRef colors_;
    std::vector<double> locations_;
    CGPoint start_{0.5, 0}, end_{0.5, 1};
};
