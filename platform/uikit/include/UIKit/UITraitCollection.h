/*
 * Carries the light or dark appearance as an object: the style can be read but has no public
 * setter, and a collection made with the plain constructor is light rather than unspecified.
 */
#pragma once

#include <Foundation/Foundation.h>

enum UIUserInterfaceStyle : long {
    UIUserInterfaceStyleUnspecified = 0,
    UIUserInterfaceStyleLight = 1,
    UIUserInterfaceStyleDark = 2,
};

class UITraitCollection;
using UITraitCollectionRef = objc::strong<UITraitCollection>;

class UITraitCollection : public NSObject {
    MV_OBJC_CLASS(UITraitCollection)
public:
    UITraitCollection() = default;
    static UITraitCollectionRef traitCollectionWithUserInterfaceStyle(UIUserInterfaceStyle s);
    UIUserInterfaceStyle userInterfaceStyle() const { return style_; }

private:
    UIUserInterfaceStyle style_ = UIUserInterfaceStyleLight;
};
