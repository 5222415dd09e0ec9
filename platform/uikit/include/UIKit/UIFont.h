/*
 * A font reduced to a point size and a bold flag, with no public setters to change either later.
 */
#pragma once

#include <Foundation/Foundation.h>

#include <string>

class UIFont;
using UIFontRef = objc::strong<UIFont>;

class UIFont : public NSObject {
    MV_OBJC_CLASS(UIFont)
public:
    UIFont() = default;
    static UIFontRef systemFontOfSize(double size);
    static UIFontRef boldSystemFontOfSize(double size);
    double pointSize() const { return size_; }
    bool isBold() const { return bold_; }
    const std::string& familyName() const;

private:
    /* A font constructed without a factory is 12-point regular. */
    double size_ = 12;
    bool bold_ = false;
};
