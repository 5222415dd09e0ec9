/*
 * Builds the contents of a device folder, and checks, reads and changes them. useDevice points the
 * whole process at one root, and the plat::device calls that follow take paths inside that root,
 * so a function that uses them has to call it first. createDevice clears or refuses what is there,
 * lays out folders and basic property lists, then hands over to installDeliverables and addSample
 * as its options ask. Errors travel back as plat::Result, and the first one stops the work,
 * leaving what was written so far.
 */
#include <simcli/Device.h>

#include <simcli/Running.h>

#include <morvane/Shared.h>
#include <morvane/engine/SystemVersion.h>
#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>
#include <plat/sim/Environment.h>
#include <sim/sample/SampleGen.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
using plat::plist::Value;

namespace simcli {

// Starts from the current environment and replaces the root alone, so other settings of the
// process stay. The root is made absolute so that it keeps its meaning if the working directory
// changes.
plat::Result<void> useDevice(const fs::path& root) {
    plat::sim::Environment env = plat::sim::current();
    env.deviceRoot = fs::absolute(root).string();
    return plat::sim::configure(env);
}

namespace {

// A file of the device made through the device's own file system (the jail), for
// writers that take a path: they write to "/proc/self/fd/N", the file it opened,
// so no link in the device can send them outside it.
class JailedFile {
public:
    // devicePath must hold a slash: "/Applications/A.app/AppIcon.png" gives the parent
    // "/Applications/A.app", which is made first. O_NOFOLLOW refuses a link as the last part, and
    // O_NONBLOCK keeps the open from hanging on a pipe that nobody reads. A failure is not
    // reported here: it leaves fd_ at -1, and path() then gives a path that cannot be written.
    explicit JailedFile(const std::string& devicePath) {
        std::string parent = devicePath.substr(0, devicePath.rfind('/'));
        if (!parent.empty() && !plat::device::makeDirectories(parent)) return;
        fd_ = plat::device::open(devicePath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
    }
    ~JailedFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, by then perhaps another file's.
    JailedFile(const JailedFile&) = delete;
    JailedFile& operator=(const JailedFile&) = delete;
    // Nowhere to write when the file could not be made.
    std::string path() const {
        // Good only while this object lives, since the number may be reused once the descriptor is
        // closed. The fallback ends in a slash, so opening it as a file to write fails and the
        // writer sees the error.
        return fd_ >= 0 ? "/proc/self/fd/" + std::to_string(fd_) : std::string("/nonexistent/");
    }

private:
    int fd_ = -1;
};

// A property list at a device path, written as the system writes its files.
plat::Result<void> writePlist(const std::string& devicePath, const Value& v) {
    // For a file directly under the root, such as "/a.plist", the parent is empty and there is no
    // folder to make.
    std::string parent = devicePath.substr(0, devicePath.rfind('/'));
    if (!parent.empty()) MV_TRY(plat::device::makeDirectories(parent));
    // Kept in a named variable because the span below only points into it.
    std::string xml = plat::plist::toXML(v);
    return plat::device::writeFileAtomic(
        devicePath, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
}

plat::plist::Dictionary dict(std::initializer_list<std::pair<std::string, Value>> entries) {
    plat::plist::Dictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return d;
}

plat::plist::Array strings(const std::vector<std::string>& items) {
    plat::plist::Array a;
    for (auto& s : items) a.emplace_back(s);
    return a;
}

// The sample home screen: one page with a folder, and a dock.
const std::vector<std::string> kPage = {"com.apple.mobilecal",   "com.apple.mobileslideshow", "com.apple.camera",
                                        "com.apple.Maps",        "com.apple.weather",         "com.apple.mobiletimer",
                                        "com.apple.mobilenotes", "com.apple.reminders",       "com.apple.Music",
                                        "com.apple.podcasts",    "com.apple.AppStore",        "com.apple.Health",
                                        "com.quarry.tidepool",   "net.lanterns.nightjar"};
// These two are not in kPage, so they appear on the home screen through the folder alone. The
// calculator is also in kNeonGifs, which gives the sample a themed icon inside a folder.
const std::vector<std::string> kFolder = {"com.apple.calculator", "com.apple.Preferences"};
const std::vector<std::string> kDock = {"com.apple.mobilephone", "com.apple.mobilesafari", "com.apple.MobileSMS",
                                        "com.apple.mobilemail"};

// Themed by Neon (first root): GIFs with dark variants, and still PNGs.
const std::vector<std::string> kNeonGifs = {"com.apple.mobilecal",   "com.apple.camera",      "com.apple.weather",
                                            "com.apple.Music",       "com.apple.mobilephone", "com.apple.MobileSMS",
                                            "com.apple.mobiletimer", "com.apple.Maps",        "com.apple.calculator"};
// No identifier here is also in kNeonGifs, so Neon has a single format for each app it themes.
const std::vector<std::string> kNeonPngs = {"com.apple.AppStore", "com.apple.mobilenotes"};
// Themed by Aurora (second root): plain GIFs only.
const std::vector<std::string> kAuroraGifs = {"com.apple.mobileslideshow", "com.apple.reminders", "com.apple.podcasts",
                                              "com.apple.mobilesafari",    "com.apple.Health",    "com.apple.weather"};

}  // namespace

// Looks at the host's paths directly and does not make root the device of the process. A missing
// path and a path that is no device get different messages.
plat::Result<void> checkDevice(const fs::path& root) {
    std::error_code ec;
    if (!fs::exists(root, ec)) return plat::Error{"no such device: " + root.string()};
    if (!fs::is_directory(root, ec) || !isDevice(root)) return plat::Error{notADevice(root)};
    return {};
}

// The presence of the device settings file alone decides. With the error code overload, a path
// that cannot be examined counts as no device instead of throwing.
bool isDevice(const fs::path& root) {
    std::error_code ec;
    return fs::exists(root / plat::sim::device_settings::kRelativePath, ec);
}

// Names the same relative path that isDevice tests, so the message says exactly which file was
// looked for.
std::string notADevice(const fs::path& root) {
    return std::string("not a device (no ") + plat::sim::device_settings::kRelativePath + "): " + root.string();
}

// A built file copied into the device through its own file system.
static plat::Result<void> installHostFile(const fs::path& from, const std::string& devicePath,
                                          const std::string& what) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return plat::Error{what + " is not built: " + from.string()};
    // The empty braces make a default iterator, which stands for the end of the stream, so the
    // whole file is read into memory.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!plat::device::writeFileAtomic(devicePath, bytes))
        return plat::Error{"cannot install " + what + ": " + devicePath};
    return {};
}

// Copies the engine, the settings bundle, its list entry and the engine's filter into the device,
// in that order. The engine is looked for before useDevice, so when it is not built neither the
// device nor the process's current root is touched. A later failure leaves the files already
// copied in place.
plat::Result<void> installDeliverables(const fs::path& root, const fs::path& libDir) {
    std::error_code ec;
    fs::path engine = libDir / morvane::kEngineFileName;
    if (!fs::exists(engine, ec)) return plat::Error{"the engine is not built: " + engine.string()};
    MV_TRY(useDevice(root));
    // Into the device through its own file system, like every file create writes.
    std::ifstream in(engine, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string installed = std::string(morvane::kEngineInstallFolder) + morvane::kEngineFileName;
    MV_TRY_CONTEXT(plat::device::makeDirectories(morvane::kEngineInstallFolder), "cannot install the engine");
    // A file that could not be opened or read also ends up as an empty vector, so the test for
    // emptiness catches that as well as an empty build.
    if (bytes.empty() || !plat::device::writeFileAtomic(installed, bytes))
        return plat::Error{"cannot install the engine: " + installed};
    // The settings bundle, whole, and its entry in the Settings app's list.
    const fs::path bundle = libDir / morvane::kPrefsBundleFolderName;
    MV_TRY_CONTEXT(plat::device::makeDirectories(morvane::kPrefsBundleInstallFolder),
                   "cannot install the settings bundle");
    for (const char* file : morvane::kPrefsBundleFiles)
        MV_TRY(installHostFile(bundle / file, std::string(morvane::kPrefsBundleInstallFolder) + file,
                               "the settings bundle"));
    // The built entry has the same file name as its place in the device, so the name is taken from
    // the install path and only the folder differs.
    const fs::path entry = libDir / "PreferenceLoader" / fs::path(morvane::kPreferenceLoaderEntry).filename();
    MV_TRY(installHostFile(entry, morvane::kPreferenceLoaderEntry, "the settings bundle's entry"));
    // Filter holds Bundles, which holds a list with one identifier, the home screen's: this limits
    // the engine to that process.
    auto filter =
        Value(dict({{"Filter", Value(dict({{"Bundles", Value(strings({morvane::kHomeScreenBundleIdentifier}))}}))}}));
    return writePlist(std::string(morvane::kEngineInstallFolder) + morvane::kEngineFilterFileName, filter);
}

// Returns an empty string for every failure alike: a root that cannot be used, a file that cannot
// be read, a missing key or a value that is not a string. As a side effect root stays the device
// of this process.
std::string deviceVersion(const fs::path& root) {
    if (!useDevice(root)) return {};
    auto parsed = plat::device::readPropertyList("/System/Library/CoreServices/SystemVersion.plist");
    const plat::plist::Value* v = parsed ? parsed->find("ProductVersion") : nullptr;
    const std::string* s = v ? v->getIf<std::string>() : nullptr;
    return s ? *s : std::string();
}

// Success means dark may be used. A version that fails the test because nothing could be read is
// worded as "no known iOS version" instead of leaving a gap in the sentence.
plat::Result<void> darkRefused(const fs::path& root, const std::string& shown) {
    const std::string version = deviceVersion(root);
    if (morvane::engine::versionAtLeast(ns::str(version), 13, 0)) return {};
    return plat::Error{shown + " runs " + (version.empty() ? std::string("no known iOS version") : "iOS " + version) +
                       ", which has no dark appearance (it came with iOS 13.0): --dark is for a device from 13.0 up"};
}

// Walks the text once. digits says whether the current part has a character yet, and parts counts
// the dots. "16.0" passes with one dot; "16..1" fails at the second dot, where digits is still
// false; "16." fails at the end for the same reason.
plat::Result<void> checkIosVersion(const std::string& version) {
    size_t parts = 0;
    bool digits = false, shaped = !version.empty();
    for (char ch : version) {
        if (ch == '.') {
            shaped = shaped && digits;
            digits = false;
            ++parts;
        } else {
            shaped = shaped && ch >= '0' && ch <= '9';
            digits = true;
        }
    }
    // Two dots at most means up to three numbers, as in 16.1.2.
    shaped = shaped && digits && parts <= 2 && version.size() <= 16;
    // The comparison runs only on text of the right shape. "10.3" has that shape but is refused
    // here for being below 11.0.
    if (shaped && morvane::engine::versionAtLeast(ns::str(version), 11, 0)) return {};
    return plat::Error{"--ios must be an iOS version from 11.0 up, such as 16.0 (not \"" + version + "\")"};
}

// The refusals come before anything is removed or written, so a refused call leaves an existing
// device as it was. Even force does not get past the check for a booted device.
plat::Result<void> createDevice(const CreateOptions& o) {
    std::error_code ec;
    // A booted device's processes live on in the folder: making it anew under them
    // would leave them where no command reaches them.
    if (isDevice(o.root) && bootedLaunchd(o.root))
        return plat::Error{o.root.string() + " is booted: shut it down first (morvane-sim shutdown " + o.root.string() +
                           ")"};
    if (isDevice(o.root) && !o.force)
        return plat::Error{"a device already exists there (use --force to make it anew): " + o.root.string()};
    if (fs::exists(o.root, ec) && !fs::is_directory(o.root, ec)) return plat::Error{"not a folder: " + o.root.string()};
    // With force these five folders are removed and nothing else, so other files kept beside them
    // in root survive.
    const char* const tops[] = {"Applications", "System", "Library", "var", ".simulator"};
    if (o.force) {
        // Links among them go too, not what they point to.
        for (const char* sub : tops) fs::remove_all(o.root / sub, ec);
    } else {
        // A link in the place of a device folder was not made here: refused, so the
        // device is all its own (every write below stays inside it regardless).
        for (const char* sub : tops)
            if (fs::is_symlink(o.root / sub, ec))
                return plat::Error{"a symbolic link stands where the device's folder belongs: " +
                                   (o.root / sub).string() + " (remove it, or use --force to make the device anew)"};
    }
    // A root that exists already is no error here, which lets a device be made in an existing
    // folder.
    fs::create_directories(o.root, ec);
    if (ec) return plat::Error{"cannot create " + o.root.string() + ": " + ec.message()};
    MV_TRY(useDevice(o.root));
    std::string settingsFolder(morvane::kSettingsPath);
    // Cuts the file name off: "/a/b.plist" becomes "/a".
    settingsFolder.resize(settingsFolder.rfind('/'));
    // Made even when they stay empty, so a device without the sample still has both theme roots
    // and the folder for the settings.
    for (std::string folder : {std::string("/Applications"), std::string("/System/Library/CoreServices"),
                               std::string("/var/mobile/Library/SpringBoard"), settingsFolder,
                               std::string(morvane::kThemeRootFirst), std::string(morvane::kThemeRootSecond),
                               std::string(morvane::kEngineInstallFolder), std::string("/Library/PreferenceBundles"),
                               std::string("/Library/PreferenceLoader/Preferences"), std::string("/.simulator")}) {
        MV_TRY(plat::device::makeDirectories(folder));
    }
    // The first file is what deviceVersion reads back, and the second is the one isDevice looks
    // for. Until that second file is written the folder does not count as a device, so a creation
    // that failed earlier can be repeated without force.
    const std::pair<const char*, Value> files[] = {
        {"/System/Library/CoreServices/SystemVersion.plist",
         Value(dict({{"ProductName", "iPhone OS"}, {"ProductVersion", Value(o.iosVersion)}}))},
        {plat::sim::device_settings::kPath, Value(plat::sim::defaultDeviceSettingsFile())},
        {"/var/mobile/Library/SpringBoard/IconState.plist",
         Value(dict({{"iconLists", Value(plat::plist::Array{})}, {"buttonBar", Value(plat::plist::Array{})}}))},
    };
    for (auto& [path, value] : files) {
        MV_TRY(writePlist(path, value));
    }
    if (o.deliverables) MV_TRY(installDeliverables(o.root, o.libDir));
    // Comes after the basic files because it replaces the empty IconState.plist with the sample's
    // layout.
    if (o.sample) MV_TRY(addSample(o.root));
    return {};
}

// Fills the device with apps, wallpapers, a home screen layout, two themes and the settings that
// enable them. It needs folders no earlier step made, such as the app bundles and the Icons
// folders: writePlist and JailedFile make the parents of what they write.
plat::Result<void> addSample(const fs::path& root) {
    namespace S = sim::sample;
    MV_TRY(useDevice(root));
    // The sample's writers take a path: each gets the file the device's jail opened.
    std::vector<std::unique_ptr<JailedFile>> opened;
    // The opened file is stored before its path is handed out and stays open until addSample
    // returns, because the path stops working when the descriptor is closed. If the open failed,
    // the writer gets the unwritable path and fails in turn.
    auto host = [&](const std::string& devicePath) {
        opened.push_back(std::make_unique<JailedFile>(devicePath));
        return opened.back()->path();
    };
    auto fail = [](const std::string& why) { return plat::Error{why}; };

    for (auto& app : S::sampleApps()) {
        std::string folder = app.displayName;
        // Spaces in the folder name become dashes: a display name "App Store" gives
        // /Applications/App-Store.app. The name in Info.plist keeps its space.
        for (char& c : folder)
            if (c == ' ') c = '-';
        std::string bundle = "/Applications/" + folder + ".app";
        MV_TRY(writePlist(bundle + "/Info.plist", Value(dict({{"CFBundleIdentifier", Value(app.bundleId)},
                                                              {"CFBundleDisplayName", Value(app.displayName)},
                                                              {"CFBundleIconFile", "AppIcon.png"}}))));
        if (!S::writeAppIconPNG(app.bundleId, host(bundle + "/AppIcon.png"), 180))
            return fail("cannot write the icon of " + app.bundleId);
    }
    const std::string springBoard = "/var/mobile/Library/SpringBoard/";
    // The size is the sample screen in pixels: 390 by 844 points at 3 pixels per point is 1170 by
    // 2532. It has to follow kSampleScreenWidth, kSampleScreenHeight and kSampleScreenScale if
    // they change.
    S::writeWallpaperPNG(host(springBoard + "HomeBackground.png"), 1170, 2532, false);
    S::writeWallpaperPNG(host(springBoard + "HomeBackgroundDark.png"), 1170, 2532, true);

    plat::plist::Array page = strings(kPage);
    // Index 12 puts the folder after com.apple.Health, the twelfth entry, and before the last two
    // apps, for fifteen items in all. kPage must keep at least twelve entries, or the position
    // lies past its end.
    page.insert(page.begin() + 12, Value(dict({{"displayName", "Utilities"},
                                               {"listType", "folder"},
                                               {"iconLists", Value(plat::plist::Array{Value(strings(kFolder))})}})));
    // iconLists is a list of pages and each page is a list of icons, hence the array within an
    // array. The folder above follows the same pattern with its own iconLists.
    MV_TRY(writePlist(
        springBoard + "IconState.plist",
        Value(dict({{"iconLists", Value(plat::plist::Array{Value(page)})}, {"buttonBar", Value(strings(kDock))}}))));

    // Neon, under the first root: plain and dark GIFs, still PNGs, and a calendar layout.
    const std::string neon = std::string(morvane::kThemeRootFirst) + "Neon.theme";
    // Opens the file as well as naming it, so calling this already creates an empty icon. The dark
    // variant differs by the suffix between identifier and extension.
    auto icon = [&](const std::string& theme, const std::string& id, bool dark, const char* extension) {
        return host(theme + "/Icons/" + id + (dark ? morvane::kDarkSuffix : "") + extension);
    };
    for (auto& id : kNeonGifs) {
        if (!S::writeThemeGIF("neon", id, false, icon(neon, id, false, ".gif")) ||
            !S::writeThemeGIF("neon", id, true, icon(neon, id, true, ".gif")))
            return fail("cannot write the theme icon of " + id);
    }
    for (auto& id : kNeonPngs) {
        S::writeThemeStillPNG("neon", id, false, icon(neon, id, false, ".png"));
        S::writeThemeStillPNG("neon", id, true, icon(neon, id, true, ".png"));
    }
    S::writeThemePreviewPNG("neon", host(neon + "/Preview.png"));
    // The values are all strings, the numbers too, and some are expressions such as height/5.5.
    // The two colours show both spellings, with and without the leading #.
    MV_TRY(writePlist(neon + "/Info.plist", Value(dict({{"displayName", "Neon"},
                                                        {"icon", "Preview.png"},
                                                        {"dateX", "0"},
                                                        {"dateY", "height/5.5"},
                                                        {"dateFontSize", "10"},
                                                        {"dateColor", "#FF4FD8"},
                                                        {"dayX", "0"},
                                                        {"dayY", "height/3.3"},
                                                        {"dayFontSize", "width/2.4"},
                                                        {"dayColor", "E8FBFF"}}))));

    // Aurora, under the second root: plain GIFs only.
    const std::string aurora = std::string(morvane::kThemeRootSecond) + "Aurora.theme";
    // com.apple.weather is in this list and in Neon's, so it is the app on which the order of the
    // two themes can show.
    for (auto& id : kAuroraGifs) S::writeThemeGIF("aurora", id, false, icon(aurora, id, false, ".gif"));
    S::writeThemePreviewPNG("aurora", host(aurora + "/Preview.png"));
    MV_TRY(writePlist(aurora + "/Info.plist", Value(dict({{"displayName", "Aurora"}, {"icon", "Preview.png"}}))));

    // Settings as the settings pages would have written them: both themes enabled,
    // Neon consulted first (it stands last in the stored list), every app checked
    // but one, which keeps its own icon.
    plat::plist::Dictionary neonChoices, auroraChoices;
    for (auto& id : kNeonGifs) neonChoices.set(id, morvane::kChoiceThemed);
    for (auto& id : kNeonPngs) neonChoices.set(id, morvane::kChoiceThemed);
    for (auto& id : kAuroraGifs) auroraChoices.set(id, morvane::kChoiceThemed);
    // Has to follow the loop above, which has just marked this app as themed; the later value
    // replaces it.
    auroraChoices.set("com.apple.Health", morvane::kChoiceNotThemed);
    // The choices of a theme are stored under its folder name, the same text that stands in the
    // list of enabled themes.
    return writePlist(morvane::kSettingsPath,
                      Value(dict({{morvane::kEnabledThemesKey, Value(strings({"Aurora.theme", "Neon.theme"}))},
                                  {morvane::kDisabledThemesKey, Value(plat::plist::Array{})},
                                  {morvane::kMorvaneEnabledKey, true},
                                  {morvane::kDarkModeEnabledKey, true},
                                  {"Neon.theme", Value(neonChoices)},
                                  {"Aurora.theme", Value(auroraChoices)}})));
}

// Reads the stored settings, lays the changes over them and writes the whole file back, so keys
// not in changes keep their values: setting the refresh rate alone leaves locale and date as they
// were.
plat::Result<void> setDeviceSettings(const fs::path& root, const std::map<std::string, Value>& changes) {
    MV_TRY(useDevice(root));
    const char* file = plat::sim::device_settings::kPath;
    plat::plist::Dictionary d;
    // A file that is missing, unreadable or not a dictionary is no error: the result then holds
    // the changes and nothing else.
    if (auto parsed = plat::device::readPropertyList(file); parsed && parsed->isDictionary())
        d = *parsed->getIf<plat::plist::Dictionary>();
    for (auto& [k, v] : changes) d.set(k, v);
    return writePlist(file, Value(d));
}

}  // namespace simcli
