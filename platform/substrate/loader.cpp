/*
 * Picks the dylibs in one folder that are meant for a given host and opens them one after another
 * with dlopen. A library qualifies through the plist beside it, which has to list the host's
 * bundle identifier. A failed open is kept as error text in that library's entry and logged, and
 * the loop goes on with the next one.
 */
#include <Foundation/Foundation.h>
#include <plat/Device.h>
#include <substrate/Loader.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace substrate {

namespace {

constexpr const char* kFolder = "/Library/MobileSubstrate/DynamicLibraries";

// A missing plist, Filter or Bundles gives false, so a library without a filter stays unloaded.
// Identifiers must match exactly, including case, and entries that are not strings are passed
// over.
bool filterNames(const NSDictionary* plist, const std::string& bundleId) {
    auto* filter = plist ? objc::cast<NSDictionary>(plist->objectForKey("Filter")) : nullptr;
    auto* bundles = filter ? objc::cast<NSArray>(filter->objectForKey("Bundles")) : nullptr;
    if (!bundles) return false;
    for (auto& b : *bundles)
        if (auto* s = objc::cast<NSString>(b.get()); s && s->str() == bundleId) return true;
    return false;
}

}  // namespace

std::vector<Loaded> injectLibraries(const std::string& bundleIdentifier) {
    std::vector<Loaded> result;
    void* pool = objc_autoreleasePoolPush();
    auto names = plat::device::listDirectory(kFolder);
    std::vector<std::string> dylibs;
    for (auto& n : names ? *names : std::vector<std::string>{})
        if (n.size() > 6 && n.ends_with(".dylib")) dylibs.push_back(n);
    std::sort(dylibs.begin(), dylibs.end());
    for (auto& name : dylibs) {
        // Cutting the 6 characters of ".dylib" turns "Tweak.dylib" into "Tweak", the stem that the
        // plist and the library share.
        std::string base = std::string(kFolder) + "/" + name.substr(0, name.size() - 6);
        auto plist = NSDictionary::dictionaryWithContentsOfFile(ns::str(base + ".plist"));
        if (!filterNames(plist, bundleIdentifier)) continue;
        Loaded entry;
        entry.path = base + ".dylib";
        // Opened through the device so a link cannot pull in a library from outside it.
        int fd = plat::device::open(entry.path, O_RDONLY);
        if (fd < 0) {
            entry.error = "cannot open";
        } else {
            std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
            void* handle = dlopen(viaFd.c_str(), RTLD_NOW | RTLD_GLOBAL);
            if (handle) entry.ok = true;
            else if (const char* e = dlerror()) entry.error = e;
            ::close(fd);
        }
        if (!entry.ok) NSLog("MS:Error: %s: %s", entry.path.c_str(), entry.error.c_str());
        result.push_back(std::move(entry));
    }
    objc_autoreleasePoolPop(pool);
    return result;
}

}  // namespace substrate
