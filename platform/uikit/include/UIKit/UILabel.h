// A view that shows text: one line (truncated at the end with an ellipsis) or, with
// numberOfLines 0 or above 1, wrapped at word boundaries; vertically centred.
#pragma once

#include <QuartzCore/QuartzCore.h>
#include <UIKit/NSAttributedString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIFont.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

enum NSTextAlignment : long {
    NSTextAlignmentLeft = 0,
    NSTextAlignmentCenter = 1,
    NSTextAlignmentRight = 2,
    NSTextAlignmentJustified = 3,
    NSTextAlignmentNatural = 4,
};

class UILabel;
using UILabelRef = objc::strong<UILabel>;

// Messages: -text -setText: "@@:" "v@:@"  -font -setFont:  -textColor -setTextColor:
// -textAlignment -setTextAlignment: "q@:" "v@:q"  -numberOfLines -setNumberOfLines:
// -sizeThatFits: -sizeToFit -layoutSubviews (lays the lines out).
class UILabel : public UIView {
    MV_OBJC_CLASS(UILabel)
public:
    UILabel();
    NSString* text() const { return text_.get(); }
    void setText(NSString* text);
    UIFont* font() const { return font_.get(); }
    void setFont(UIFont* font);
    // The label colour of the appearance by default.
    UIColor* textColor() const { return color_.get(); }
    void setTextColor(UIColor* color);
    long textAlignment() const { return alignment_; }
    void setTextAlignment(long alignment);
    long numberOfLines() const { return lines_; }
    void setNumberOfLines(long lines);
    CGSize sizeThatFits(CGSize size) const;
    // The lines as laid out for the current bounds (after truncation or wrapping).
    std::vector<std::string> displayedLines() const;

private:
    void layoutLines();
    std::vector<std::string> linesFor(double width) const;
    NSStringRef text_;
    objc::strong<UIFont> font_;
    UIColorRef color_;
    long alignment_ = NSTextAlignmentNatural;
    long lines_ = 1;
    std::vector<objc::strong<CATextLayer>> layers_;
    static void registerMessages(Class c);
};
