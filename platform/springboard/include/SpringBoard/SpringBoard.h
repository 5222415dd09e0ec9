// The home screen's classes. Everything the home screen itself does with them
// goes through messages, so that code loaded into the process can extend and
// hook them exactly as on the device.
//
// Messages (type encodings):
//   SBApplication            -bundleIdentifier "@@:"  -displayName "@@:"  -info "@@:"
//   SBApplicationInfo        -bundleIdentifier "@@:"  -displayName "@@:"  -iconClass "#@:"
//   SBApplicationController  +sharedInstance "@@:"  -allApplications "@@:"
//                            -applicationWithBundleIdentifier: "@@:@"
//   SBIcon                   -nodeIdentifier "@@:"  -displayName "@@:"
//   SBApplicationIcon        -initWithApplication: "@@:@"  -application "@@:"
//                            -iconImageViewClassForLocation: "#@:@"
//   SBCalendarApplicationIcon, SBClockApplicationIcon : SBApplicationIcon
//   SBFolderIcon             -iconImageViewClassForLocation: "#@:@"  -folderIcons "@@:"
//   SBIconImageView : UIView -setIcon:location:animated: "v@:@@B"  -icon "@@:"  -location "@@:"
//                            -contentsImage "@@:"  -setFrame: "v@:{CGRect=...}"
//                            -traitCollectionDidChange: "v@:@"
//   SBClockApplicationIconImageView, SBFolderIconImageView : SBIconImageView
#pragma once

#include <UIKit/UIKit.h>

// Icon locations, as the home screen names them.
extern NSString* const SBIconLocationRoot;
extern NSString* const SBIconLocationDock;
extern NSString* const SBIconLocationFolder;

class SBApplicationInfo;

class SBApplication : public NSObject {
    MV_OBJC_CLASS(SBApplication)
public:
    SBApplication() = default;
    NSStringRef bundleIdentifier_, displayName_, iconPath_;
    objc::strong<SBApplicationInfo> info_;
};

class SBApplicationInfo : public NSObject {
    MV_OBJC_CLASS(SBApplicationInfo)
public:
    SBApplicationInfo() = default;
    NSStringRef bundleIdentifier_, displayName_;
};

class SBApplicationController : public NSObject {
    MV_OBJC_CLASS(SBApplicationController)
public:
    SBApplicationController() = default;
    static SBApplicationController* sharedInstance();
    // Reads every Applications/*.app/Info.plist of the device.
    void loadInstalledApplications();
    SBApplication* applicationWithBundleIdentifier(std::string_view bundleId) const;
    NSMutableArrayRef applications_ = NSMutableArray::array();
};

class SBIcon : public NSObject {
    MV_OBJC_CLASS(SBIcon)
public:
    SBIcon() = default;
    NSStringRef nodeIdentifier_, displayName_;
};

class SBApplicationIcon : public SBIcon {
    MV_OBJC_CLASS(SBApplicationIcon)
public:
    SBApplicationIcon() = default;
    objc::strong<SBApplication> application_;
};

class SBCalendarApplicationIcon : public SBApplicationIcon {
    MV_OBJC_CLASS(SBCalendarApplicationIcon)
public:
    SBCalendarApplicationIcon() = default;
};

class SBClockApplicationIcon : public SBApplicationIcon {
    MV_OBJC_CLASS(SBClockApplicationIcon)
public:
    SBClockApplicationIcon() = default;
};

class SBFolderIcon : public SBIcon {
    MV_OBJC_CLASS(SBFolderIcon)
public:
    SBFolderIcon() = default;
    // The folder's app icons, in order (their images make the folder's picture).
    NSMutableArrayRef icons_ = NSMutableArray::array();
};

// Draws an icon's picture into its layer: the app's PNG cut to the rounded icon
// shape (transparent outside it), so a mask made from contentsImage has that shape.
class SBIconImageView : public UIView {
    MV_OBJC_CLASS(SBIconImageView)
public:
    SBIconImageView() = default;
    id icon() const { return icon_.get(); }
    NSString* location() const { return location_.get(); }
    UIImage* contentsImage() const { return contents_.get(); }
    // Redraws the picture for the current icon, size and appearance.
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

// One icon on the home screen: its image view and its label.
class SBIconView : public UIView {
    MV_OBJC_CLASS(SBIconView)
public:
    SBIconView() = default;
    objc::strong<SBIconImageView> imageView_;
    objc::strong<CATextLayer> label_;
    objc::strong<NSObject> icon_;
    NSStringRef location_;
};

namespace sb {
// The platform's own picture of an icon at `points` x `points`, `scale` pixels per point.
UIImageRef drawIconImage(id icon, double points, double scale, UIUserInterfaceStyle style);
}  // namespace sb
