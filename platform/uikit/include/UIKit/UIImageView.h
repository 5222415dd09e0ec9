/*
 * A view that holds a strong reference to its current image, null until set.
 */
#pragma once

#include <UIKit/UIImage.h>
#include <UIKit/UIView.h>

class UIImageView : public UIView {
    MV_OBJC_CLASS(UIImageView)
public:
    UIImageView() = default;
    UIImage* image() const { return image_.get(); }
    void setImage(UIImage* image);

private:
    UIImageRef image_;
};
