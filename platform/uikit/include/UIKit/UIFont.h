/*
 * Describes a system font by point size and weight, which callers choose through the factories and
 * can then only read, as there are no public setters.
 */
#pragma once

#include <Foundation/Foundation.h>

#include <string>

class UIFont;
using UIFontRef = objc::strong<UIFont>;

// Weights of the system font (UIFontWeight).
inline constexpr double UIFontWeightRegular = 0;
inline constexpr double UIFontWeightMedium = 0.23;
inline constexpr double UIFontWeightSemibold = 0.3;
inline constexpr double UIFontWeightBold = 0.4;
inline constexpr double UIFontWeightHeavy = 0.56;

// Messages: +systemFontOfSize: +boldSystemFontOfSize: +systemFontOfSize:weight:
// -pointSize -familyName.
class UIFont : public NSObject {
    MV_OBJC_CLASS(UIFont)
public:
    UIFont() = default;
    static UIFontRef systemFontOfSize(double size);
    static UIFontRef boldSystemFontOfSize(double size);
    static UIFontRef systemFontOfSize(double size, double weight);
    double pointSize() const { return size_; }
    double weight() const { return weight_; }
    // Worked out from the weight, not stored: bold (0.4) and heavy (0.56) pass, semibold (0.3)
    // does not.
    bool isBold() const { return weight_ >= UIFontWeightBold; }
    const std::string& familyName() const;

private:
    // A default-constructed font is 12-point regular, so isBold() is false.
    double size_ = 12;
    double weight_ = UIFontWeightRegular;
};
