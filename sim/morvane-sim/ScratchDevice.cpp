/*
 * Makes a throwaway device folder in the host's temporary directory and points the process-wide
 * simulator environment at it, so that plat::device calls made afterwards act there. The folder
 * starts bare and is either filled with the few files a device needs or first given a mirror of an
 * existing device, made of hard links where the file system allows. Themes are then added and
 * enabled through the same environment. Destroying the object puts the earlier environment back
 * and deletes the folder, so scratch devices that overlap must be destroyed in reverse order of
 * creation.
 */
#include <simcli/ScratchDevice.h>

#include <simcli/Device.h>

#include <morvane/Shared.h>
#include <morvane/engine/HookTable.h>
#include <morvane/engine/Snapshot.h>
#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>
#include <plat/ui/ImageBudget.h>
#include <plat/ui/Screen.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli::theme {

namespace {

plat::plist::Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    plat::plist::Dictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return d;
}

}  // namespace

plat::Result<std::unique_ptr<ScratchDevice>> ScratchDevice::createBare() {
    using R = plat::Result<std::unique_ptr<ScratchDevice>>;
    std::string pattern = (fs::temp_directory_path() / "morvane-theme-XXXXXX").string();
    // mkdtemp fills in the X's in place, so from here on pattern is the real path of the new
    // folder.
    if (!::mkdtemp(pattern.data())) return R::failure("cannot make a scratch device in " + pattern);
    std::unique_ptr<ScratchDevice> device(new ScratchDevice());
    device->root_ = pattern;
    // Saved before configure is tried: if that fails, the destructor runs on the early return and
    // restores this value.
    device->previous_ = plat::sim::current();
    plat::sim::Environment env = device->previous_;
    env.deviceRoot = pattern;
    MV_TRY(plat::sim::configure(env));
    // Pushed once the environment is in place; the destructor pops it before the environment
    // changes back, so objects released by the pop still find this device.
    device->pool_ = objc_autoreleasePoolPush();
    return device;
}

// Adds what is missing and leaves existing files alone. After a mirror, the device's own
// SystemVersion.plist therefore wins and iosVersion goes unused.
plat::Result<void> ScratchDevice::completeWith(const std::string& iosVersion) {
    for (const char* folder : {"/System/Library/CoreServices", "/Applications", "/var/mobile/Library/Preferences",
                               morvane::kThemeRootFirst, morvane::kThemeRootSecond, "/.simulator"})
        MV_TRY(plat::device::makeDirectories(folder));
    const std::pair<const char*, Value> files[] = {
        {"/System/Library/CoreServices/SystemVersion.plist",
         Value(dict({{"ProductName", "iPhone OS"}, {"ProductVersion", Value(iosVersion)}}))},
        {plat::sim::device_settings::kPath, Value(plat::sim::defaultDeviceSettingsFile())},
    };
    for (auto& [path, value] : files)
        if (!plat::device::identityOfPath(path)) MV_TRY(writePlist(path, value));
    return {};
}

plat::Result<std::unique_ptr<ScratchDevice>> ScratchDevice::create(const std::string& iosVersion) {
    auto device = MV_TRY(createBare());
    MV_TRY(device->completeWith(iosVersion));
    return device;
}

namespace {

// The folder `relative` below the one open at `rootFd`, each component opened
// without following a link; -1 when one is missing or a link.
int openBelow(int rootFd, const std::string& relative, int flags = O_RDONLY | O_DIRECTORY) {
    // The loop closes the descriptor it steps away from, so it starts on a duplicate and the
    // caller's rootFd stays open. The result belongs to the caller.
    int fd = ::dup(rootFd);
    size_t at = 0;
    while (fd >= 0 && at < relative.size()) {
        // For "var/mobile" the first round finds the slash at 3, takes "var" and moves to 4; the
        // second finds none, takes "mobile" and sets at to 10, the size, which marks it as last. A
        // leading slash would give an empty first part, which openat refuses, so callers strip it.
        size_t slash = relative.find('/', at);
        std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? relative.size() : slash + 1;
        const bool last = at >= relative.size();
        // The caller's flags apply to the last component alone, which lets the same walk end at a
        // plain file. O_NONBLOCK keeps a FIFO found there from blocking the open.
        int next =
            ::openat(fd, part.c_str(), (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        ::close(fd);
        fd = next;
    }
    return fd;
}

}  // namespace

plat::Result<std::unique_ptr<ScratchDevice>> ScratchDevice::mirror(const fs::path& device,
                                                                   const std::string& exceptTheme,
                                                                   bool exceptSecondRoot) {
    using R = plat::Result<std::unique_ptr<ScratchDevice>>;
    // Opened by host path, and read through descriptors from here on, because plat::device paths
    // lead to the scratch device once createBare has run.
    int root = ::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return R::failure("cannot open the device " + device.string());
    Fd rootFd(root);
    auto made = createBare();
    if (!made) return made;
    std::unique_ptr<ScratchDevice>& scratch = *made;
    const std::string themeRoots[2] = {std::string(morvane::kThemeRootFirst), std::string(morvane::kThemeRootSecond)};
    for (std::string folder :
         {std::string("/Applications"), std::string("/System"), std::string("/var/mobile/Library/SpringBoard"),
          std::string("/var/mobile/Library/Preferences"), themeRoots[0], themeRoots[1]}) {
        // The theme roots end in a slash and the other folders don't. It is cut here for uniform
        // paths and added back for the comparison with themeRoots below.
        if (folder.back() == '/') folder.pop_back();
        int from = openBelow(root, folder.substr(1));
        if (from < 0) continue;  // the device has none
        Fd source(from);
        MV_TRY(plat::device::makeDirectories(folder));
        int to = plat::device::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (to < 0) return R::failure("cannot open " + folder + " on the scratch device");
        Fd dest(to);
        // copyTree refuses names that already exist, so each folder has to be copied into while it
        // is still empty.
        MV_TRY_CONTEXT(copyTree(source.fd, dest.fd, CopyMode::LinkOrCopy), "cannot copy " + device.string() + folder);
        // The name must be one plain component, since it is handed to removeTree relative to dest:
        // ".." would otherwise mean the folder above the theme root. Removing the copy only drops
        // links, so the mirrored device keeps its theme.
        if (folder + "/" == themeRoots[exceptSecondRoot ? 1 : 0] && !exceptTheme.empty() &&
            exceptTheme.find('/') == std::string::npos && exceptTheme != "." && exceptTheme != "..") {
            struct stat st {};
            if (::fstatat(dest.fd, exceptTheme.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                MV_TRY(removeTree(dest.fd, exceptTheme));
        }
    }
    // The device's own settings: language, time zone, clock, display.
    if (int from = openBelow(root, plat::sim::device_settings::kRelativePath, O_RDONLY); from >= 0) {
        Fd source(from);
        struct stat st {};
        std::vector<uint8_t> bytes;
        // A FIFO or device node opens too, so the type is checked on the open descriptor. A file
        // of 1,048,576 bytes or more is passed over.
        if (::fstat(source.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (1 << 20)) {
            bytes.resize(static_cast<size_t>(st.st_size));
            // After a short read nothing is written, and completeWith then supplies the default
            // settings.
            if (::pread(source.fd, bytes.data(), bytes.size(), 0) == st.st_size)
                MV_TRY(scratch->writeFile(plat::sim::device_settings::kPath, bytes));
        }
    }
    // What the device lacks of what every device has.
    MV_TRY(scratch->completeWith("16.0"));
    return made;
}

// The order matters: the pool goes while the environment still points here, then the environment
// is restored, then the tree is deleted. The error_code form keeps a failed deletion from throwing
// out of the destructor.
ScratchDevice::~ScratchDevice() {
    if (pool_) objc_autoreleasePoolPop(pool_);
    (void)plat::sim::configure(previous_);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

// Both roots end in a slash, which addTheme relies on when it appends the name directly.
const char* ScratchDevice::themeRoot(bool second) {
    return second ? morvane::kThemeRootSecond : morvane::kThemeRootFirst;
}

// Files may end up as hard links to those in folder, so the theme must not be edited in place
// through the scratch device. Adding a name whose files are already there fails, and entries that
// cannot be copied are listed in the report, not treated as errors.
plat::Result<CopyReport> ScratchDevice::addTheme(const fs::path& folder, const std::string& name, bool secondRoot) {
    using R = plat::Result<CopyReport>;
    std::string target = std::string(themeRoot(secondRoot)) + name;
    MV_TRY(plat::device::makeDirectories(target));
    int dest = plat::device::open(target, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dest < 0) return R::failure("cannot open " + target + " on the scratch device");
    int source = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (source < 0) {
        ::close(dest);
        return R::failure("cannot open " + folder.string());
    }
    // Kept in a variable instead of returned through MV_TRY, so that both descriptors are closed
    // on failure too.
    auto copied = copyTree(source, dest, CopyMode::LinkOrCopy);
    ::close(source);
    ::close(dest);
    return copied;
}

plat::Result<void> ScratchDevice::writePlist(const std::string& devicePath, const Value& value) {
    std::string xml = plat::plist::toXML(value);
    return writeFile(devicePath, std::vector<uint8_t>(xml.begin(), xml.end()));
}

plat::Result<void> ScratchDevice::enableTheme(const std::string& theme,
                                              const std::function<void(plat::plist::Dictionary&)>& edit) {
    plat::plist::Dictionary settings;
    // Missing, unreadable or non-dictionary settings count as empty, and the file is then written
    // anew.
    if (auto parsed = plat::device::readPropertyList(morvane::kSettingsPath); parsed && parsed->isDictionary())
        settings = *parsed->getIf<plat::plist::Dictionary>();
    // Gives a copy of the list under key, or an empty one when the key is absent or holds
    // something other than an array.
    auto names = [&](const char* key) {
        const Value* v = settings.find(key);
        const auto* list = v ? v->getIf<plat::plist::Array>() : nullptr;
        return list ? *list : plat::plist::Array{};
    };
    plat::plist::Array enabled, disabled;
    bool placed = false;
    // A theme already listed keeps its place; a new one goes last. With enabled [A, B] and
    // disabled [C], enabling C gives [A, B, C] and [], while enabling A leaves [A, B]. Entries
    // that aren't strings are carried over.
    for (const Value& v : names(morvane::kEnabledThemesKey)) {
        const std::string* s = v.getIf<std::string>();
        placed = placed || (s && *s == theme);
        enabled.push_back(v);
    }
    if (!placed) enabled.push_back(Value(theme));
    for (const Value& v : names(morvane::kDisabledThemesKey))
        if (const std::string* s = v.getIf<std::string>(); !s || *s != theme) disabled.push_back(v);
    settings.set(morvane::kEnabledThemesKey, Value(enabled));
    settings.set(morvane::kDisabledThemesKey, Value(disabled));
    settings.set(morvane::kMorvaneEnabledKey, Value(true));
    settings.set(morvane::kDarkModeEnabledKey, Value(true));
    // Runs after the keys above are set, so the caller can override them, dark mode included.
    if (edit) edit(settings);
    return writePlist(morvane::kSettingsPath, Value(settings));
}

plat::Result<void> ScratchDevice::writeFile(const std::string& devicePath, const std::vector<uint8_t>& bytes) {
    // devicePath must be absolute. "/a/b.plist" gives "/a"; "/b.plist" gives an empty parent,
    // which is opened as "/" below.
    std::string parent = devicePath.substr(0, devicePath.rfind('/'));
    if (!parent.empty()) MV_TRY(plat::device::makeDirectories(parent));
    // A new file, unsynced: nothing outlives the device, and nothing else reads it
    // meanwhile. Never written in place: a mirror's files are links to the device it
    // mirrors (the user's own, or the cached sample), which must stay as they are.
    if (int dir = plat::device::open(parent.empty() ? "/" : parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::unlinkat(dir, devicePath.substr(devicePath.rfind('/') + 1).c_str(), 0);
        ::close(dir);
    }
    // With O_EXCL the open fails if the old name is still there, so a linked file is never written
    // through.
    int fd = plat::device::open(devicePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return plat::Result<void>::failure("cannot write " + devicePath + " on the scratch device");
    Fd file(fd);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again. A return of 0 counts as
    // failure, which keeps the loop from spinning.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return plat::Result<void>::failure("cannot write " + devicePath + " on the scratch device");
        done += static_cast<size_t>(n);
    }
    return {};
}

void ScratchDevice::configureMainScreen() const { plat::ui::configureMainScreen(plat::sim::readDeviceSettings()); }

// Starts from the current environment, not from previous_, so the device root stays as it is. The
// date lasts until the next configure, at the latest the one in the destructor.
void ScratchDevice::setDate(std::optional<double> secondsSince1970) {
    plat::sim::Environment env = plat::sim::current();
    env.fixedDate = secondsSince1970;
    (void)plat::sim::configure(env);
}

void startEngine() {
    morvane::engine::takeSnapshot();
    morvane::engine::installHookTable();
}

}  // namespace simcli::theme
