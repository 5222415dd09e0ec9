#include <simcli/ThemeInstall.h>

#include <simcli/Device.h>
#include <simcli/Running.h>
#include <simcli/ThemeFolder.h>

#include <morvane/Shared.h>
#include <morvane/prefs/SettingsStore.h>
#include <plat/WriterTemporary.h>
#include <plat/device/FileSystem.h>
#include <plat/sim/Environment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

// ".NAME.theme.installing-PID-RANDOM" beside the theme's place.
constexpr const char* kStageTag = "installing";

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

// The names of a stored theme list; nothing when the value is no list.
std::optional<std::vector<std::string>> themeList(id value) {
    auto* list = objc::cast<NSArray>(value);
    if (!list) return std::nullopt;
    std::vector<std::string> out;
    for (auto& item : *list)
        if (auto* s = objc::cast<NSString>(item.get())) out.push_back(s->str());
    return out;
}

// `list` without any entry that is the theme's name; entries that are no string stay.
NSMutableArrayRef without(id list, const std::string& name) {
    auto out = NSMutableArray::array();
    if (auto* array = objc::cast<NSArray>(list))
        for (auto& item : *array) {
            auto* s = objc::cast<NSString>(item.get());
            if (!s || s->str() != name) out->addObject(item.get());
        }
    return out;
}

// Puts the theme last in enabledThemes, where the engine looks first, and takes it
// out of disabledThemes, through the settings store's update procedure. Writes
// nothing when it is there already.
bool giveHighestPriority(const std::string& name, std::vector<std::string>& enabledAfter) {
    NSDictionaryRef before = morvane::prefs::readSettings();
    id enabled = before ? before->objectForKey(morvane::kEnabledThemesKey) : nullptr;
    id disabled = before ? before->objectForKey(morvane::kDisabledThemesKey) : nullptr;
    auto enabledNames = themeList(enabled);
    auto disabledNames = themeList(disabled);
    const bool last = enabledNames && !enabledNames->empty() && enabledNames->back() == name &&
                      std::count(enabledNames->begin(), enabledNames->end(), name) == 1;
    const bool inDisabled =
        disabledNames && std::find(disabledNames->begin(), disabledNames->end(), name) != disabledNames->end();
    if (last && !inDisabled) {
        enabledAfter = *enabledNames;
        return false;
    }
    morvane::prefs::updateSettings([&](NSMutableDictionary* settings) {
        // A value that is no list counts as an empty one, as the theme list page reads it.
        NSMutableArrayRef order = without(settings->objectForKey(morvane::kEnabledThemesKey), name);
        order->addObject(static_cast<id>(ns::str(name)));
        settings->setObject(static_cast<id>(order.get()), morvane::kEnabledThemesKey);
        if (id stored = settings->objectForKey(morvane::kDisabledThemesKey))
            settings->setObject(static_cast<id>(without(stored, name).get()), morvane::kDisabledThemesKey);
    });
    NSDictionaryRef after = morvane::prefs::readSettings();
    enabledAfter = themeList(after ? after->objectForKey(morvane::kEnabledThemesKey) : nullptr)
                       .value_or(std::vector<std::string>{});
    return true;
}

// The store reports no failed write (the settings pages show what the user chose
// either way); a tool that says it enabled a theme reads the file back first.
bool stored(const std::string& name) {
    NSDictionaryRef after = morvane::prefs::readSettings();
    auto order = themeList(after ? after->objectForKey(morvane::kEnabledThemesKey) : nullptr);
    return order && !order->empty() && order->back() == name;
}

}  // namespace

plat::Result<InstallReport> installTheme(const InstallOptions& options) {
    using R = plat::Result<InstallReport>;
    MV_TRY(checkDevice(options.device));
    const fs::path folder = themeFolderPath(options.folder);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return R::failure("no such folder: " + options.folder.string());
    InstallReport report;
    report.theme = themeNameOf(folder);
    MV_TRY_CONTEXT(checkThemeName(report.theme), "cannot install " + folder.string());
    const std::vector<Entry> walked = MV_TRY(walk(folder));
    const size_t total = static_cast<size_t>(
        std::count_if(walked.begin(), walked.end(), [](const Entry& e) { return e.kind == EntryKind::File; }));

    // The device is this process's while the theme goes onto it; the environment
    // before comes back at the end.
    struct Restore {
        plat::sim::Environment before = plat::sim::current();
        void* pool = nullptr;
        ~Restore() {
            if (pool) objc_autoreleasePoolPop(pool);
            (void)plat::sim::configure(before);
        }
    } restore;
    MV_TRY(useDevice(options.device));
    restore.pool = objc_autoreleasePoolPush();

    const std::string root = options.secondRoot ? morvane::kThemeRootSecond : morvane::kThemeRootFirst;
    const std::string other = options.secondRoot ? morvane::kThemeRootFirst : morvane::kThemeRootSecond;
    report.devicePath = root + report.theme;
    report.otherRootHasIt = plat::device::exists(other + report.theme);
    MV_TRY(plat::device::makeDirectories(root));
    // The root is opened inside the device (a link there resolves within it); every
    // step below names one entry of it.
    Fd rootFd(plat::device::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.fd < 0) return R::failure(why("cannot open the device's theme root " + root));
    Fd source(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (source.fd < 0) return R::failure(why("cannot open " + folder.string()));

    // Not ending in ".theme", the copy in progress is no theme to the theme list page.
    // It is named for this process: what an install killed half-way left (a copy,
    // or an old theme on its way out) goes now.
    plat::temporary::removeAbandoned(rootFd.fd, report.theme, kStageTag,
                                     [](int folder, const char* entry) { (void)removeTree(folder, entry); });
    const std::string stage = plat::temporary::temporaryName(report.theme, kStageTag);
    if (::mkdirat(rootFd.fd, stage.c_str(), 0755) != 0) return R::failure(why("cannot copy into " + root));
    auto abandon = [&](const std::string& message) {
        (void)removeTree(rootFd.fd, stage);
        return R::failure(message);
    };
    {
        Fd dest(::openat(rootFd.fd, stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dest.fd < 0) return abandon(why("cannot copy into " + root));
        auto copied = copyTree(source.fd, dest.fd, CopyMode::Copy, [&](size_t done) {
            if (options.progress) options.progress(done, total);
        });
        if (!copied) return abandon("cannot copy " + folder.string() + ": " + copied.error());
        report.copy = std::move(*copied);
    }
    struct stat st {};
    report.replaced = ::fstatat(rootFd.fd, report.theme.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (report.replaced) {
        // One exchange puts the new theme in place; the old one, now under the
        // copy's name, goes after.
        if (::renameat2(rootFd.fd, stage.c_str(), rootFd.fd, report.theme.c_str(), RENAME_EXCHANGE) != 0)
            return abandon(why("cannot replace " + report.devicePath));
        if (auto removed = removeTree(rootFd.fd, stage); !removed)
            std::fprintf(stderr, "morvane-sim: the old %s is left at %s%s: %s\n", report.theme.c_str(), root.c_str(),
                         stage.c_str(), removed.error().c_str());
    } else if (::renameat2(rootFd.fd, stage.c_str(), rootFd.fd, report.theme.c_str(), RENAME_NOREPLACE) != 0) {
        return abandon(why("cannot put " + report.devicePath + " in place"));
    }
    (void)::fsync(rootFd.fd);

    if (options.enable) {
        // The device's own Preferences folder exists; a bare device folder may lack it.
        const std::string settings = morvane::kSettingsPath;
        MV_TRY_CONTEXT(plat::device::makeDirectories(settings.substr(0, settings.rfind('/'))),
                       "installed, but cannot enable it");
        report.orderChanged = giveHighestPriority(report.theme, report.enabledThemes);
        if (!stored(report.theme))
            return R::failure("installed, but cannot enable it: the settings file " + settings + " was not written");
    }
    report.booted = bootedLaunchd(options.device).has_value();
    return report;
}

}  // namespace simcli::theme
