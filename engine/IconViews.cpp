#include <morvane/engine/IconViews.h>

#include <morvane/engine/KeptString.h>
#include <morvane/engine/Snapshot.h>
#include <morvane/engine/SystemVersion.h>
#include <morvane/engine/ThemePaths.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <UIKit/UIKit.h>
#include <morvane/Shared.h>

namespace morvane::engine {

namespace {

// Kept once found; looked up again while the class does not exist.
bool isOfClassNamed(id icon, const char* name, Class& kept) {
    if (!kept) kept = objc_getClass(name);
    return kept && objc::send<bool>(icon, "isKindOfClass:"_sel, kept);
}

bool leftAlone(id icon) {
    static Class seng = nullptr, folder = nullptr;
    // Another party's icon class, then folders.
    return isOfClassNamed(icon, "SengSBIcon", seng) || isOfClassNamed(icon, "SBFolderIcon", folder);
}

NSString* darkModeSuffix(id view) {
    if (!systemVersionAtLeast(13, 0) || !snapshot().darkModeSwitch) return keptString("");
    id traits = objc::send<id>(view, "traitCollection"_sel);
    bool dark = objc::send<long>(traits, "userInterfaceStyle"_sel) == UIUserInterfaceStyleDark;
    return dark ? keptString(kDarkSuffix) : keptString("");
}

// A plain layer over the animated icon view's bounds whose contents are the
// platform's icon image: its alpha gives the animated icon the icon's shape.
void applyMask(id view, id animatedView) {
    auto mask = CALayer::layer();
    objc::send<void>(static_cast<id>(mask.get()), "setFrame:"_sel, objc::send<CGRect>(animatedView, "bounds"_sel));
    id contentsImage = objc::send<id>(view, "contentsImage"_sel);
    objc::send<void>(static_cast<id>(mask.get()), "setContents:"_sel, objc::send<id>(contentsImage, "CGImage"_sel));
    id animatedLayer = objc::send<id>(animatedView, "layer"_sel);
    objc::send<void>(animatedLayer, "setMask:"_sel, static_cast<id>(mask.get()));
}

// What the theme's file makes: a still image for a path ending in "png", an
// animated image for any other; nothing when the file gives neither (missing,
// empty, truncated, a folder). A GIF is mapped, not copied: its pages stay the
// file's, which the system can drop, and only decoded frames count against memory.
struct IconImage {
    bool still = false;
    objc::strong<NSObject> image;
};
IconImage imageAt(NSString* path) {
    if (path->hasSuffix("png")) return {true, UIImage::imageWithContentsOfFile(path)};
    return {false,
            FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(path, NSDataReadingMappedIfSafe))};
}

}  // namespace

void setAnimatedIconWithCalendar(id self, SEL, id icon, bool calendar) {
    objc::assertMainThread();
    const Snapshot& s = snapshot();
    if (!s.masterSwitch) return;
    if (leftAlone(icon)) return;
    NSString* suffix = darkModeSuffix(self);
    id bundleIdentifier = objc::send<id>(icon, "nodeIdentifier"_sel);

    // The first theme of the order whose answered path names an existing file.
    NSString* path = nullptr;
    id theme = nullptr;
    for (auto& candidate : *s.enabledThemeOrder) {
        auto* answer = objc::cast<NSArray>(
            objc::send<id>(self, "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                           static_cast<id>(candidate.get()), bundleIdentifier, static_cast<id>(suffix)));
        if (!answer || answer->count() < 2) continue;
        auto* answeredPath = objc::cast<NSString>(answer->objectAtIndex(0));
        if (!answeredPathExists(answeredPath)) continue;
        path = answeredPath;
        theme = answer->objectAtIndex(1);
        break;
    }
    if (!path) return;  // no theme provides the icon: it is left alone

    // The chosen theme's choice decides alone. A missing one counts as the checkmark
    // the icon list shows for it; any other recorded choice leaves the icon as it is.
    auto choice = storedChoice(theme, bundleIdentifier);
    if (choice && *choice != kChoiceThemed) return;

    // The image is made before the platform's is cleared, so that a file that makes
    // none leaves (or brings back) the platform's picture.
    IconImage made = imageAt(path);
    id layer = objc::send<id>(self, "layer"_sel);
    id platformImage = made.image ? nullptr : objc::send<id>(objc::send<id>(self, "contentsImage"_sel), "CGImage"_sel);
    objc::send<void>(layer, "setContents:"_sel, platformImage);
    objc::send<void>(self, "createAnimatedIcon:"_sel, icon);
    id animatedView = objc::send<id>(self, "briskenAnimatedIconView"_sel);
    if (!made.image) {
        // Shows nothing; hidden, so that no label of an earlier layout covers the picture.
        objc::send<void>(animatedView, "setImage:"_sel, static_cast<id>(nullptr));
        objc::send<void>(animatedView, "setAnimatedImage:"_sel, static_cast<id>(nullptr));
        objc::send<void>(animatedView, "setHidden:"_sel, true);
        return;
    }
    objc::send<void>(animatedView, "setHidden:"_sel, false);
    if (calendar) objc::send<void>(self, "setCalendarIcon:withTheme:"_sel, icon, theme);
    objc::send<void>(animatedView, made.still ? "setImage:"_sel : "setAnimatedImage:"_sel,
                     static_cast<id>(made.image.get()));
}

void createAnimatedIcon(id self, SEL, id) {
    objc::assertMainThread();
    if (objc::send<id>(self, "briskenAnimatedIconView"_sel)) return;
    auto animatedView = objc::make<FLAnimatedImageView>();
    id view = static_cast<id>(animatedView.get());
    objc::send<void>(self, "setBriskenAnimatedIconView:"_sel, view);
    objc::send<void>(view, "setFrame:"_sel, objc::send<CGRect>(self, "bounds"_sel));
    objc::send<void>(view, "setBackgroundColor:"_sel, static_cast<id>(UIColor::clearColor()));
    objc::send<void>(objc::send<id>(view, "layer"_sel), "setMasksToBounds:"_sel, true);
    objc::send<void>(view, "setUserInteractionEnabled:"_sel, false);
    applyMask(self, view);
    objc::send<void>(self, "addSubview:"_sel, view);
    objc::send<void>(self, "sendSubviewToBack:"_sel, view);
}

template <ViewKind K>
void IconViewHooks<K>::traitCollectionDidChange(id self, SEL, id) {
    objc::assertMainThread();
    id icon = objc::send<id>(self, "icon"_sel);
    id location = objc::send<id>(self, "location"_sel);
    objc::send<void>(self, "setIcon:location:animated:"_sel, icon, location, false);
}

template <ViewKind K>
void IconViewHooks<K>::setFrame(id self, SEL _cmd, CGRect frame) {
    objc::assertMainThread();
    objc::call<void>(IconViewSlots<K>::setFrame, self, _cmd, frame);
    if (!snapshot().masterSwitch) return;
    id animatedView = objc::send<id>(self, "briskenAnimatedIconView"_sel);
    if (!animatedView) return;
    CGRect bounds = objc::send<CGRect>(self, "bounds"_sel);
    if (CGRectEqualToRect(objc::send<CGRect>(animatedView, "frame"_sel), bounds)) return;
    objc::send<void>(animatedView, "setFrame:"_sel, bounds);
    applyMask(self, animatedView);
}

template <ViewKind K>
void IconViewHooks<K>::setIconLocationAnimated(id self, SEL _cmd, id icon, id location, bool animated) {
    objc::assertMainThread();
    objc::call<void>(IconViewSlots<K>::setIconLocationAnimated, self, _cmd, icon, location, animated);
    objc::send<void>(self, "setAnimatedIcon:withCalendar:"_sel, icon, K == ViewKind::Calendar);
}

template struct IconViewHooks<ViewKind::Generic>;
template struct IconViewHooks<ViewKind::Calendar>;
template struct IconViewHooks<ViewKind::Clock>;

}  // namespace morvane::engine
