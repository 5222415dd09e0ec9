/*
 * Finds bundles by path, reads their info dictionaries and loads their executables into the
 * process. bundleWithPath hands out one shared object per device root and normalized path, from a
 * locked table that is never emptied. Asking for the principal class drives the rest: it loads the
 * bundle, which needs the executable's path, which in turn comes from the info dictionary, read
 * once on first use. The registration at the end makes the same methods available as Objective-C
 * messages.
 */
#include <Foundation/NSBundle.h>
#include <Foundation/NSObjCRuntime.h>
#include <plat/device/FileSystem.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace {

struct Bundles {
    std::mutex m;
    std::map<std::string, NSBundleRef> byPath;  // bundles live as long as the process, as on the device
};
Bundles& bundles() {
    // Allocated and never destroyed, so the table can still be used while other static objects are
    // torn down at exit.
    static auto* b = new Bundles;
    return *b;
}

}  // namespace

NSBundle* NSBundle::bundleWithPath(const NSString* path) {
    if (!path) return nullptr;
    // Normalized before the lookup, so that different spellings of one path share a bundle. A path
    // that is no folder returns before it can leave an entry.
    auto normal = plat::device::normalize(path->str());
    if (!normal || !plat::device::isDirectory(*normal)) return nullptr;
    Bundles& b = bundles();
    std::lock_guard g(b.m);
    // The cache is per device root: tools and tests switch devices within one process.
    std::string key = plat::device::root() + "\n" + *normal;
    // Creates an empty slot for a new key, filled below under the same lock. The table owns the
    // bundle; callers get a borrowed pointer.
    auto& slot = b.byPath[key];
    if (!slot) {
        slot = objc::make<NSBundle>();
        slot->path_ = NSString::string(*normal);
    }
    return slot.get();
}

NSDictionary* NSBundle::infoDictionary() {
    if (!infoRead_) {
        // Set before the read, so a missing or unreadable Info.plist is not tried again at each
        // call. A file that appears later is not noticed by this bundle.
        infoRead_ = true;
        info_ = NSDictionary::dictionaryWithContentsOfFile(ns::str(path_->str() + "/Info.plist"));
    }
    return info_.get();
}

NSStringRef NSBundle::executablePath() {
    NSDictionary* info = infoDictionary();
    auto* exe = info ? objc::cast<NSString>(info->objectForKey("CFBundleExecutable")) : nullptr;
    // Without a usable CFBundleExecutable the folder's name serves, less its extension: "Demo.app"
    // gives "Demo".
    std::string name =
        exe && !exe->str().empty() ? exe->str() : path_->lastPathComponent()->stringByDeletingPathExtension()->str();
    // Only a file inside the bundle's own folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return nullptr;
    return NSString::string(path_->str() + "/" + name);
}

bool NSBundle::load() {
    if (loaded_) return true;
    NSStringRef exe = executablePath();
    if (!exe) {
        NSLog("NSBundle: %@ has no executable to load", static_cast<id>(path_.get()));
        return false;
    }
    // Only the descriptor's number is passed on, as a /proc path. The dynamic loader opens that
    // path itself, so the descriptor is needed just until dlopen returns.
    int fd = plat::device::openForReading(exe->str());
    if (fd < 0) {
        NSLog("NSBundle: cannot open %@", static_cast<id>(exe.get()));
        return false;
    }
    // Opened through the device's own descriptor, so that a link cannot pull in a file outside it.
    std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
    dlerror();
    // RTLD_NOW resolves the symbols here, so a missing function fails the load and not some later
    // call. RTLD_GLOBAL offers the bundle's symbols to libraries loaded after it.
    handle_ = dlopen(viaFd.c_str(), RTLD_NOW | RTLD_GLOBAL);
    std::string error = handle_ ? std::string() : std::string(dlerror() ? dlerror() : "unknown error");
    ::close(fd);
    if (!handle_) {
        NSLog("NSBundle: cannot load %@: %s", static_cast<id>(exe.get()), error.c_str());
        return false;
    }
    // Set only on success: a failed load is tried again at the next call, a successful one is not
    // repeated.
    loaded_ = true;
    return true;
}

Class NSBundle::principalClass() {
    // Loads first, because the named class may be defined only in the bundle's own executable, and
    // objc_getClass finds it once that has registered it.
    if (!load()) return nullptr;
    NSDictionary* info = infoDictionary();
    auto* name = info ? objc::cast<NSString>(info->objectForKey("NSPrincipalClass")) : nullptr;
    if (!name || name->str().empty()) {
        NSLog("NSBundle: %@ names no NSPrincipalClass", static_cast<id>(path_.get()));
        return nullptr;
    }
    Class cls = objc_getClass(name->UTF8String());
    if (!cls) NSLog("NSBundle: %@ has no class %@", static_cast<id>(path_.get()), static_cast<id>(name));
    return cls;
}

NSStringRef NSBundle::pathForResource(const NSString* name, const NSString* type) const {
    if (!name || name->str().empty() || name->str().find('/') != std::string::npos) return nullptr;
    std::string file = name->str();
    // "icon" with type "png" looks for "icon.png"; a null or empty type leaves the name as given.
    // The file must lie directly in the bundle's folder.
    if (type && !type->str().empty()) file += "." + type->str();
    std::string full = path_->str() + "/" + file;
    return plat::device::exists(full) ? NSString::string(full) : nullptr;
}

void NSBundle::registerMessages(Class c) {
    // Added to the metaclass, which makes this a class method; the ones that follow go on the
    // class itself and answer for instances.
    objc::addFunction(
        object_getClass(reinterpret_cast<id>(c)), "bundleWithPath:", +[](id, SEL, id path) -> id {
            return NSBundle::bundleWithPath(objc::cast<NSString>(path));
        });
    objc::addFunction(
        c, "bundlePath", +[](id self, SEL) -> id { return static_cast<NSBundle*>(self)->bundlePath(); });
    objc::addFunction(
        c, "infoDictionary", +[](id self, SEL) -> id { return static_cast<NSBundle*>(self)->infoDictionary(); });
    objc::addFunction(
        c, "objectForInfoDictionaryKey:", +[](id self, SEL, id key) -> id {
            NSDictionary* info = static_cast<NSBundle*>(self)->infoDictionary();
            return info ? info->objectForKey(key) : nullptr;
        });
    objc::addFunction(
        c, "bundleIdentifier", +[](id self, SEL) -> id {
            NSDictionary* info = static_cast<NSBundle*>(self)->infoDictionary();
            return info ? objc::cast<NSString>(info->objectForKey("CFBundleIdentifier")) : nullptr;
        });
    // executablePath returns an owned reference, while an Objective-C caller expects one it need
    // not release, hence the autorelease.
    objc::addFunction(
        c, "executablePath",
        +[](id self, SEL) -> id { return objc::autoreleased(static_cast<NSBundle*>(self)->executablePath()); });
    objc::addMethod<&NSBundle::load>(c, "load");
    objc::addMethod<&NSBundle::isLoaded>(c, "isLoaded");
    objc::addMethod<&NSBundle::principalClass>(c, "principalClass");
    objc::addFunction(
        c, "pathForResource:ofType:", +[](id self, SEL, id name, id type) -> id {
            return objc::autoreleased(
                static_cast<NSBundle*>(self)->pathForResource(objc::cast<NSString>(name), objc::cast<NSString>(type)));
        });
}

MV_OBJC_IMPLEMENT(NSBundle, NSObject, &NSBundle::registerMessages)

namespace {
// The constructor runs during static initialization, so Objective-C code can look the class up by
// name before any C++ code has used NSBundle.
struct RegisterBundle {
    RegisterBundle() { (void)NSBundle::class_(); }
} registerBundle;
}  // namespace
