// Styled strings (one font and one colour over the whole text) and text measuring.
// Sizes are those the renderer draws: one line, in points.
#pragma once

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIFont.h>

// Attribute names: a UIColor and a UIFont.
extern NSString* const NSForegroundColorAttributeName;
extern NSString* const NSFontAttributeName;

class NSAttributedString;
using NSAttributedStringRef = objc::strong<NSAttributedString>;

class NSAttributedString : public NSObject {
    MV_OBJC_CLASS(NSAttributedString)
public:
    NSAttributedString();
    ~NSAttributedString();
    // [[NSAttributedString alloc] initWithString:attributes:]. Without a font the
    // text is in the 12-point system font; without a colour it is black.
    static NSAttributedStringRef withString(const NSString* string, const NSDictionary* attributes);
    // -initWithString:attributes: "@@:@@".
    id initWithString(const NSString* string, const NSDictionary* attributes);
    NSString* string() const { return string_.get(); }
    UIFont* font() const;
    UIColor* foregroundColor() const;
    // -size "{CGSize=dd}@:": the laid-out line in its font.
    CGSize size() const;

private:
    NSStringRef string_;
    objc::strong<UIFont> font_;
    objc::strong<UIColor> color_;
};

// -[NSString sizeWithAttributes:] "{CGSize=dd}@:@": the font is the only attribute
// that counts; without one the 12-point system font.
CGSize NSStringSizeWithAttributes(const NSString* string, const NSDictionary* attributes);
