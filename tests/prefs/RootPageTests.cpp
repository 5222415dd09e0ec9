// The root page: defaults on first opening, rows by iOS version, switches, the
// banner, credits, and the shell runner behind "Respring".
#include "PagesFixture.h"

#include <QuartzCore/QuartzCore.h>
#include <morvane/prefs/RunCommand.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

std::string fileText(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<bool> storedBool(const NSDictionary* d, const char* key) {
    auto* n = d ? objc::cast<NSNumber>(d->objectForKey(key)) : nullptr;
    return n ? std::optional<bool>(n->boolValue()) : std::nullopt;
}

}  // namespace

TEST(RootPage, FirstOpeningSuppliesOnlyTheMissingDefaults) {
    struct Case {
        const char* what;
        std::optional<std::string> before;  // the settings file's body, or no file
        size_t notices;                     // change notices posted by the opening
        bool enabled, dark;                 // stored (and shown) afterwards
        size_t keys;                        // keys in the file afterwards
    } cases[] = {
        {"no file", std::nullopt, 2, true, false, 2},
        {"a file that is no property list", std::string("not a plist"), 2, true, false, 2},
        {"both stored", std::string("<key>morvaneEnabled</key><false/><key>darkModeEnabled</key><true/>"), 0, false,
         true, 2},
        {"only the master switch", std::string("<key>morvaneEnabled</key><false/><key>A.theme</key><dict/>"), 1, false,
         false, 3},
        {"only the dark switch", std::string("<key>darkModeEnabled</key><true/>"), 1, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagesDevice d;
        d.setSystemVersion("16.0");
        if (c.before) {
            if (c.before->starts_with("<key>")) d.writeSettings(*c.before);
            else d.write(kSettingsPath, *c.before);
        }
        const std::string bytesBefore = fileText(d.host(kSettingsPath));
        const size_t posted = PagesDevice::notices();
        d.openRoot();
        EXPECT_EQ(PagesDevice::notices() - posted, c.notices);
        auto s = d.settings();
        ASSERT_TRUE(s);
        EXPECT_EQ(s->count(), c.keys);
        EXPECT_EQ(storedBool(s, kMorvaneEnabledKey), c.enabled);
        EXPECT_EQ(storedBool(s, kDarkModeEnabledKey), c.dark);
        if (c.notices == 0) {
            EXPECT_EQ(fileText(d.host(kSettingsPath)), bytesBefore) << "nothing is written";
        }
        auto options = d.page().sections.at(1).rows;
        ASSERT_EQ(options.size(), 3u);
        EXPECT_EQ(options[0].switchOn, c.enabled);
        EXPECT_EQ(options[1].switchOn, c.dark);
    }
}

// The home screen may read the settings file at any moment: each default is written
// as a new file put in place by a rename, never into the file it may be reading.
TEST(RootPage, BothDefaultsReplaceTheFileWholeInsteadOfRewritingIt) {
    struct Case {
        const char* what;
        const char* before;
        size_t notices;
    } cases[] = {
        {"both missing", "<key>Neon.theme</key><dict><key>com.apple.Maps</key><integer>0</integer></dict>", 2},
        {"only the dark switch missing", "<key>morvaneEnabled</key><true/>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagesDevice d;
        d.setSystemVersion("16.0");
        d.writeSettings(c.before);
        // A second name for the file as it is: a write in place would change what it shows.
        const std::string held = d.root.string() + "/held.plist";
        fs::create_hard_link(d.host(kSettingsPath), held);
        const std::string heldBefore = fileText(held);
        struct stat was {};
        ASSERT_EQ(::stat(held.c_str(), &was), 0);
        const size_t posted = PagesDevice::notices();
        d.openRoot();
        EXPECT_EQ(PagesDevice::notices() - posted, c.notices);
        EXPECT_EQ(fileText(held), heldBefore);
        struct stat now {};
        ASSERT_EQ(::stat(d.host(kSettingsPath).c_str(), &now), 0);
        EXPECT_NE(now.st_ino, was.st_ino);
        auto s = d.settings();
        EXPECT_EQ(storedBool(s, kMorvaneEnabledKey), true);
        EXPECT_EQ(storedBool(s, kDarkModeEnabledKey), false);
        // No temporary file is left beside the settings file; the coordinated write's
        // lock file stays, as it does for every writer.
        const fs::path file(d.host(kSettingsPath));
        const std::string lock = "." + file.filename().string() + ".lock";
        std::vector<std::string> others;
        for (auto& e : fs::directory_iterator(file.parent_path()))
            if (e.is_regular_file() && e.path() != file && e.path().filename() != lock)
                others.push_back(e.path().filename().string());
        EXPECT_EQ(others, std::vector<std::string>{});
    }
}

// Another process is in the middle of an update when the root page opens: the
// page's defaults wait for it and are made on what it wrote, so neither is lost.
TEST(RootPage, DefaultsSuppliedWhileAnotherWriterUpdatesLoseNothing) {
    PagesDevice d;
    d.setSystemVersion("16.0");
    const std::string lock = fs::path(d.host(kSettingsPath)).parent_path() / ".com.quellix.morvane.plist.lock";
    // A process blocked on the lock shows in /proc/locks as a waiter ("->") on its inode.
    auto someoneWaits = [](ino_t inode) {
        std::ifstream locks("/proc/locks");
        const std::string mark = ":" + std::to_string(inode) + " ";
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
        return false;
    };
    int inside[2], done[2];
    ASSERT_EQ(::pipe(inside), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        prefs::updateSettings([&](NSMutableDictionary* settings) {
            struct stat st {};
            const bool locked = ::stat(lock.c_str(), &st) == 0;
            char c = 1;
            (void)!::write(inside[1], &c, 1);
            // Until the page is seen waiting for this update, or has opened without waiting.
            for (pollfd p{done[0], POLLIN, 0}; locked && !someoneWaits(st.st_ino) && ::poll(&p, 1, 5) == 0;) {}
            settings->setObject(static_cast<id>(NSDictionary::dictionary().get()), "Other.theme");
        });
        std::_Exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(inside[0], &c, 1), 1);
    d.openRoot();
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (int fd : {inside[0], inside[1], done[0], done[1]}) ::close(fd);
    auto s = d.settings();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->objectForKey("Other.theme")) << "the other writer's update is kept";
    EXPECT_EQ(storedBool(s, kMorvaneEnabledKey), true);
    EXPECT_EQ(storedBool(s, kDarkModeEnabledKey), false);
}

TEST(RootPage, RowsFollowTheSystemVersion) {
    struct Case {
        const char* version;
        std::vector<std::string> options;
        long themesRow;
    } cases[] = {
        {"12.4", {"Enabled", "Themes"}, 1},
        {"13.0", {"Enabled", "Dark Mode", "Themes"}, 2},
        {"16.0", {"Enabled", "Dark Mode", "Themes"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        PagesDevice d;
        d.setSystemVersion(c.version);
        d.openRoot();
        auto p = d.page();
        EXPECT_EQ(p.title, "Morvane");
        EXPECT_EQ(p.rightButton, "Respring");
        ASSERT_EQ(p.sections.size(), 3u);
        EXPECT_EQ(p.sections[0].footer, "Respring to fully apply changes.");
        EXPECT_EQ(p.sections[1].header, "Options");
        EXPECT_EQ(p.sections[2].header, "Credits");
        ASSERT_EQ(p.sections[0].rows.size(), 1u);
        EXPECT_EQ(p.sections[0].rows[0].height, 130);
        EXPECT_EQ(d.texts(1), c.options);
        const auto& themes = p.sections[1].rows.back();
        EXPECT_EQ(themes.accessory, 1);
        EXPECT_EQ(themes.switchOn, std::nullopt);
        EXPECT_EQ(themes.height, 44);
        ASSERT_EQ(p.sections[2].rows.size(), 4u);
        for (auto& credit : p.sections[2].rows) {
            EXPECT_FALSE(credit.text.empty());
            EXPECT_TRUE(credit.detail && !credit.detail->empty());
        }
        // The row before "Themes" opens nothing; "Themes" opens the theme list.
        ASSERT_TRUE(plat::ui::tapRow(d.window.get(), 1, c.themesRow - 1).ok());
        EXPECT_EQ(d.page().title, "Morvane");
        ASSERT_TRUE(plat::ui::tapRow(d.window.get(), 1, c.themesRow).ok());
        EXPECT_EQ(d.page().title, "Themes");
        EXPECT_EQ(d.page().backButton, "Morvane");
    }
}

TEST(RootPage, SwitchesStoreTheirStateAndKeepEveryOtherKey) {
    PagesDevice d;
    d.setSystemVersion("16.0");
    d.writeSettings(
        "<key>morvaneEnabled</key><true/><key>darkModeEnabled</key><false/>"
        "<key>enabledThemes</key><array><string>B.theme</string><string>A.theme</string></array>"
        "<key>disabledThemes</key><array><string>C.theme</string></array>"
        "<key>A.theme</key><dict><key>com.apple.Maps</key><integer>0</integer></dict>");
    d.openRoot();
    auto before = d.settings();
    struct Step {
        const char* row;
        bool on;
        const char* key;
    } steps[] = {{"Enabled", false, kMorvaneEnabledKey},
                 {"Dark Mode", true, kDarkModeEnabledKey},
                 {"Enabled", true, kMorvaneEnabledKey}};
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.row) + (s.on ? " on" : " off"));
        const size_t posted = PagesDevice::notices();
        ASSERT_TRUE(plat::ui::setSwitch(d.window.get(), s.row, s.on).ok());
        EXPECT_EQ(PagesDevice::notices(), posted + 1);
        auto after = d.settings();
        EXPECT_EQ(storedBool(after, s.key), s.on);
        for (const char* kept : {kEnabledThemesKey, kDisabledThemesKey, "A.theme"})
            EXPECT_EQ(ns::describe(after->objectForKey(kept)), ns::describe(before->objectForKey(kept))) << kept;
    }
    // Shown again from the file.
    auto options = d.page().sections.at(1).rows;
    EXPECT_EQ(options[0].switchOn, true);
    EXPECT_EQ(options[1].switchOn, true);
}

TEST(RootPage, BannerDrawsItsGradientLogoAndOwnColour) {
    PagesDevice d;
    d.setSystemVersion("16.0");
    d.writeBytes("/Library/PreferenceBundles/MorvanePrefs.bundle/Logo.png", [] {
        std::ifstream in(MORVANE_LOGO, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }());
    d.openRoot();
    UITableView* table = plat::ui::visibleTable(d.window.get());
    ASSERT_TRUE(table);
    id banner = objc::send<id>(static_cast<id>(table), "cellForRowAtIndexPath:"_sel,
                               static_cast<id>(NSIndexPath::indexPathForRow(0, 0).get()));
    ASSERT_TRUE(objc::cast<MorvaneBannerCell>(banner));
    // Behind everything: the gradient, white to blue, the main screen's width and 130 points.
    auto* cell = static_cast<UITableViewCell*>(banner);
    auto* gradient = objc::cast<CAGradientLayer>(cell->layer()->sublayers()->firstObject());
    ASSERT_TRUE(gradient);
    EXPECT_EQ(gradient->frame().size.height, 130);
    EXPECT_EQ(gradient->frame().size.width, UIScreen::mainScreen()->bounds().size.width);
    ASSERT_EQ(gradient->colors()->count(), 2u);
    // The logo in an aspect-fit image view inside a clipping container.
    UIView* container = cell->contentView()->subviews().back().get();
    EXPECT_TRUE(container->clipsToBounds());
    EXPECT_EQ(container->autoresizingMask(), UIViewAutoresizingFlexibleWidth);
    auto* logo = objc::cast<UIImageView>(container->subviews().front().get());
    ASSERT_TRUE(logo);
    EXPECT_TRUE(logo->image());
    EXPECT_EQ(logo->contentMode(), UIViewContentModeScaleAspectFit);
    // Whatever colour the table gives it, the banner keeps its own.
    objc::send<void>(banner, "setBackgroundColor:"_sel, static_cast<id>(UIColor::redColor()));
    double r = 0, g = 0, b = 0, a = 0;
    ASSERT_TRUE(cell->backgroundColor()->getRed(&r, &g, &b, &a));
    EXPECT_NEAR(r, 5 / 255.0, 1e-9);
    EXPECT_NEAR(g, 56 / 255.0, 1e-9);
    EXPECT_NEAR(b, 53 / 255.0, 1e-9);
    EXPECT_EQ(a, 1);
    // Tapping it changes nothing and leaves no highlight.
    const size_t posted = PagesDevice::notices();
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), 0, 0).ok());
    EXPECT_EQ(d.page().title, "Morvane");
    EXPECT_EQ(cell->selectionStyle(), UITableViewCellSelectionStyleNone);
    EXPECT_EQ(PagesDevice::notices(), posted);
}

TEST(RootPage, AMissingLogoLeavesTheGradientAndAnEmptyImageView) {
    PagesDevice d;
    d.openRoot();
    id banner = objc::send<id>(static_cast<id>(plat::ui::visibleTable(d.window.get())), "cellForRowAtIndexPath:"_sel,
                               static_cast<id>(NSIndexPath::indexPathForRow(0, 0).get()));
    auto* cell = objc::cast<MorvaneBannerCell>(banner);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(objc::cast<CAGradientLayer>(cell->layer()->sublayers()->firstObject()));
    auto* logo = objc::cast<UIImageView>(cell->contentView()->subviews().back()->subviews().front().get());
    ASSERT_TRUE(logo);
    EXPECT_FALSE(logo->image());
}

TEST(RootPage, CreditRowsOpenTheirLinksThroughTheApplication) {
    PagesDevice d;
    d.setSystemVersion("16.0");
    d.openRoot();
    std::vector<std::string> opened;
    for (long row = 0; row < 4; ++row) {
        const size_t from = PagesDevice::loggedCount();
        ASSERT_TRUE(plat::ui::tapRow(d.window.get(), 2, row).ok());
        for (auto& line : PagesDevice::loggedSince(from))
            if (line.find("openURL: ") != std::string::npos)
                opened.push_back(
                    line.substr(line.find("https://"), line.find(' ', line.find("https://")) - line.find("https://")));
        EXPECT_EQ(
            objc::send<id>(static_cast<id>(plat::ui::visibleTable(d.window.get())), "indexPathForSelectedRow"_sel),
            nullptr)
            << "deselected";
    }
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://quellix.dev/morvane", "https://quellix.dev",
                                        "https://quellix.dev/morvane/source", "https://quellix.dev/morvane/issues"}));
}

TEST(RunCommand, AnswersTheShellsWaitStatus) {
    struct Case {
        const char* line;
        int32_t status;
    } cases[] = {
        {"exit 0", 0},           {"exit 2", 2 << 8},  // the wait status that encodes exit code 2, not 2
        {"exit 255", 255 << 8},  {"kill -9 $$", 9},   // ended by a signal
        {"true; false", 1 << 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run_cmd(c.line), c.status);
        EXPECT_EQ(system_nd(c.line), static_cast<int64_t>(c.status));
    }
}

// With SIGCHLD ignored the system reaps the shell itself and the wait fails: the
// status stays 0 and the failure is told on standard error only.
TEST(RunCommand, AFailedWaitPrintsWhyAndAnswersZero) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
    ::testing::internal::CaptureStderr();
    const int32_t status = run_cmd("exit 3");
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said.rfind("waitpid: ", 0), 0u) << said;
}

// On a device that is not booted the device's own killall finds no launchd: the
// shell's status says nothing was restarted, and nothing on the host is signalled.
TEST(RunCommand, RespringOnADeviceThatIsNotRunningReportsFailure) {
    PagesDevice d;
    d.openRoot();
    // Only the device's killall is on the PATH: the host's must never be reached from a test.
    ASSERT_TRUE(fs::exists(std::string(DEVICE_BIN) + "/killall"));
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", DEVICE_BIN, 1);
    ::setenv("MV_DEVICE_ROOT", d.root.c_str(), 1);
    const int32_t status = run_cmd("killall backboardd");
    EXPECT_NE(status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The button's action runs the same line and ignores the status.
    ASSERT_TRUE(plat::ui::tapRightButton(d.window.get(), "Respring").ok());
    ::unsetenv("MV_DEVICE_ROOT");
    ::setenv("PATH", savedPath.c_str(), 1);
}
