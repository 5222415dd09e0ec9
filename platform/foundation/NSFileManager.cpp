// The file manager on device paths.
#include <Foundation/Foundation.h>
#include <plat/device/FileSystem.h>

// Answers file questions by passing device paths to plat::device and turning the results into
// Foundation objects or plain booleans. A null path is answered with false or null before the
// device is asked. One shared manager serves C++ callers and the Objective-C message alike.
NSFileManager* NSFileManager::defaultManager() {
    // Releasing the owning reference into a static pointer keeps the manager alive until the
    // process ends.
    static NSFileManager* shared = objc::make<NSFileManager>().release();
    return shared;
}

bool NSFileManager::fileExistsAtPath(const NSString* path) const { return path && plat::device::exists(path->str()); }

// The flag is written only when the path exists; on false it keeps the caller's value.
bool NSFileManager::fileExistsAtPath(const NSString* path, bool* isDirectory) const {
    if (!path || !plat::device::exists(path->str())) return false;
    if (isDirectory) *isDirectory = plat::device::isDirectory(path->str());
    return true;
}

NSArrayRef NSFileManager::contentsOfDirectoryAtPath(const NSString* path) const {
    if (!path) return nullptr;
    auto names = plat::device::listDirectory(path->str());
    // Null means the listing failed; an empty folder gives an empty array.
    if (!names) return nullptr;
    std::vector<objc::strong<NSObject>> items;
    items.reserve(names->size());
    for (auto& n : *names) items.emplace_back(NSString::string(n));
    return NSArray::arrayWithObjects(std::move(items));
}

bool NSFileManager::createDirectoryAtPath(const NSString* path, bool) const {
    return path && plat::device::makeDirectories(path->str()).ok();
}

static bool fm_fileExists(id self, SEL, NSString* path) {
    return static_cast<NSFileManager*>(self)->fileExistsAtPath(path);
}
static id fm_default(id, SEL) { return NSFileManager::defaultManager(); }

MV_OBJC_IMPLEMENT(NSFileManager, NSObject, [](Class c) {
    objc::addFunction(c, "fileExistsAtPath:", &fm_fileExists);
    // The class of a class object is its metaclass, so this becomes a class method.
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "defaultManager", &fm_default);
})

namespace {
struct RegisterFileManager {
    RegisterFileManager() { (void)NSFileManager::class_(); }
} registerFileManager;
}  // namespace
