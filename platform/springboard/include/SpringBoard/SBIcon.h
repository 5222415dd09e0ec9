#pragma once

#include <SpringBoard/SBApplication.h>

// Icon locations, as the home screen names them.
extern NSString* const SBIconLocationRoot;
extern NSString* const SBIconLocationDock;
extern NSString* const SBIconLocationFolder;

class SBIcon : public NSObject {
    MV_OBJC_CLASS(SBIcon)
public:
    SBIcon() = default;
    NSString* nodeIdentifier() const { return nodeIdentifier_.get(); }
    NSString* displayName() const { return displayName_.get(); }
    // As the home screen gives them when it makes the icon.
    void setIdentity(NSString* nodeIdentifier, NSString* displayName);

private:
    NSStringRef nodeIdentifier_, displayName_;
};

class SBApplicationIcon : public SBIcon {
    MV_OBJC_CLASS(SBApplicationIcon)
public:
    SBApplicationIcon() = default;
    // -initWithApplication: "@@:@": the app's bundle identifier is the node identifier.
    id initWithApplication(SBApplication* application);
    SBApplication* application() const { return application_.get(); }

private:
    SBApplicationRef application_;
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
    // A folder named `name`; its node identifier is "folder:" and the name.
    id initWithDisplayName(NSString* name);
    // The folder's app icons, in order (their images make the folder's picture).
    NSArray* icons() const { return icons_.get(); }
    void addIcon(id icon) { icons_->addObject(icon); }

private:
    NSMutableArrayRef icons_ = NSMutableArray::array();
};
