/*
 * Builds a throwaway device in a fresh temporary folder and makes it the current device through
 * the process-wide plat::sim environment. create switches the environment before it makes a single
 * folder or file, because the plat::device calls take device paths and no root. addTheme,
 * writePlist and writeFile likewise need this device to be still the current one. The destructor
 * puts back the environment found at creation, so overlapping scratch devices must be destroyed in
 * reverse order.
 */
#include "ScratchDevice.h"

#include "Device.h"

#include <HookTable.h>
#include <Snapshot.h>
#include <morvane/Shared.h>
#include <plat/Device.h>
#include <plat/plist/Codec.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli::theme {

namespace {

// The elements of an initializer_list are const, so they are handed to set as they are and cannot
// be moved from.
plat::plist::Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    plat::plist::Dictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return d;
}

}  // namespace

// Each failure after mkdtemp returns through the unique_ptr, whose destructor undoes the steps
// done so far. For that, root_ and previous_ are filled before configure, the first step that can
// then fail.
plat::Result<std::unique_ptr<ScratchDevice>> ScratchDevice::create(const std::string& iosVersion) {
    using R = plat::Result<std::unique_ptr<ScratchDevice>>;
    // mkdtemp replaces the six X's in place, so afterwards the string holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "morvane-theme-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return R::failure("cannot make a scratch device in " + pattern);
    std::unique_ptr<ScratchDevice> device(new ScratchDevice());
    device->root_ = pattern;
    device->previous_ = plat::sim::current();
    plat::sim::Environment env = device->previous_;
    env.deviceRoot = pattern;
    if (auto configured = plat::sim::configure(env); !configured) return R::failure(configured.error());
    // Stays open for the device's whole life. Pools nest per thread, so the device must be
    // destroyed on the thread that created it.
    device->pool_ = objc_autoreleasePoolPush();
    for (const char* folder : {"/System/Library/CoreServices", "/Applications", "/var/mobile/Library/Preferences",
                               morvane::kThemeRootFirst, morvane::kThemeRootSecond, "/.simulator"})
        if (auto made = plat::device::makeDirectories(folder); !made) return R::failure(made.error());
    const std::pair<const char*, Value> files[] = {
        {"/System/Library/CoreServices/SystemVersion.plist",
         Value(dict({{"ProductName", "iPhone OS"}, {"ProductVersion", Value(iosVersion)}}))},
        {"/.simulator/device.plist", Value(dict({{"locale", "en_US"},
                                                 {"timeZone", "UTC"},
                                                 {"refreshRate", 60},
                                                 {"screenWidth", kSampleScreenWidth},
                                                 {"screenHeight", kSampleScreenHeight},
                                                 {"screenScale", kSampleScreenScale}}))},
    };
    for (auto& [path, value] : files)
        if (auto written = device->writePlist(path, value); !written) return R::failure(written.error());
    return device;
}

ScratchDevice::~ScratchDevice() {
    // pool_ is null when configure failed in create. The pool drains first, while the device's
    // folder and environment are still there for objects released now.
    if (pool_) objc_autoreleasePoolPop(pool_);
    (void)plat::sim::configure(previous_);
    // With an error_code, remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

const char* ScratchDevice::themeRoot(bool second) {
    return second ? morvane::kThemeRootSecond : morvane::kThemeRootFirst;
}

plat::Result<CopyReport> ScratchDevice::addTheme(const fs::path& folder, const std::string& name, bool secondRoot) {
    using R = plat::Result<CopyReport>;
    std::string target = std::string(themeRoot(secondRoot)) + name;
    if (auto made = plat::device::makeDirectories(target); !made) return R::failure(made.error());
    // The target is a device path and goes through plat::device; the source below is a host path
    // and uses the plain open. copyTree then needs only the two descriptors.
    int dest = plat::device::open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest < 0) return R::failure("cannot open " + target + " on the scratch device");
    int source = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source < 0) {
        ::close(dest);
        return R::failure("cannot open " + folder.string());
    }
    auto copied = copyTree(source, dest, CopyMode::LinkOrCopy);
    ::close(source);
    ::close(dest);
    return copied;
}

plat::Result<void> ScratchDevice::writePlist(const std::string& devicePath, const Value& value) {
    std::string xml = plat::plist::toXML(value);
    return writeFile(devicePath, std::vector<uint8_t>(xml.begin(), xml.end()));
}

plat::Result<void> ScratchDevice::writeFile(const std::string& devicePath, const std::vector<uint8_t>& bytes) {
    // The parent of "/.simulator/device.plist" is "/.simulator"; for a file directly under "/" it
    // is empty and there is nothing to make.
    std::string parent = devicePath.substr(0, devicePath.rfind('/'));
    if (!parent.empty())
        if (auto made = plat::device::makeDirectories(parent); !made) return made;
    return plat::device::writeFileAtomic(devicePath, std::span<const uint8_t>(bytes.data(), bytes.size()));
}

void ScratchDevice::setDate(std::optional<double> secondsSince1970) {
    // Starts from the current environment so that only the date changes. previous_ is left alone,
    // so the destructor undoes the date too.
    plat::sim::Environment env = plat::sim::current();
    env.fixedDate = secondsSince1970;
    (void)plat::sim::configure(env);
}

void startEngine() {
    morvane::engine::takeSnapshot();
    morvane::engine::installHookTable();
}

}  // namespace simcli::theme
