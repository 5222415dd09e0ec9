// theme install: what is copied and what never is, replacing a theme in one step,
// and --enable through the settings store.
#include "ThemeFixture.h"

#include <morvane/Shared.h>
#include <plat/foundation/Simulator.h>
#include <plat/sim/Environment.h>
#include <simcli/ThemeInstall.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

using namespace themetest;
using simcli::theme::InstallOptions;
using simcli::theme::InstallReport;

// The least a device is: its simulator folder.
struct Device {
    ThemeDir dir{"device"};
    // An empty dictionary will do: the file has to be there, and no key in it is needed by these
    // tests.
    Device() { dir.text(".simulator/device.plist", plat::plist::toXML(plat::plist::Value(dict({})))); }
    fs::path root() const { return dir.folder; }
    // relative_path drops the leading slash. Joined as it stands, an absolute path would replace
    // dir.folder and point at the host: "/var/mobile/Library" has to become
    // <device>/var/mobile/Library.
    fs::path path(const std::string& devicePath) const { return dir.folder / fs::path(devicePath).relative_path(); }
    // The name is appended as text, so the theme root constants have to end in a slash.
    fs::path theme(const std::string& name, bool second = false) const {
        return path(std::string(second ? morvane::kThemeRootSecond : morvane::kThemeRootFirst) + name);
    }
    void settings(const plat::plist::Dictionary& d) const {
        // substr(1) takes off the leading slash, because text() wants a path relative to the
        // device folder.
        dir.text(std::string(morvane::kSettingsPath).substr(1), plat::plist::toXML(plat::plist::Value(d)));
    }
    // A missing file or one that does not parse gives an empty Value instead of a failure, so
    // callers judge the content themselves.
    plat::plist::Value readSettings() const {
        std::ifstream in(path(morvane::kSettingsPath), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto v = plat::plist::parse(std::span<const uint8_t>(bytes));
        return v ? *v : plat::plist::Value();
    }
    // The simulator environment belongs to the whole process. It is pointed at this device for the
    // length of the count and then put back, so other tests do not find themselves on a device
    // that is already deleted.
    size_t notices() const {
        const plat::sim::Environment before = plat::sim::current();
        plat::sim::Environment env = before;
        env.deviceRoot = root().string();
        (void)plat::sim::configure(env);
        size_t n = plat::foundation::darwinPostCount(morvane::kChangeNotice);
        (void)plat::sim::configure(before);
        return n;
    }
};

// The two flags stand in the other order here than in InstallOptions, which takes the second root
// before enable. Callers of this helper pass enable first.
plat::Result<InstallReport> install(const Device& d, const fs::path& folder, bool enable = false, bool second = false) {
    return simcli::theme::installTheme({d.root(), folder, second, enable, {}});
}

// A null pointer, a value that is no array and an empty array all give an empty list, and items
// that are not strings are passed over. A test that must tell a missing key from an empty list has
// to look at the key itself.
std::vector<std::string> strings(const plat::plist::Value* v) {
    std::vector<std::string> out;
    if (auto* a = v ? v->getIf<plat::plist::Array>() : nullptr)
        for (auto& item : *a)
            if (auto* s = item.getIf<std::string>()) out.push_back(*s);
    return out;
}

// A file that cannot be opened reads as an empty string.
std::string contentOf(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ThemeInstall, RefusesNamesThatAreNoThemeName) {
    Device device;
    for (const char* name : {"Neon", "Neon.Theme", "Neon.theme.bak", ".theme"}) {
        ThemeDir t(name);
        t.text("Icons/com.apple.Maps.gif", "x");
        // Enable is on, so the check on the settings file shows that a refused theme changes
        // neither the theme root nor the settings.
        auto r = install(device, t.folder, true);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_NE(r.error().find("cannot install"), std::string::npos) << r.error();
        EXPECT_FALSE(fs::exists(device.path(morvane::kThemeRootFirst) / name)) << name;
        EXPECT_FALSE(fs::exists(device.path(morvane::kSettingsPath))) << name;
    }
    // The name is good this time, which leaves the missing device as the only reason to refuse.
    ThemeDir t("Neon.theme");
    EXPECT_FALSE(simcli::theme::installTheme({device.root() / "nowhere", t.folder, false, false, {}}).ok());
}

// Regular files and folders only: a link is never followed, whatever it points at.
TEST(ThemeInstall, CopiesFilesAndFoldersNeverLinks) {
    Device device;
    ThemeDir secret("secret");
    secret.text("passwords", "hunter2");
    // Three regular files at different depths, then four entries to skip: a link to a file, a link
    // to a folder, a link to its own folder, which would never end if followed, and a FIFO, which
    // would block a reader that has no writer.
    ThemeDir t("Neon.theme");
    t.text("Info.plist", "<plist/>")
        .text("Icons/com.apple.Maps.gif", "GIF89a")
        .text("art/deep/Preview.png", "png")
        .link("Icons/com.apple.Music.gif", (secret.folder / "passwords").string())
        .link("Icons/elsewhere", secret.folder.string())
        .link("Icons/loop", ".")
        .fifo("Icons/pipe.gif");
    std::vector<std::pair<size_t, size_t>> progress;
    auto r = simcli::theme::installTheme({device.root(), t.folder, false, false, [&](size_t d, size_t n) {
                                              progress.push_back({d, n});
                                          }});
    ASSERT_TRUE(r.ok()) << r.error();
    // The three files are Info.plist, Maps.gif and Preview.png. Skipped entries count in neither
    // number of the progress, so its last call is 3 of 3 and not 3 of 7.
    EXPECT_EQ(r->copy.files, 3u);
    EXPECT_EQ(r->copy.skipped.size(), 4u);
    EXPECT_EQ(progress.back(), (std::pair<size_t, size_t>{3, 3}));
    const fs::path installed = device.theme("Neon.theme");
    EXPECT_EQ(contentOf(installed / "Icons/com.apple.Maps.gif"), "GIF89a");
    EXPECT_EQ(contentOf(installed / "art/deep/Preview.png"), "png");
    // symlink_status looks at the entry itself. Plain exists would follow a copied link and call
    // it absent when its target is missing.
    for (const char* never : {"Icons/com.apple.Music.gif", "Icons/elsewhere", "Icons/loop", "Icons/pipe.gif"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(installed / never))) << never;
    // Looks over the whole device, not just the theme, for a link left anywhere.
    for (auto& e : fs::recursive_directory_iterator(device.root())) EXPECT_FALSE(e.is_symlink()) << e.path();
    EXPECT_EQ(r->devicePath, "/var/mobile/Library/Morvane/Neon.theme");
}

// A theme installed again replaces the old one whole; what the old one held
// through a link stays untouched.
TEST(ThemeInstall, ReplacesTheOldThemeInOneStep) {
    Device device;
    ThemeDir outside("outside");
    outside.text("keep", "mine");
    // Put there by hand, not by install: the old theme holds a link out.
    fs::create_directories(device.theme("Neon.theme") / "Icons");
    std::ofstream(device.theme("Neon.theme") / "Icons/old.gif") << "old";
    // Removing the old theme has to delete this link and not walk through it; the check on "keep"
    // below would fail otherwise.
    fs::create_symlink(outside.folder, device.theme("Neon.theme") / "linked");
    ThemeDir t("Neon.theme");
    t.text("Icons/com.apple.Maps.gif", "new");
    auto r = install(device, t.folder);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->replaced);
    EXPECT_EQ(contentOf(device.theme("Neon.theme") / "Icons/com.apple.Maps.gif"), "new");
    // old.gif has no counterpart in the new theme, so a copy merged over the old folder would
    // leave it behind.
    EXPECT_FALSE(fs::exists(device.theme("Neon.theme") / "Icons/old.gif"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(device.theme("Neon.theme") / "linked")));
    EXPECT_EQ(contentOf(outside.folder / "keep"), "mine");
    // No copy in progress is left beside it.
    std::vector<std::string> entries;
    for (auto& e : fs::directory_iterator(device.path(morvane::kThemeRootFirst)))
        entries.push_back(e.path().filename().string());
    // The exact listing rules out both a temporary folder and a backup of the old theme.
    EXPECT_EQ(entries, std::vector<std::string>{"Neon.theme"});
}

// What a killed install left beside the theme (a copy in progress of its own, or
// an old theme on its way out) goes with the next install; a stage of an install
// that still runs stays.
TEST(ThemeInstall, TheNextInstallRemovesWhatKilledInstallsLeft) {
    Device device;
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path root = device.path(morvane::kThemeRootFirst);
    const fs::path left = root / (".Neon.theme.installing-" + std::to_string(gone) + "-00000000deadbeef");
    const fs::path working = root / (".Neon.theme.installing-" + std::to_string(::getppid()) + "-00000000feedface");
    fs::create_directories(left / "Icons");
    std::ofstream(left / "Icons/com.apple.Maps.gif") << "half";
    fs::create_directories(working);
    ThemeDir t("Neon.theme");
    t.text("Icons/com.apple.Maps.gif", "new");
    auto r = install(device, t.folder);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(working));
    EXPECT_EQ(contentOf(device.theme("Neon.theme") / "Icons/com.apple.Maps.gif"), "new");
}

// The device's theme root is resolved inside the device: a link there pointing at
// a host folder does not take the copy out of the device.
TEST(ThemeInstall, StaysInsideTheDevice) {
    Device device;
    ThemeDir host("host");
    // Only the parent of the theme root is made, so that the root itself can be the link.
    fs::create_directories(device.path("/var/mobile/Library"));
    fs::create_symlink(host.folder, device.path("/var/mobile/Library/Morvane"));
    ThemeDir t("Neon.theme");
    t.text("Icons/com.apple.Maps.gif", "x");
    auto r = install(device, t.folder);
    // Holds whether install succeeds or refuses; the test accepts both.
    EXPECT_TRUE(fs::is_empty(host.folder));
    if (r.ok()) {
        // When it succeeds, the link's absolute target is read from the device's root: a host
        // folder /tmp/a/host stands for <device>/tmp/a/host, and the theme is found there.
        EXPECT_TRUE(fs::exists(device.path(host.folder.string()) / "Neon.theme/Icons/com.apple.Maps.gif"));
    }
}

TEST(ThemeInstall, SecondRoot) {
    Device device;
    ThemeDir t("Aurora.theme");
    t.text("Icons/com.apple.Maps.gif", "x");
    fs::create_directories(device.theme("Aurora.theme"));  // the same name under the first root
    auto r = install(device, t.folder, false, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::exists(device.theme("Aurora.theme", true) / "Icons/com.apple.Maps.gif"));
    // A folder of the same name in the other root is enough to set this, even an empty one. It is
    // reported and does not stop the install.
    EXPECT_TRUE(r->otherRootHasIt);
    EXPECT_EQ(r->devicePath, "/var/mobile/Library/Brisken/Aurora.theme");
}

// --enable: last of enabledThemes, out of disabledThemes, every other key as it was;
// one change notice when the order changes, none when it already stands.
TEST(ThemeInstall, EnableGivesTheHighestPriority) {
    using plat::plist::Array;
    using plat::plist::Value;
    // `enabled` is checked both against the report and against the stored file. hasDisabled tells
    // a missing disabledThemes key from an empty one, which strings() cannot. In "moved to the
    // end", T, A, T becomes A, T: both old places go and one is added last. In "already last", A,
    // T stays as it is and no notice is posted.
    const struct {
        const char* name;
        std::optional<plat::plist::Dictionary> before;
        std::vector<std::string> enabled, disabled;
        bool hasDisabled, changes;
    } cases[] = {
        {"no settings file", std::nullopt, {"T.theme"}, {}, false, true},
        {"after the others",
         dict({{"enabledThemes", Value(Array{Value("A.theme")})}}),
         {"A.theme", "T.theme"},
         {},
         false,
         true},
        {"moved to the end",
         dict({{"enabledThemes", Value(Array{Value("T.theme"), Value("A.theme"), Value("T.theme")})}}),
         {"A.theme", "T.theme"},
         {},
         false,
         true},
        {"out of the disabled ones",
         dict(
             {{"enabledThemes", Value(Array{})}, {"disabledThemes", Value(Array{Value("T.theme"), Value("B.theme")})}}),
         {"T.theme"},
         {"B.theme"},
         true,
         true},
        {"a stored value that is no list", dict({{"enabledThemes", "T.theme"}}), {"T.theme"}, {}, false, true},
        {"already last",
         dict({{"enabledThemes", Value(Array{Value("A.theme"), Value("T.theme")})}}),
         {"A.theme", "T.theme"},
         {},
         false,
         false},
    };
    for (auto& c : cases) {
        Device device;
        if (c.before) {
            // Two keys that install has no business with are added to each case. The second bears
            // the theme's own name, so removing the theme from the lists must not take its
            // settings along.
            plat::plist::Dictionary d = *c.before;
            d.set("morvaneEnabled", false);
            d.set("T.theme", Value(dict({{"com.apple.Maps", 0}})));
            device.settings(d);
        }
        ThemeDir t("T.theme");
        t.text("Icons/com.apple.Maps.gif", "x");
        auto r = install(device, t.folder, true);
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        EXPECT_EQ(r->orderChanged, c.changes) << c.name;
        EXPECT_EQ(r->enabledThemes, c.enabled) << c.name;
        Value after = device.readSettings();
        EXPECT_EQ(strings(after.find("enabledThemes")), c.enabled) << c.name;
        EXPECT_EQ(after.find("disabledThemes") != nullptr, c.hasDisabled) << c.name;
        EXPECT_EQ(strings(after.find("disabledThemes")), c.disabled) << c.name;
        // Each case has a device of its own, so the count starts at zero and one change must give
        // exactly one notice.
        EXPECT_EQ(device.notices(), c.changes ? 1u : 0u) << c.name;
        if (c.before) {
            EXPECT_EQ(*after.find("morvaneEnabled"), Value(false)) << c.name;
            EXPECT_EQ(*after.find("T.theme"), Value(dict({{"com.apple.Maps", 0}}))) << c.name;
        }
        EXPECT_FALSE(r->booted);
    }
    // Without --enable the settings are not touched.
    Device device;
    ThemeDir t("T.theme");
    t.text("Icons/com.apple.Maps.gif", "x");
    ASSERT_TRUE(install(device, t.folder).ok());
    // The settings file was not there before, and an install without enable must not create it.
    EXPECT_FALSE(fs::exists(device.path(morvane::kSettingsPath)));
    EXPECT_EQ(device.notices(), 0u);
}

// A pid file left by a launchd that died is no running device (a running one is in
// the command tests).
TEST(ThemeInstall, APidFileAloneIsNoRunningDevice) {
    Device device;
    ThemeDir t("T.theme");
    t.text("Icons/com.apple.Maps.gif", "x");
    // The pid is that of the test program itself, so the process is alive. A live pid in the file
    // must still not count as a running device.
    std::ofstream(device.root() / ".simulator/launchd.pid") << getpid() << "\n";
    auto r = install(device, t.folder, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->booted);
}

}  // namespace
