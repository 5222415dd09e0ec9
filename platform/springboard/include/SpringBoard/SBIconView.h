/*
 * Ties an icon and its location to the image view and text layer that show them. setIcon records
 * the icon and location without touching either view, so whoever builds the screen supplies those
 * through setImageView and setLabel.
 */
#pragma once

#include <SpringBoard/SBIconImageView.h>

// One icon on the home screen: its image view and its label.
class SBIconView : public UIView {
    MV_OBJC_CLASS(SBIconView)
public:
    SBIconView() = default;
    id icon() const { return icon_.get(); }
    NSString* location() const { return location_.get(); }
    void setIcon(id icon, NSString* location);
    SBIconImageView* imageView() const { return imageView_.get(); }
    void setImageView(SBIconImageView* view) { imageView_ = view; }
    CATextLayer* label() const { return label_.get(); }
    void setLabel(CATextLayer* label) { label_ = label; }

private:
    objc::strong<SBIconImageView> imageView_;
    objc::strong<CATextLayer> label_;
    objc::strong<NSObject> icon_;
    NSStringRef location_;
};
