/*
 * Answers the system version of the simulated device, read from its SystemVersion.plist and
 * cached. The cache remembers the device generation it was filled under, so a switch of device
 * makes the next systemVersion call read the file again. One mutex covers both check and refill.
 * The rest offers the shared device object and its version to message sends.
 */
#include <UIKit/UIDevice.h>
#include <plat/device/FileSystem.h>

#include <mutex>
#include <string>

namespace {

// The version does not change while the system runs; it is read once per device
// (tests and tools switch devices within one process).
struct VersionCache {
    std::mutex m;
    uint64_t generation = 0;
    bool valid = false;
    NSStringRef version;
};
VersionCache& cache() {
    static auto* c = new VersionCache;
    return *c;
}

// A missing file, a missing key or a value that is not a string gives an empty string, which is
// then cached like a real version.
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
    uint64_t generation = plat::device::generation();
    if (!c.valid || c.generation != generation) {
        c.version = readVersion();
        c.generation = generation;
        c.valid = true;
    }
    // The cache owns the string and drops it when refilled for another device, so a caller keeping
    // it beyond a switch must retain it.
    return c.version.get();
}

static id device_current(id, SEL) { return UIDevice::currentDevice(); }
static id device_systemVersion(id self, SEL) { return static_cast<UIDevice*>(self)->systemVersion(); }

MV_OBJC_IMPLEMENT(UIDevice, NSObject, [](Class c) {
    objc::addFunction(object_getClass(reinterpret_cast<id>(c)), "currentDevice", &device_current);
    objc::addFunction(c, "systemVersion", &device_systemVersion);
})

namespace {
struct RegisterDevice {
    RegisterDevice() { (void)UIDevice::class_(); }
} registerDevice;
}  // namespace
