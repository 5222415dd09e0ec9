#pragma once

#include <UIKit/UIKit.h>

class SBApplication;
class SBApplicationInfo;
using SBApplicationRef = objc::strong<SBApplication>;
using SBApplicationInfoRef = objc::strong<SBApplicationInfo>;

// What the home screen knows of an app without running it.
class SBApplicationInfo : public NSObject {
    MV_OBJC_CLASS(SBApplicationInfo)
public:
    SBApplicationInfo() = default;
    static SBApplicationInfoRef infoWithBundleIdentifier(NSString* bundleIdentifier, NSString* displayName);
    NSString* bundleIdentifier() const { return bundleIdentifier_.get(); }
    NSString* displayName() const { return displayName_.get(); }

private:
    NSStringRef bundleIdentifier_, displayName_;
};

// An installed app, as the application controller reads it from its Info.plist.
class SBApplication : public NSObject {
    MV_OBJC_CLASS(SBApplication)
public:
    SBApplication() = default;
    // `iconPath` is the device path of the app's icon PNG, or nothing.
    static SBApplicationRef applicationWithBundleIdentifier(NSString* bundleIdentifier, NSString* displayName,
                                                            NSString* iconPath);
    NSString* bundleIdentifier() const { return bundleIdentifier_.get(); }
    NSString* displayName() const { return displayName_.get(); }
    NSString* iconPath() const { return iconPath_.get(); }
    SBApplicationInfo* info() const { return info_.get(); }

private:
    NSStringRef bundleIdentifier_, displayName_, iconPath_;
    SBApplicationInfoRef info_;
};
