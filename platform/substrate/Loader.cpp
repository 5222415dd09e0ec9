#include <Foundation/Foundation.h>
#include <plat/Result.h>
#include <plat/device/FileSystem.h>
#include <substrate/Loader.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace substrate {

namespace {

constexpr const char* kFolder = "/Library/MobileSubstrate/DynamicLibraries";

bool filterNames(const NSDictionary* plist, const std::string& bundleId) {
    auto* filter = plist ? objc::cast<NSDictionary>(plist->objectForKey("Filter")) : nullptr;
    auto* bundles = filter ? objc::cast<NSArray>(filter->objectForKey("Bundles")) : nullptr;
    if (!bundles) return false;
    for (auto& b : *bundles)
        if (auto* s = objc::cast<NSString>(b.get()); s && s->str() == bundleId) return true;
    return false;
}

// The dylibs of the folder by name, each with its filter beside it; none when the
// folder is missing.
std::vector<std::string> dylibNames() {
    std::vector<std::string> dylibs;
    if (auto names = plat::device::listDirectory(kFolder))
        for (auto& n : *names)
            if (n.size() > 6 && n.ends_with(".dylib")) dylibs.push_back(n);
    std::sort(dylibs.begin(), dylibs.end());
    return dylibs;
}

// Opened through the device, so that a link cannot pull in a library from outside
// it. A loaded library keeps its descriptor for the life of the process: the
// dynamic loader knows it by the name "/proc/self/fd/N" and would answer a later
// library opened at the same number with this one.
plat::Result<void> load(const std::string& devicePath) {
    // A FIFO or a folder in a library's place is refused at once, never waited on.
    int fd = plat::device::openForReading(devicePath);
    if (fd < 0) return plat::Result<void>::failure(std::string("cannot open: ") + std::strerror(errno));
    std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
    if (dlopen(viaFd.c_str(), RTLD_NOW | RTLD_GLOBAL)) return plat::Result<void>::success();
    const char* error = dlerror();
    auto failed = plat::Result<void>::failure(error ? error : "dlopen failed");
    ::close(fd);
    return failed;
}

}  // namespace

std::vector<std::string> injectLibraries(const std::string& bundleIdentifier) {
    objc::assertMainThread();
    std::vector<std::string> loaded;
    void* pool = objc_autoreleasePoolPush();
    for (auto& name : dylibNames()) {
        std::string base = std::string(kFolder) + "/" + name.substr(0, name.size() - 6);
        auto plist = NSDictionary::dictionaryWithContentsOfFile(ns::str(base + ".plist"));
        if (!filterNames(plist, bundleIdentifier)) continue;
        std::string path = base + ".dylib";
        // The edge: a library that does not load is a line in the log, nothing more.
        if (auto result = load(path); result) loaded.push_back(std::move(path));
        else NSLog("MS:Error: %s: %s", path.c_str(), result.error().c_str());
    }
    objc_autoreleasePoolPop(pool);
    return loaded;
}

}  // namespace substrate
