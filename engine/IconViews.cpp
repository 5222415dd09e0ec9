#include "IconViews.h"
#include "Messages.h"

#include "Snapshot.h"
#include "ThemePaths.h"

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <UIKit/UIDevice.h>
#include <UIKit/UIKit.h>
#include <morvane/Shared.h>

namespace morvane::engine {

namespace {

// Kept once found; looked up again while the class does not exist.
bool isOfClassNamed(id icon, const char* name, Class& kept) {
    if (!kept) kept = objc_getClass(name);
    return kept && objc::send<bool>(icon, MV_SEL("isKindOfClass:"), kept);
}

bool leftAlone(id icon) {
    static Class seng = nullptr, folder = nullptr;
    // Another party's icon class, then folders.
    return isOfClassNamed(icon, "SengSBIcon", seng) || isOfClassNamed(icon, "SBFolderIcon", folder);
}

// The platform version test, iOS 13.0 or later, as the device's code reads the
// version; a device without a readable version counts as the oldest (11.0).
bool systemIsAtLeast13() {
    id device = objc::send<id>(UIDevice::class_(), MV_SEL("currentDevice"));
    auto* version = objc::cast<NSString>(objc::send<id>(device, MV_SEL("systemVersion")));
    return version && version->intValue() >= 13;
}

NSString* darkModeSuffix(id view) {
    if (!systemIsAtLeast13() || !snapshot().darkModeSwitch) return keptString("");
    id traits = objc::send<id>(view, MV_SEL("traitCollection"));
    bool dark = objc::send<long>(traits, MV_SEL("userInterfaceStyle")) == UIUserInterfaceStyleDark;
    return keptString(dark ? kDarkSuffix : "");
}

// A plain layer over the animated icon view's bounds whose contents are the
// platform's icon image: its alpha gives the animated icon the icon's shape.
void applyMask(id view, id animatedView) {
    auto mask = CALayer::layer();
    objc::send<void>(static_cast<id>(mask.get()), MV_SEL("setFrame:"),
                     objc::send<CGRect>(animatedView, MV_SEL("bounds")));
    id contentsImage = objc::send<id>(view, MV_SEL("contentsImage"));
    objc::send<void>(static_cast<id>(mask.get()), MV_SEL("setContents:"),
                     objc::send<id>(contentsImage, MV_SEL("CGImage")));
    id animatedLayer = objc::send<id>(animatedView, MV_SEL("layer"));
    objc::send<void>(animatedLayer, MV_SEL("setMask:"), static_cast<id>(mask.get()));
}

}  // namespace

void setAnimatedIconWithCalendar(id self, SEL, id icon, bool calendar) {
    const Snapshot& s = snapshot();
    if (!s.masterSwitch) return;
    if (leftAlone(icon)) return;
    NSString* suffix = darkModeSuffix(self);
    id bundleIdentifier = objc::send<id>(icon, MV_SEL("nodeIdentifier"));

    // The first theme of the order whose answered path names an existing file.
    NSString* path = keptString("");
    NSString* theme = keptString("");
    for (auto& candidate : *s.enabledThemeOrder) {
        auto* answer = objc::cast<NSArray>(
            objc::send<id>(self, MV_SEL("getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"),
                           static_cast<id>(candidate.get()), bundleIdentifier, static_cast<id>(suffix)));
        if (!answer || answer->count() < 2) continue;
        auto* answeredPath = objc::cast<NSString>(answer->objectAtIndex(0));
        if (!iconFileExists(answeredPath)) continue;
        path = answeredPath;
        theme = objc::cast<NSString>(answer->objectAtIndex(1));
        break;
    }

    // Only the chosen theme's stored 3 puts its icon in place.
    auto choice = storedChoice(theme, bundleIdentifier);
    if (!choice || *choice != kChoiceThemed) return;

    objc::send<void>(objc::send<id>(self, MV_SEL("layer")), MV_SEL("setContents:"), static_cast<id>(nullptr));
    objc::send<void>(self, MV_SEL("createAnimatedIcon:"), icon);
    if (calendar) objc::send<void>(self, MV_SEL("setCalendarIcon:withTheme:"), icon, static_cast<id>(theme));

    id animatedView = objc::send<id>(self, MV_SEL("briskenAnimatedIconView"));
    if (path->hasSuffix("png")) {
        auto image = UIImage::imageWithContentsOfFile(path);
        objc::send<void>(animatedView, MV_SEL("setImage:"), static_cast<id>(image.get()));
    } else {
        auto image = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(path));
        objc::send<void>(animatedView, MV_SEL("setAnimatedImage:"), static_cast<id>(image.get()));
    }
}

void createAnimatedIcon(id self, SEL, id) {
    if (objc::send<id>(self, MV_SEL("briskenAnimatedIconView"))) return;
    auto animatedView = objc::make<FLAnimatedImageView>();
    id view = static_cast<id>(animatedView.get());
    objc::send<void>(self, MV_SEL("setBriskenAnimatedIconView:"), view);
    objc::send<void>(view, MV_SEL("setFrame:"), objc::send<CGRect>(self, MV_SEL("bounds")));
    objc::send<void>(view, MV_SEL("setBackgroundColor:"), static_cast<id>(UIColor::clearColor()));
    objc::send<void>(objc::send<id>(view, MV_SEL("layer")), MV_SEL("setMasksToBounds:"), true);
    objc::send<void>(view, MV_SEL("setUserInteractionEnabled:"), false);
    applyMask(self, view);
    objc::send<void>(self, MV_SEL("addSubview:"), view);
    objc::send<void>(self, MV_SEL("sendSubviewToBack:"), view);
}

template <ViewKind K>
void IconViewHooks<K>::traitCollectionDidChange(id self, SEL, id) {
    id icon = objc::send<id>(self, MV_SEL("icon"));
    id location = objc::send<id>(self, MV_SEL("location"));
    objc::send<void>(self, MV_SEL("setIcon:location:animated:"), icon, location, false);
}

template <ViewKind K>
void IconViewHooks<K>::setFrame(id self, SEL _cmd, CGRect frame) {
    objc::call<void>(IconViewSlots<K>::setFrame, self, _cmd, frame);
    if (!snapshot().masterSwitch) return;
    id animatedView = objc::send<id>(self, MV_SEL("briskenAnimatedIconView"));
    if (!animatedView) return;
    CGRect bounds = objc::send<CGRect>(self, MV_SEL("bounds"));
    if (CGRectEqualToRect(objc::send<CGRect>(animatedView, MV_SEL("frame")), bounds)) return;
    objc::send<void>(animatedView, MV_SEL("setFrame:"), bounds);
    applyMask(self, animatedView);
}

template <ViewKind K>
void IconViewHooks<K>::setIconLocationAnimated(id self, SEL _cmd, id icon, id location, bool animated) {
    objc::call<void>(IconViewSlots<K>::setIconLocationAnimated, self, _cmd, icon, location, animated);
    objc::send<void>(self, MV_SEL("setAnimatedIcon:withCalendar:"), icon, K == ViewKind::Calendar);
}

template struct IconViewHooks<ViewKind::Generic>;
template struct IconViewHooks<ViewKind::Calendar>;
template struct IconViewHooks<ViewKind::Clock>;

}  // namespace morvane::engine
