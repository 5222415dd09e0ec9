// The root of a view tree on screen. Its trait collection is the appearance.
#pragma once

#include <UIKit/UIView.h>

class UIWindow : public UIView {
    MV_OBJC_CLASS(UIWindow)
public:
    UIWindow() = default;
    // Nothing until the appearance is first set.
    UITraitCollection* windowTraits() const { return traits_.get(); }
    // Sets the appearance and tells every view below whose appearance changes
    // (traitCollectionDidChange:).
    void setUserInterfaceStyle(UIUserInterfaceStyle style);

private:
    friend struct UIKitInternals;
    UITraitCollectionRef traits_;
};
