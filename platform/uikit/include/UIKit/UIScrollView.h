// A view whose bounds origin is the content offset: it shows part of its content.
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

// Messages: -contentOffset -setContentOffset: -setContentOffset:animated: "v@:{CGPoint=dd}B"
// -contentSize -setContentSize: -scrollRectToVisible:animated:.
class UIScrollView : public UIView {
    MV_OBJC_CLASS(UIScrollView)
public:
    UIScrollView();
    CGPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(CGPoint offset);
    CGSize contentSize() const { return contentSize_; }
    void setContentSize(CGSize size) { contentSize_ = size; }
    // Scrolls the least distance that shows `rect` (in content coordinates), within the content.
    void scrollRectToVisible(CGRect rect);

private:
    CGSize contentSize_{};
    static void registerMessages(Class c);
};
