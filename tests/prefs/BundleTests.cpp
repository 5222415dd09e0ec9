// The built MorvanePrefs.bundle installed on a device as create installs it, opened
// by the Settings app's root list: dlopen, the principal class, setSpecifier:,
// the push; then the three pages as a person sees them (screenshots, light and dark).
#include <Preferences/Preferences.h>
#include <morvane/Shared.h>
#include <mvtest/SettingsRootList.h>
#include <mvtest/TempDevice.h>
#include <plat/foundation/Simulator.h>
#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// Walks from the root list to the bundle's main page, then Themes, then Icons, once in light and
// once in dark style. Each step taps a row on the page the step before left open, so the order of
// the taps matters. The files must be installed before this type is constructed, because the
// constructor opens the list at once. The destructor takes the root controller off the window, and
// as the test declares the device first, the device still exists at that moment.
struct SettingsApp {
    objc::strong<UIWindow> window;
    explicit SettingsApp(UIUserInterfaceStyle style) { window = mvtest::openSettingsRootList(style); }
    ~SettingsApp() {
        objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nullptr));
    }
    // A failed description is recorded as a test failure and gives an empty state, so check the
    // number of sections before indexing into them.
    plat::ui::PageState page() const {
        auto p = plat::ui::describePage(window.get());
        EXPECT_TRUE(p) << p.error();
        return p ? *p : plat::ui::PageState{};
    }
    // A failed ASSERT here returns from this helper only, and the calling test goes on to its next
    // step.
    void shoot(const std::string& name) const {
        fs::create_directories(SCREENSHOT_DIR);
        ASSERT_TRUE(plat::ui::writeScreenPNG(window.get(), std::string(SCREENSHOT_DIR) + "/" + name, 2).ok());
    }
};

// The device as morvane-sim create leaves it: the bundle's files and its entry.
void install(const TempDevice& d) {
    const fs::path to = d.host(kPrefsBundleInstallFolder);
    fs::create_directories(to);
    // copy_file throws if the target exists, so install() can run only once on a device.
    for (const char* file : kPrefsBundleFiles) fs::copy_file(fs::path(BUNDLE_DIR) / file, to / file);
    fs::create_directories(fs::path(d.host(kPreferenceLoaderEntry)).parent_path());
    fs::copy_file(ENTRY_FILE, d.host(kPreferenceLoaderEntry));
    d.setSystemVersion("16.0");
    // Just the signature, with no image data behind it.
    const std::string gif = "GIF89a";
    for (const char* app : {"com.apple.Maps", "com.apple.camera"})
        d.write(std::string(kThemeRootFirst) + "Neon.theme/Icons/" + app + ".gif", gif);
    // One theme goes under each root, so the two rows expected later on the Themes page show that
    // both roots are read.
    d.write(std::string(kThemeRootFirst) + "Neon.theme/Info.plist",
            "<plist version=\"1.0\"><dict><key>displayName</key><string>Neon</string></dict></plist>");
    d.write(std::string(kThemeRootSecond) + "Aurora.theme/Info.plist",
            "<plist version=\"1.0\"><dict><key>displayName</key><string>Aurora</string></dict></plist>");
}

}  // namespace

TEST(SettingsBundle, TheSettingsAppListsOpensAndShowsIt) {
    for (auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
        const std::string suffix = style == UIUserInterfaceStyleDark ? "-dark" : "";
        TempDevice d;
        install(d);
        SettingsApp app(style);
        auto list = app.page();
        ASSERT_EQ(list.sections.size(), 1u);
        ASSERT_EQ(list.sections[0].rows.size(), 1u);
        EXPECT_EQ(list.sections[0].rows[0].text, "Morvane");
        ASSERT_TRUE(list.sections[0].rows[0].image) << "the entry's icon";
        EXPECT_EQ(list.sections[0].rows[0].image->width, 29);

        // The count runs on through both passes of the loop, so it is taken just before the tap
        // and only the difference is checked.
        const size_t posted = plat::foundation::darwinPostCount(kChangeNotice);
        ASSERT_TRUE(plat::ui::tapRow(app.window.get(), "Morvane").ok());
        auto root = app.page();
        EXPECT_EQ(root.title, "Morvane");
        EXPECT_EQ(root.backButton, "Settings");
        EXPECT_EQ(root.rightButton, "Respring");
        ASSERT_EQ(root.sections.size(), 3u);
        EXPECT_EQ(root.sections[0].footer, "Respring to fully apply changes.");
        EXPECT_EQ(plat::foundation::darwinPostCount(kChangeNotice), posted + 2) << "the two defaults";
        app.shoot("prefs-root" + suffix + ".png");
        // Everything the bundle exports is there for whoever loaded it.
        EXPECT_TRUE(dlsym(RTLD_DEFAULT, "run_cmd"));
        // RTLD_DEFAULT searches only symbols with global visibility, so both look-ups would fail
        // if the bundle had been loaded with RTLD_LOCAL.
        EXPECT_TRUE(dlsym(RTLD_DEFAULT, "system_nd"));

        ASSERT_TRUE(plat::ui::tapRow(app.window.get(), "Themes").ok());
        auto themes = app.page();
        EXPECT_EQ(themes.title, "Themes");
        ASSERT_EQ(themes.sections.size(), 2u);
        EXPECT_EQ(themes.sections[1].rows.size(), 2u);
        // Moves the first row of section 1 to the top of section 0, which is the row the next tap
        // opens.
        ASSERT_TRUE(plat::ui::moveRow(app.window.get(), 1, 0, 0, 0).ok());
        app.shoot("prefs-themes" + suffix + ".png");

        ASSERT_TRUE(plat::ui::tapRow(app.window.get(), 0, 0).ok());
        auto icons = app.page();
        EXPECT_EQ(icons.title, "Icons");
        EXPECT_EQ(icons.sections.at(0).header, "Enabled Icons");
        // This test starts no engine service, so the picture shows the page without an answer from
        // it.
        app.shoot("prefs-icons-no-service" + suffix + ".png");
    }
}
