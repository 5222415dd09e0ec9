/*
 * Scans /Applications for app bundles and keeps an SBApplication for those whose Info.plist gives
 * an identifier. loadInstalledApplications() has to run before a lookup can find anything, and
 * each call rebuilds the list from disk. Lookups from C++ or by message return objects the list
 * owns, so a caller that keeps one across a reload needs its own reference.
 */
#include <SpringBoard/SBApplicationController.h>

#include <algorithm>

SBApplicationController* SBApplicationController::sharedInstance() {
    // Giving up the owning pointer keeps the shared object alive until the process ends.
    static SBApplicationController* shared = objc::make<SBApplicationController>().release();
    return shared;
}

void SBApplicationController::loadInstalledApplications() {
    // Cleared first, so the list ends up empty, not stale, when the folder can't be read.
    applications_->removeAllObjects();
    auto* fm = NSFileManager::defaultManager();
    auto bundles = fm->contentsOfDirectoryAtPath(ns::str("/Applications"));
    if (!bundles) return;
    std::vector<std::string> names;
    for (auto& b : *bundles)
        if (auto* s = objc::cast<NSString>(b.get()); s && s->hasSuffix(".app")) names.push_back(s->str());
    // Directory order is not defined. Sorting makes the list repeatable and settles which of two
    // bundles with the same identifier is found, as the lookup returns the first match.
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        std::string folder = "/Applications/" + name;
        auto plist = NSDictionary::dictionaryWithContentsOfFile(ns::str(folder + "/Info.plist"));
        if (!plist) continue;
        auto* bundleId = objc::cast<NSString>(plist->objectForKey("CFBundleIdentifier"));
        if (!bundleId || bundleId->str().empty()) continue;
        auto* display = objc::cast<NSString>(plist->objectForKey("CFBundleDisplayName"));
        // The name falls back to CFBundleName and then to the folder's name, where "Notes.app"
        // gives "Notes".
        if (!display) display = objc::cast<NSString>(plist->objectForKey("CFBundleName"));
        auto* iconFile = objc::cast<NSString>(plist->objectForKey("CFBundleIconFile"));
        // Only a plain file name inside the app's folder names its icon.
        NSStringRef iconPath;
        // Otherwise the path stays null, and the app is drawn with the placeholder tile.
        if (iconFile && iconFile->str().find('/') == std::string::npos && iconFile->str() != ".." &&
            !iconFile->str().empty())
            iconPath = NSString::string(folder + "/" + iconFile->str());
        NSStringRef displayName =
            NSString::string(display ? display->str() : name.substr(0, name.size() - std::string(".app").size()));
        applications_->addObject(
            SBApplication::applicationWithBundleIdentifier(NSString::string(bundleId->str()), displayName, iconPath));
    }
}

SBApplication* SBApplicationController::applicationWithBundleIdentifier(std::string_view bundleId) const {
    for (auto& a : *applications_) {
        auto* app = static_cast<SBApplication*>(static_cast<objc_object*>(a.get()));
        if (app->bundleIdentifier() && app->bundleIdentifier()->str() == bundleId) return app;
    }
    return nullptr;
}

static id controller_shared(id, SEL) { return SBApplicationController::sharedInstance(); }
static id controller_all(id self, SEL) {
    // A copy, so changing the returned array leaves the controller's list alone; the applications
    // in it are shared.
    return objc::autoreleased(static_cast<SBApplicationController*>(self)->applications()->mutableCopy());
}
static id controller_withBundle(id self, SEL, id bundleId) {
    auto* s = objc::cast<NSString>(bundleId);
    return s ? static_cast<SBApplicationController*>(self)->applicationWithBundleIdentifier(s->str()) : nullptr;
}

MV_OBJC_IMPLEMENT(SBApplicationController, NSObject, [](Class c) {
    // A message to the class itself has to be added to the metaclass, which object_getClass
    // returns for a class.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "sharedInstance", &controller_shared);
    objc::addFunction(c, "allApplications", &controller_all);
    objc::addFunction(c, "applicationWithBundleIdentifier:", &controller_withBundle);
})

namespace {
struct RegisterApplicationController {
    RegisterApplicationController() { (void)SBApplicationController::class_(); }
} registerApplicationController;
}  // namespace
