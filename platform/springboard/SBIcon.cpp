// The home screen's icon classes.
#include <SpringBoard/SBIcon.h>
#include <SpringBoard/SBIconImageView.h>

// These strings live as long as the process. HomeScreen::addIcon() recognises the dock by pointer,
// so pass these objects and not strings of equal text.
NSString* const SBIconLocationRoot = NSString::string("SBIconLocationRoot").release();
NSString* const SBIconLocationDock = NSString::string("SBIconLocationDock").release();
NSString* const SBIconLocationFolder = NSString::string("SBIconLocationFolder").release();

// Both initialisers below set the identity through here: an app uses its bundle identifier, a
// folder one derived from its name.
void SBIcon::setIdentity(NSString* nodeIdentifier, NSString* displayName) {
    nodeIdentifier_ = nodeIdentifier;
    displayName_ = displayName;
}

static id icon_nodeIdentifier(id self, SEL) { return static_cast<SBIcon*>(self)->nodeIdentifier(); }
static id icon_displayName(id self, SEL) { return static_cast<SBIcon*>(self)->displayName(); }

MV_OBJC_IMPLEMENT(SBIcon, NSObject, [](Class c) {
    objc::addFunction(c, "nodeIdentifier", &icon_nodeIdentifier);
    objc::addFunction(c, "displayName", &icon_displayName);
})

id SBApplicationIcon::initWithApplication(SBApplication* application) {
    application_ = application;
    // A null application leaves the identity unset, and the icon's picture is then the tile with a
    // question mark.
    if (application) setIdentity(application->bundleIdentifier(), application->displayName());
    return this;
}

static id appIcon_initWithApplication(id self, SEL, id app) {
    return static_cast<SBApplicationIcon*>(self)->initWithApplication(objc::cast<SBApplication>(app));
}
static id appIcon_application(id self, SEL) { return static_cast<SBApplicationIcon*>(self)->application(); }
// This and the next two ignore the location, so the view class depends on the kind of icon alone.
static Class appIcon_viewClass(id, SEL, id) { return SBIconImageView::class_(); }
static Class clockIcon_viewClass(id, SEL, id) { return SBClockApplicationIconImageView::class_(); }
static Class folderIcon_viewClass(id, SEL, id) { return SBFolderIconImageView::class_(); }

// The calendar and clock classes below inherit these messages. The clock replaces only the view
// class and the calendar nothing: its live picture is chosen by bundle identifier in appPicture().
MV_OBJC_IMPLEMENT(SBApplicationIcon, SBIcon, [](Class c) {
    objc::addFunction(c, "initWithApplication:", &appIcon_initWithApplication);
    objc::addFunction(c, "application", &appIcon_application);
    objc::addFunction(c, "iconImageViewClassForLocation:", &appIcon_viewClass);
})

MV_OBJC_IMPLEMENT(SBCalendarApplicationIcon, SBApplicationIcon, [](Class) {})

MV_OBJC_IMPLEMENT(SBClockApplicationIcon, SBApplicationIcon,
                  [](Class c) { objc::addFunction(c, "iconImageViewClassForLocation:", &clockIcon_viewClass); })

id SBFolderIcon::initWithDisplayName(NSString* name) {
    // A missing name becomes "Folder". The identifier follows from the name shown, so a folder
    // called Games gets "folder:Games".
    NSStringRef shown = NSString::string(name ? name->str() : "Folder");
    setIdentity(NSString::string("folder:" + shown->str()), shown);
    return this;
}

static id folderIcon_icons(id self, SEL) {
    // Returns a copy, so adding to it does not add to the folder; SBFolderIcon::addIcon() does
    // that.
    return objc::autoreleased(static_cast<SBFolderIcon*>(self)->icons()->mutableCopy());
}

MV_OBJC_IMPLEMENT(SBFolderIcon, SBIcon, [](Class c) {
    objc::addFunction(c, "iconImageViewClassForLocation:", &folderIcon_viewClass);
    objc::addFunction(c, "folderIcons", &folderIcon_icons);
})

namespace {
// Constructed during static initialisation, so the icon classes are asked for before the home
// screen is built.
struct RegisterIcons {
    RegisterIcons() {
        (void)SBIcon::class_();
        (void)SBApplicationIcon::class_();
        (void)SBCalendarApplicationIcon::class_();
        (void)SBClockApplicationIcon::class_();
        (void)SBFolderIcon::class_();
    }
} registerIcons;
}  // namespace
