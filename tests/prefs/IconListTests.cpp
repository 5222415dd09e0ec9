// The icon list: rows from a theme's GIFs named by the engine's app list, served
// by the engine's own handler on a kernel of this test's; toggles, stored values,
// "Reset Icons", and no service at all.
#include "../mach/KernelFixture.h"
#include "PagesFixture.h"

#include <morvane/engine/Service.h>
#include <mvtest/FakeApplications.h>
#include <mvtest/ServiceOnThread.h>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// Runs the icon page against the engine's real request handler and checks its rows, the settings
// file and the change notices. Theme files and settings are written to a PagesDevice first, then
// the page is opened for one theme, and it combines the theme's GIF names with the app list the
// service sends. The tests call serve() before opening the page, except those about a missing
// service. A tap or "Reset Icons" rewrites the settings file and posts one notice, so tests read
// both the page and the file afterwards. In both places 3 means checked and 0 unchecked.
const std::string kFirst = kThemeRootFirst, kSecond = kThemeRootSecond;

}  // namespace

// The engine's service on a thread of this process, registered with the kernel
// under its name; the page's request blocks the main thread until it answers.
class IconList : public KernelFixture {
protected:
    mvtest::ServiceOnThread service;

    // The kernel has to exist before a service can register with it. These four apps are the only
    // installed ones, so a GIF named for any other identifier gives no row.
    void SetUp() override {
        KernelFixture::SetUp();
        mvtest::setFakeApplications({{"com.apple.Maps", "Maps"},
                                     {"com.apple.camera", "Camera"},
                                     {"com.apple.weather", "Weather"},
                                     {"com.apple.Music", "Music"}});
    }
    // Kept out of SetUp so that a test can leave the service out. start() returns an empty string
    // on success and the reason otherwise.
    void serve() {
        const std::string failed = service.start(
            kServiceName, [](void* bytes, long size) { machPortCallback(nullptr, bytes, size, nullptr); });
        ASSERT_TRUE(failed.empty()) << failed;
    }
    // The service thread works on the fixture's kernel, so it is stopped before that kernel is
    // torn down.
    void TearDown() override {
        service.stop();
        KernelFixture::TearDown();
    }

    static void openIcons(PagesDevice& d, const char* theme) {
        id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneIconListController::class_()), "alloc"_sel),
                                 "initWithTheme:"_sel, static_cast<id>(ns::str(theme)));
        d.show(page);
        // Balances the reference from alloc. From here on the page lives only by the references
        // taken when it was shown.
        objc_release(page);
    }
    // Reads the first section only, in row order, and gives an empty list when the page has no
    // section.
    static std::vector<long> accessories(const PagesDevice& d) {
        std::vector<long> out;
        auto p = d.page();
        if (!p.sections.empty())
            for (auto& r : p.sections[0].rows) out.push_back(r.accessory);
        return out;
    }
    // Gives no value when the settings, the theme's dictionary or the app's number is missing or
    // of another type. That keeps "never chosen" apart from a stored 0, although an app never
    // chosen is shown as checked.
    static std::optional<long> stored(const PagesDevice& d, const char* theme, const char* app) {
        auto s = d.settings();
        auto* choices = s ? objc::cast<NSDictionary>(s->objectForKey(theme)) : nullptr;
        auto* n = choices ? objc::cast<NSNumber>(choices->objectForKey(app)) : nullptr;
        return n ? std::optional<long>(n->integerValue()) : std::nullopt;
    }
};

TEST_F(IconList, RowsAreTheThemesGifsOfInstalledAppsFromOneRoot) {
    serve();
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // root, file under Icons/
        std::vector<std::string> rows;                           // display names, in listing order
    } cases[] = {
        {"a GIF and its dark variant give one row",
         {{kFirst, "com.apple.Maps.gif"}, {kFirst, "com.apple.Maps-dark.gif"}},
         {"Maps"}},
        {"an empty first Icons folder gives way to the second root",
         {{kSecond, "com.apple.camera.gif"}, {kSecond, "com.apple.weather.gif"}},
         {"Camera", "Weather"}},
        {"with GIFs under both roots only the first root's count",
         {{kFirst, "com.apple.Music.gif"}, {kSecond, "com.apple.camera.gif"}},
         {"Music"}},
        {"still PNGs, upper-case extensions and names without one give no row",
         {{kFirst, "com.apple.Maps.png"}, {kFirst, "com.apple.camera.GIF"}, {kFirst, "com.apple.weather"}},
         {}},
        {"a GIF of an app that is not installed gives no row",
         {{kFirst, "com.example.absent.gif"}, {kFirst, "com.apple.weather.gif"}},
         {"Weather"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PagesDevice d;
        // Made for every case, so in the second one the first root has an Icons folder that is
        // empty, not missing.
        fs::create_directories(d.host(kFirst + "T.theme/Icons"));
        // Every file gets the same GIF signature, even the one named .png, so only the name can
        // decide whether a row appears.
        for (auto& [root, file] : c.files) d.write(root + "T.theme/Icons/" + file, "GIF89a");
        openIcons(d, "T.theme");
        auto p = d.page();
        EXPECT_EQ(p.title, "Icons");
        ASSERT_EQ(p.sections.size(), 1u);
        EXPECT_EQ(p.sections[0].header, "Enabled Icons");
        std::vector<std::string> shown = d.texts(0);
        // The listing's own order: compare as sets where two rows could come either way.
        std::sort(shown.begin(), shown.end());
        std::vector<std::string> expected = c.rows;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected);
        for (auto& r : p.sections[0].rows) {
            EXPECT_EQ(r.height, 44);
            EXPECT_FALSE(r.reorder);
            // An absent detail and an empty one both pass.
            EXPECT_EQ(r.detail.value_or(""), "");
        }
    }
}

TEST_F(IconList, ARowToggledTwiceStoresZeroThenThree) {
    serve();
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif", "com.apple.Music.gif"});
    d.writeSettings("<key>morvaneEnabled</key><true/>");
    openIcons(d, "Neon.theme");
    EXPECT_EQ(accessories(d), (std::vector<long>{3, 3})) << "no choice shows the checkmark";
    // The first tap takes Maps from the default 3 to 0 and the second takes it back to 3. The
    // second tap stores the 3 and does not remove the key, so the file then differs from one never
    // touched.
    struct Step {
        long accessory, stored;
    } steps[] = {{0, 0}, {3, 3}};
    for (const Step& s : steps) {
        const size_t posted = PagesDevice::notices();
        ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Maps").ok());
        EXPECT_EQ(PagesDevice::notices(), posted + 1);
        EXPECT_EQ(stored(d, "Neon.theme", "com.apple.Maps"), s.stored);
        auto p = d.page();
        // The page is kept in p because looping over a member of the temporary that d.page()
        // returns could leave the loop reading destroyed rows. Music must show 3 after both taps.
        for (auto& r : p.sections[0].rows) EXPECT_EQ(r.accessory, r.text == "Maps" ? s.accessory : 3) << r.text;
    }
    // Music shows a checkmark but was never tapped, so a default that is only displayed is not
    // written to the file.
    EXPECT_EQ(stored(d, "Neon.theme", "com.apple.Music"), std::nullopt);
    EXPECT_TRUE(d.settings()->objectForKey(kMorvaneEnabledKey)) << "other keys are written back";
    // Leaves Maps checked and Music unchecked, so the picture shows both states.
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Music").ok());
    fs::create_directories(SCREENSHOT_DIR);
    EXPECT_TRUE(plat::ui::writeScreenPNG(d.window.get(), std::string(SCREENSHOT_DIR) + "/prefs-icons.png", 2).ok());
}

TEST_F(IconList, AStoredChoiceOfAnotherNumberShowsThatAccessoryAndGoesToZero) {
    serve();
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif"});
    // A stored 1 is shown as it is, and the tap takes it to 0, not to 3: any toggle from a
    // non-zero value tested here ends at 0.
    d.writeSettings("<key>Neon.theme</key><dict><key>com.apple.Maps</key><integer>1</integer></dict>");
    openIcons(d, "Neon.theme");
    EXPECT_EQ(accessories(d), std::vector<long>{1});
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Maps").ok());
    EXPECT_EQ(stored(d, "Neon.theme", "com.apple.Maps"), 0);
}

TEST_F(IconList, ResetIconsEmptiesThePerThemeDictionaryOrWritesTheFileUnchanged) {
    serve();
    // After toggles: the theme's key stays, its dictionary is empty, every row checked.
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif", "com.apple.Music.gif"});
    // The other theme holds a 0 for the same app, so a reset that reached beyond the open theme
    // would change it.
    d.writeSettings("<key>Other.theme</key><dict><key>com.apple.Maps</key><integer>0</integer></dict>");
    openIcons(d, "Neon.theme");
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Maps").ok());
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Music").ok());
    EXPECT_EQ(accessories(d), (std::vector<long>{0, 0}));
    // Counted after the two toggles, which post notices of their own, so the difference belongs to
    // the reset alone.
    size_t posted = PagesDevice::notices();
    ASSERT_TRUE(plat::ui::tapRightButton(d.window.get(), "Reset Icons").ok());
    EXPECT_EQ(PagesDevice::notices(), posted + 1);
    auto* choices = objc::cast<NSDictionary>(d.settings()->objectForKey("Neon.theme"));
    ASSERT_TRUE(choices);
    EXPECT_EQ(choices->count(), 0u);
    EXPECT_EQ(stored(d, "Other.theme", "com.apple.Maps"), 0) << "another theme's choices stay";
    EXPECT_EQ(accessories(d), (std::vector<long>{3, 3}));

    // A theme without a dictionary: the same content, written all the same.
    PagesDevice e;
    e.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif"});
    e.writeSettings("<key>morvaneEnabled</key><false/>");
    openIcons(e, "Neon.theme");
    // The settings are compared as described text, so a different encoding of the same content
    // would still count as unchanged.
    const std::string before = ns::describe(e.settings().get());
    struct stat was {};
    ASSERT_EQ(::stat(e.host(kSettingsPath).c_str(), &was), 0);
    posted = PagesDevice::notices();
    ASSERT_TRUE(plat::ui::tapRightButton(e.window.get(), "Reset Icons").ok());
    EXPECT_EQ(PagesDevice::notices(), posted + 1);
    EXPECT_EQ(ns::describe(e.settings().get()), before);
    // The reset adds no empty dictionary for a theme that had none, unlike the first half, where
    // the key existed and stays.
    EXPECT_FALSE(e.settings()->objectForKey("Neon.theme"));
    struct stat now {};
    ASSERT_EQ(::stat(e.host(kSettingsPath).c_str(), &now), 0);
    // Writing into the existing file would keep its inode. A different number shows that a new
    // file took its place, even though the content is equal.
    EXPECT_NE(now.st_ino, was.st_ino) << "written anew";
}

TEST_F(IconList, AChoiceForADeletedIconHasNoRowAndStaysStored) {
    serve();
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Music.gif"});
    // Maps has a stored choice but no GIF in the theme, so no row stands for it.
    d.writeSettings("<key>Neon.theme</key><dict><key>com.apple.Maps</key><integer>3</integer></dict>");
    openIcons(d, "Neon.theme");
    EXPECT_EQ(d.texts(0), std::vector<std::string>{"Music"});
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Music").ok());
    // Tapping Music rewrites the dictionary that also holds Maps, so the new choice has to be
    // merged into it and not built from the visible rows.
    EXPECT_EQ(stored(d, "Neon.theme", "com.apple.Maps"), 3);
    EXPECT_EQ(stored(d, "Neon.theme", "com.apple.Music"), 0);
}

// No engine in the home screen: the look-up fails at once, the page has no rows
// and the client's one log line says it received nothing.
TEST_F(IconList, WithoutTheServiceThePageHasNoRowsAndDoesNotWait) {
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif"});
    // Taken before the page opens, so the comparison sees only the lines this page causes and
    // fails on a second one.
    const size_t from = PagesDevice::loggedCount();
    openIcons(d, "Neon.theme");
    EXPECT_EQ(PagesDevice::loggedSince(from), std::vector<std::string>{"Morvane: (null)"});
    auto p = d.page();
    ASSERT_EQ(p.sections.size(), 1u);
    EXPECT_EQ(p.sections[0].header, "Enabled Icons");
    EXPECT_TRUE(p.sections[0].rows.empty());
}

// Outside any device kernel (a Settings app with no bootstrap server) the same.
TEST(IconListAlone, WithoutAKernelThePageHasNoRows) {
    PagesDevice d;
    d.theme(kFirst, "Neon.theme", "Neon", {"com.apple.Maps.gif"});
    // Built by hand because openIcons is a protected member of the fixture, and a plain TEST has
    // neither the fixture nor its kernel.
    id page = objc::send<id>(objc::send<id>(reinterpret_cast<id>(MorvaneIconListController::class_()), "alloc"_sel),
                             "initWithTheme:"_sel, static_cast<id>(ns::str("Neon.theme")));
    d.show(page);
    objc_release(page);
    // at(0) throws if there is no section, so this also requires the section itself to be present
    // when it has no rows.
    EXPECT_TRUE(d.page().sections.at(0).rows.empty());
}
