// The home screen's application and icon classes.
#include <SpringBoard/SpringBoard.h>
#include <platform/device.h>

#include <algorithm>

// release() gives up the reference without dropping it, so these strings stay alive for the whole
// process.
NSString* const SBIconLocationRoot = NSString::string("SBIconLocationRoot").release();
NSString* const SBIconLocationDock = NSString::string("SBIconLocationDock").release();
NSString* const SBIconLocationFolder = NSString::string("SBIconLocationFolder").release();

// ---- applications -------------------------------------------------------------------

static id app_bundleIdentifier(id self, SEL) { return static_cast<SBApplication*>(self)->bundleIdentifier_.get(); }
static id app_displayName(id self, SEL) { return static_cast<SBApplication*>(self)->displayName_.get(); }
static id app_info(id self, SEL) { return static_cast<SBApplication*>(self)->info_.get(); }

// These messages return the same fields as the C++ getters. The icon path has no message here, so
// C++ code reads it through iconPath().
MV_OBJC_IMPLEMENT(SBApplication, NSObject, [](Class c) {
    objc::addFunction(c, "bundleIdentifier", &app_bundleIdentifier);
    objc::addFunction(c, "displayName", &app_displayName);
    objc::addFunction(c, "info", &app_info);
})

static id info_bundleIdentifier(id self, SEL) { return static_cast<SBApplicationInfo*>(self)->bundleIdentifier_.get(); }
static id info_displayName(id self, SEL) { return static_cast<SBApplicationInfo*>(self)->displayName_.get(); }
// The platform's own icon class for the app.
static Class info_iconClass(id self, SEL) {
    // The match is on the exact identifier: "com.apple.mobiletimer" gives the clock class, and
    // "com.apple.mobiletimer2" would give SBApplicationIcon. An info without an identifier also
    // ends at SBApplicationIcon.
    auto* info = static_cast<SBApplicationInfo*>(self);
    std::string bundle = info->bundleIdentifier_ ? info->bundleIdentifier_->str() : std::string();
    if (bundle == "com.apple.mobilecal") return SBCalendarApplicationIcon::class_();
    if (bundle == "com.apple.mobiletimer") return SBClockApplicationIcon::class_();
    return SBApplicationIcon::class_();
}

MV_OBJC_IMPLEMENT(SBApplicationInfo, NSObject, [](Class c) {
    objc::addFunction(c, "bundleIdentifier", &info_bundleIdentifier);
    objc::addFunction(c, "displayName", &info_displayName);
    objc::addFunction(c, "iconClass", &info_iconClass);
})

SBApplicationController* SBApplicationController::sharedInstance() {
    // Made on the first call and kept for the life of the process, so callers may hold the plain
    // pointer.
    static SBApplicationController* shared = objc::make<SBApplicationController>().release();
    return shared;
}

// Rebuilds the list from nothing, so a second call does not add apps twice. If the folder cannot
// be listed, the list stays empty. Clearing drops the array's references: a plain SBApplication
// pointer from an earlier lookup lasts only while something else retains that app.
void SBApplicationController::loadInstalledApplications() {
    applications_->removeAllObjects();
    auto* fm = NSFileManager::defaultManager();
    auto bundles = fm->contentsOfDirectoryAtPath(ns::str("/Applications"));
    if (!bundles) return;
    std::vector<std::string> names;
    for (auto& b : *bundles)
        if (auto* s = objc::cast<NSString>(b.get()); s && s->hasSuffix(".app")) names.push_back(s->str());
    // A directory listing has no promised order, so sorting keeps the list the same from run to
    // run. The comparison is by bytes: "Zoo.app" comes before "apple.app".
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        std::string folder = "/Applications/" + name;
        auto plist = NSDictionary::dictionaryWithContentsOfFile(ns::str(folder + "/Info.plist"));
        if (!plist) continue;
        // The identifier is the key for lookups and becomes the icon's node identifier, so a
        // bundle without a usable one is skipped.
        auto* bundleId = objc::cast<NSString>(plist->objectForKey("CFBundleIdentifier"));
        if (!bundleId || bundleId->str().empty()) continue;
        // The name falls back in three steps: CFBundleDisplayName, CFBundleName, then the folder
        // name without its suffix. "Notes.app" has 9 characters, so substr(0, 5) leaves "Notes".
        // The suffix test above guarantees that there are 4 characters to cut.
        auto* display = objc::cast<NSString>(plist->objectForKey("CFBundleDisplayName"));
        if (!display) display = objc::cast<NSString>(plist->objectForKey("CFBundleName"));
        // The name is used as written, with no extension added: "Icon.png" in Notes.app gives
        // /Applications/Notes.app/Icon.png, while "art/Icon.png" leaves iconPath_ unset.
        auto* iconFile = objc::cast<NSString>(plist->objectForKey("CFBundleIconFile"));
        auto app = objc::make<SBApplication>();
        app->bundleIdentifier_ = NSString::string(bundleId->str());
        app->displayName_ =
            display ? NSString::string(display->str()) : NSString::string(name.substr(0, name.size() - 4));
        // Only a plain file name inside the app's folder names its icon.
        if (iconFile && iconFile->str().find('/') == std::string::npos && iconFile->str() != ".." &&
            !iconFile->str().empty())
            app->iconPath_ = NSString::string(folder + "/" + iconFile->str());
        // The info repeats the identifier and name so that info_iconClass can choose a class
        // without reaching back to the app.
        auto info = objc::make<SBApplicationInfo>();
        info->bundleIdentifier_ = app->bundleIdentifier_;
        info->displayName_ = app->displayName_;
        app->info_ = info;
        applications_->addObject(app);
    }
}

// A linear search that returns the first match. If A.app and B.app carry the same identifier, both
// are in the list and A.app is found. The caller gets a borrowed pointer, or null when nothing
// matches.
SBApplication* SBApplicationController::applicationWithBundleIdentifier(std::string_view bundleId) const {
    for (auto& a : *applications_) {
        // The cast is unchecked, so the array must hold nothing but SBApplication objects, as
        // loadInstalledApplications fills it.
        auto* app = static_cast<SBApplication*>(static_cast<objc_object*>(a.get()));
        if (app->bundleIdentifier_ && app->bundleIdentifier_->str() == bundleId) return app;
    }
    return nullptr;
}

static id controller_shared(id, SEL) { return SBApplicationController::sharedInstance(); }
static id controller_all(id self, SEL) {
    // Callers get their own array, so changing it or reloading the apps does not disturb the other
    // side. The app objects in it are shared. The autorelease balances the reference that
    // mutableCopy returns.
    return objc::autoreleased(static_cast<SBApplicationController*>(self)->applications_->mutableCopy());
}
static id controller_withBundle(id self, SEL, id bundleId) {
    // An argument that is nil or not a string gives nil, like an unknown identifier.
    auto* s = objc::cast<NSString>(bundleId);
    return s ? static_cast<SBApplicationController*>(self)->applicationWithBundleIdentifier(s->str()) : nullptr;
}

MV_OBJC_IMPLEMENT(SBApplicationController, NSObject, [](Class c) {
    // A class method lives on the metaclass, which is what object_getClass returns for a class.
    // Added to c itself, sharedInstance would answer on instances instead.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "sharedInstance", &controller_shared);
    objc::addFunction(c, "allApplications", &controller_all);
    objc::addFunction(c, "applicationWithBundleIdentifier:", &controller_withBundle);
})

// ---- icons ------------------------------------------------------------------------

static id icon_nodeIdentifier(id self, SEL) { return static_cast<SBIcon*>(self)->nodeIdentifier_.get(); }
static id icon_displayName(id self, SEL) { return static_cast<SBIcon*>(self)->displayName_.get(); }

MV_OBJC_IMPLEMENT(SBIcon, NSObject, [](Class c) {
    objc::addFunction(c, "nodeIdentifier", &icon_nodeIdentifier);
    objc::addFunction(c, "displayName", &icon_displayName);
})

static id appIcon_initWithApplication(id self, SEL, id app) {
    auto* icon = static_cast<SBApplicationIcon*>(self);
    // With nil or an object of another class, the icon is still returned, but it has no
    // application and its identifier and name are left as they were.
    auto* application = objc::cast<SBApplication>(app);
    icon->application_ = application;
    if (application) {
        icon->nodeIdentifier_ = application->bundleIdentifier_;
        icon->displayName_ = application->displayName_;
    }
    return self;
}
static id appIcon_application(id self, SEL) { return static_cast<SBApplicationIcon*>(self)->application_.get(); }
// The location is ignored in these three functions: an icon gets the same view class on a page, in
// the dock or in a folder.
static Class appIcon_viewClass(id, SEL, id) { return SBIconImageView::class_(); }
static Class clockIcon_viewClass(id, SEL, id) { return SBClockApplicationIconImageView::class_(); }
static Class folderIcon_viewClass(id, SEL, id) { return SBFolderIconImageView::class_(); }

// The calendar and clock icons inherit these methods. The clock replaces just
// iconImageViewClassForLocation:, and the calendar differs by its class alone.
MV_OBJC_IMPLEMENT(SBApplicationIcon, SBIcon, [](Class c) {
    objc::addFunction(c, "initWithApplication:", &appIcon_initWithApplication);
    objc::addFunction(c, "application", &appIcon_application);
    objc::addFunction(c, "iconImageViewClassForLocation:", &appIcon_viewClass);
})

MV_OBJC_IMPLEMENT(SBCalendarApplicationIcon, SBApplicationIcon, [](Class) {})

MV_OBJC_IMPLEMENT(SBClockApplicationIcon, SBApplicationIcon,
                  [](Class c) { objc::addFunction(c, "iconImageViewClassForLocation:", &clockIcon_viewClass); })

static id folderIcon_icons(id self, SEL) {
    // A copy, for the same reason as in controller_all: the folder's own order and contents change
    // through addIcon, not through this result.
    return objc::autoreleased(static_cast<SBFolderIcon*>(self)->icons_->mutableCopy());
}

MV_OBJC_IMPLEMENT(SBFolderIcon, SBIcon, [](Class c) {
    objc::addFunction(c, "iconImageViewClassForLocation:", &folderIcon_viewClass);
    objc::addFunction(c, "folderIcons", &folderIcon_icons);
})

// ---- icon image views -----------------------------------------------------------------

// The picture is drawn at the standard icon size whatever the frame: frame
// changes scale it, as the layer's contents are stretched to its bounds.
static constexpr double kIconPoints = 60;

void SBIconImageView::updateImage() {
    // Without an icon both the kept image and the layer are cleared, so contentsImage and the
    // screen agree.
    if (!icon_) {
        contents_ = nullptr;
        layer_->setContents(nullptr);
        return;
    }
    // Asked by message rather than by a C++ call, so an override or hook of traitCollection is
    // respected. With no traits the picture is drawn for the light style.
    UITraitCollection* traits = objc::send<UITraitCollection*>(static_cast<id>(this), "traitCollection"_sel);
    UIUserInterfaceStyle style = traits ? traits->userInterfaceStyle() : UIUserInterfaceStyleLight;
    // contents_ keeps the image for contentsImage, and the layer gets its CGImage. If drawing
    // yields nothing, the layer is emptied rather than left with the previous icon's picture.
    contents_ = sb::drawIconImage(icon_.get(), kIconPoints, UIScreen::mainScreen()->scale(), style);
    layer_->setContents(contents_ ? contents_->CGImage() : nullptr);
}

static void imageView_setIcon(id self, SEL, id icon, id location, bool) {
    auto* v = static_cast<SBIconImageView*>(self);
    // The icon must be stored before updateImage, which reads icon_. The animated flag is unnamed
    // and unused: the picture changes at once. A location that is not a string is stored as null.
    v->icon_ = objc::strong<NSObject>(static_cast<NSObject*>(icon));
    v->location_ = objc::cast<NSString>(location);
    v->updateImage();
}
static id imageView_icon(id self, SEL) { return static_cast<SBIconImageView*>(self)->icon(); }
static id imageView_location(id self, SEL) { return static_cast<SBIconImageView*>(self)->location(); }
static id imageView_contentsImage(id self, SEL) { return static_cast<SBIconImageView*>(self)->contentsImage(); }
// The style is drawn into the picture, so a change of appearance needs a new image.
static void imageView_traitChange(id self, SEL, id) { static_cast<SBIconImageView*>(self)->updateImage(); }
static void imageView_setFrame(id self, SEL, CGRect frame) {
    // The qualified call goes straight to UIView's C++ method; sending setFrame: to self here
    // would come back to this function. Because the class has its own setFrame: entry,
    // MSHookMessageEx finds it as an own method and needs no forwarder.
    static_cast<SBIconImageView*>(self)->UIView::setFrame(frame);
}

MV_OBJC_IMPLEMENT(SBIconImageView, UIView, [](Class c) {
    objc::addFunction(c, "setIcon:location:animated:", &imageView_setIcon);
    objc::addFunction(c, "icon", &imageView_icon);
    objc::addFunction(c, "location", &imageView_location);
    objc::addFunction(c, "contentsImage", &imageView_contentsImage);
    objc::addFunction(c, "setFrame:", &imageView_setFrame);
    objc::addFunction(c, "traitCollectionDidChange:", &imageView_traitChange);
})

MV_OBJC_IMPLEMENT(SBClockApplicationIconImageView, SBIconImageView, [](Class) {})
MV_OBJC_IMPLEMENT(SBFolderIconImageView, SBIconImageView, [](Class) {})
MV_OBJC_IMPLEMENT(SBIconView, UIView, [](Class) {})

namespace {
struct RegisterSpringBoard {
    // Each class_() call is made for its effect, and the result is dropped. Running from a static
    // object's constructor, it makes the classes known before other code looks them up by name.
    RegisterSpringBoard() {
        (void)SBApplication::class_();
        (void)SBApplicationInfo::class_();
        (void)SBApplicationController::class_();
        (void)SBIcon::class_();
        (void)SBApplicationIcon::class_();
        (void)SBCalendarApplicationIcon::class_();
        (void)SBClockApplicationIcon::class_();
        (void)SBFolderIcon::class_();
        (void)SBIconImageView::class_();
        (void)SBClockApplicationIconImageView::class_();
        (void)SBFolderIconImageView::class_();
        (void)SBIconView::class_();
    }
} registerSpringBoard;
}  // namespace
