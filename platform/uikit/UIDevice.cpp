#include <UIKit/UIDevice.h>
#include <platform/device.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The version does not change while the system runs; it is read once per device
// root (tests and tools switch devices within one process).
struct VersionCache {
    std::mutex m;
    std::string root;
    bool valid = false;
    NSStringRef version;
};
VersionCache& cache() {
    static auto* c = new VersionCache;
    return *c;
}

NSStringRef readVersion() {
    auto plist =
        NSDictionary::dictionaryWithContentsOfFile(ns::str("/System/Library/CoreServices/SystemVersion.plist"));
    auto* v = plist ? objc::cast<NSString>(plist->objectForKey("ProductVersion")) : nullptr;
    return NSString::string(v ? v->str() : std::string());
}

}  // namespace

UIDevice* UIDevice::currentDevice() {
    static UIDevice* device = objc::make<UIDevice>().release();
    return device;
}

NSString* UIDevice::systemVersion() const {
    VersionCache& c = cache();
    std::lock_guard g(c.m);
    const std::string& root = plat::device::root();
    if (!c.valid || c.root != root) {
        c.version = readVersion();
        c.root = root;
        c.valid = true;
    }
    return c.version.get();
}

bool plat::ui::systemVersionAtLeast(int major, int minor) {
    const std::string& v = UIDevice::currentDevice()->systemVersion()->str();
    int haveMajor = 11, haveMinor = 0;
    if (!v.empty() && v[0] >= '0' && v[0] <= '9') {
        char* end = nullptr;
        haveMajor = static_cast<int>(std::strtol(v.c_str(), &end, 10));
        haveMinor = end && *end == '.' ? static_cast<int>(std::strtol(end + 1, nullptr, 10)) : 0;
    }
    return haveMajor != major ? haveMajor > major : haveMinor >= minor;
}

static id device_current(id, SEL) { return UIDevice::currentDevice(); }
static id device_systemVersion(id self, SEL) { return static_cast<UIDevice*>(self)->systemVersion(); }

MV_OBJC_IMPLEMENT(UIDevice, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "currentDevice", &device_current);
    objc::addFunction(c, "systemVersion", &device_systemVersion);
})
