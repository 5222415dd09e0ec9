#pragma once

#include <SpringBoard/SBIcon.h>

// Draws an icon's picture into its layer: the app's PNG cut to the rounded icon
// shape (transparent outside it), so a mask made from contentsImage has that shape.
class SBIconImageView : public UIView {
    MV_OBJC_CLASS(SBIconImageView)
public:
    SBIconImageView() = default;
    id icon() const { return icon_.get(); }
    NSString* location() const { return location_.get(); }
    UIImage* contentsImage() const { return contents_.get(); }

private:
    friend struct SpringBoardInternals;
    // Redraws the picture for the current icon and appearance.
    void updateImage();

    objc::strong<NSObject> icon_;
    NSStringRef location_;
    UIImageRef contents_;
};

class SBClockApplicationIconImageView : public SBIconImageView {
    MV_OBJC_CLASS(SBClockApplicationIconImageView)
public:
    SBClockApplicationIconImageView() = default;
};

class SBFolderIconImageView : public SBIconImageView {
    MV_OBJC_CLASS(SBFolderIconImageView)
public:
    SBFolderIconImageView() = default;
};
