// The Settings app's root list from PreferenceLoader entries, and a settings bundle
// opened from the device when its row is tapped.
#include <Preferences/Preferences.h>
#include <plat/foundation/Simulator.h>
#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>

#include <mvtest/SettingsRootList.h>
#include <mvtest/TempDevice.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Puts PreferenceLoader entries and settings bundles on a temporary device, opens the root list
// and reads the result back through UI automation and the log. A test writes its files first and
// then calls open(), after which taps move between pages. This helper builds the entry that makes
// a row: its label is what rows() and tapRow see, and its bundle value names the folder to load.
// The tests cover listing, a bundle that opens, bundles that fail at different steps, and a push
// with no navigation stack.
std::string entry(const std::string& label, const std::string& bundle, const std::string& extra = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>entry</key><dict>"
           "<key>cell</key><string>PSLinkCell</string><key>label</key><string>" +
           label + "</string><key>bundle</key><string>" + bundle + "</string><key>isController</key><true/>" + extra +
           "</dict></dict></plist>\n";
}

std::string info(const std::string& principal, const std::string& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>" +
           executable + "</string><key>NSPrincipalClass</key><string>" + principal + "</string></dict></plist>\n";
}

// The window is a member and the device is the base, so on destruction the window is released
// before the device goes.
struct SettingsDevice : TempDevice {
    objc::strong<UIWindow> window;
    // The same test library is copied under each bundle's name, and the principal class alone
    // decides how it behaves. Without the executable, Info.plist still names the missing file, so
    // the bundle is found but cannot be opened.
    void installBundle(const std::string& name, const std::string& principal, bool withExecutable = true) {
        std::string folder = "/Library/PreferenceBundles/" + name + ".bundle";
        write(folder + "/Info.plist", info(principal, name));
        if (withExecutable) std::filesystem::copy_file(TEST_BUNDLE, host(folder + "/" + name));
    }
    void open() { window = mvtest::openSettingsRootList(UIUserInterfaceStyleLight); }
    // Rows of all sections are joined in page order, so an index here says nothing about the
    // section a row came from.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        auto page = plat::ui::describePage(window.get());
        for (auto& s : page->sections)
            for (auto& r : s.rows) out.push_back(r.text);
        return out;
    }
    std::string title() { return plat::ui::describePage(window.get())->title; }
    bool logged(const std::string& part) {
        for (auto& l : plat::foundation::loggedLines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(SettingsApp, ListsEntriesByLabelAndSkipsWhatIsNoEntry) {
    SettingsDevice d;
    const std::string folder = "/Library/PreferenceLoader/Preferences/";
    d.write(folder + "Morvane.plist", entry("Morvane", "MorvanePrefs", "<key>icon</key><string>icon.png</string>"));
    d.write(folder + "Another.plist", entry("Another Tweak", "AnotherPrefs"));
    // The entry key is present but holds a string where a dictionary is needed, so the file gives
    // a log line and no row.
    d.write(folder + "Broken.plist", "<plist><dict><key>entry</key><string>no</string></dict></plist>");
    // This bundle value climbs out of the bundles folder. It is refused while the list is built,
    // so the row never appears.
    d.write(folder + "Escape.plist", entry("Escape", "../../../etc"));
    // The content is a valid entry, so the file extension is the only thing that keeps it out.
    d.write(folder + "NotPlist.txt", entry("Ignored", "Ignored"));
    // A 120-pixel icon shows at the Settings app's 29 points.
    auto bmp = plat::render::Bitmap::fromPixels(120, 120, std::vector<uint32_t>(120 * 120, 0xff3366ccu));
    std::filesystem::create_directories(d.host("/Library/PreferenceBundles/MorvanePrefs.bundle"));
    ASSERT_TRUE(bmp->savePNG(d.host("/Library/PreferenceBundles/MorvanePrefs.bundle/icon.png")));
    d.open();
    EXPECT_EQ(d.title(), "Settings");
    // Neither bundle has an executable here, and AnotherPrefs has no folder at all, so a row needs
    // only its entry. A missing or wrong bundle shows up at the tap.
    EXPECT_EQ(d.rows(), (std::vector<std::string>{"Another Tweak", "Morvane"}));
    auto page = plat::ui::describePage(d.window.get());
    const auto& morvane = page->sections[0].rows[1];
    EXPECT_EQ(morvane.accessory, 1);
    ASSERT_TRUE(morvane.image);
    EXPECT_NEAR(morvane.image->width, 29, 1e-9);
    // Another.plist has no icon key, so its row has no image at all, not a placeholder.
    EXPECT_EQ(page->sections[0].rows[0].image, std::nullopt);
    EXPECT_TRUE(d.logged("Broken.plist has no entry dictionary"));
    EXPECT_TRUE(d.logged("which is no bundle name"));
    ASSERT_TRUE(plat::ui::writeScreenPNG(d.window.get(), std::string(SCREENSHOT_DIR) + "/settings-root.png", 2).ok());
}

TEST(SettingsApp, OpensTheBundleGivesItsSpecifierThenPushes) {
    SettingsDevice d;
    d.write("/Library/PreferenceLoader/Preferences/Test.plist", entry("Test Prefs", "TestPrefs"));
    d.installBundle("TestPrefs", "TestPrefsController");
    d.open();
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Test Prefs").ok());
    // The test controller sets this title inside setSpecifier:, so reading it proves that the
    // message arrived.
    EXPECT_EQ(d.title(), "Test Page");
    EXPECT_EQ(plat::ui::describePage(d.window.get())->backButton, "Settings");
    // The bundle registers its classes while it loads, so this look-up by name can succeed only
    // after the tap above.
    Class cls = objc_getClass("TestPrefsController");
    ASSERT_TRUE(cls);
    auto* calls = objc::cast<NSArray>(objc::send<id>(reinterpret_cast<id>(cls), "calls"_sel));
    ASSERT_TRUE(calls);
    // The list of calls is static in the loaded bundle and keeps growing with each page, so only a
    // lower bound is checked and the first two entries are read before the second visit.
    ASSERT_GE(calls->count(), 2u);
    EXPECT_EQ(ns::describe(calls->objectAtIndex(0)), "setSpecifier: Test Prefs");
    EXPECT_EQ(ns::describe(calls->objectAtIndex(1)), "viewWillAppear:");
    auto* page = objc::cast<PSViewController>(objc::send<id>(
        objc::send<id>(plat::ui::rootViewController(d.window.get()), "topViewController"_sel), "self"_sel));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->specifier()->name()->str(), "Test Prefs");
    // Back at the root and in again: a new page each time, from the bundle already loaded.
    ASSERT_TRUE(plat::ui::goBack(d.window.get()).ok());
    ASSERT_TRUE(plat::ui::tapRow(d.window.get(), "Test Prefs").ok());
    EXPECT_EQ(d.title(), "Test Page");
}

TEST(SettingsApp, ABundleThatCannotOpenLeavesTheRootList) {
    // Each case gets one step further than the one before: no folder, no executable, no such
    // class, a class that is no page. In the first, the executable flag has no effect because
    // installBundle is not called.
    struct Case {
        const char* name;
        const char* principal;
        bool executable, installed;
        const char* log;
    } cases[] = {
        {"MissingPrefs", "TestPrefsController", true, false, "no bundle at"},
        {"NoExecPrefs", "TestPrefsController", false, true, "cannot open"},
        {"NoClassPrefs", "NoSuchController", true, true, "has no class NoSuchController"},
        {"NotPagePrefs", "TestNotAPage", true, true, "TestNotAPage is no page"},
    };
    for (const Case& k : cases) {
        SettingsDevice d;
        d.write("/Library/PreferenceLoader/Preferences/T.plist", entry("Broken", k.name));
        if (k.installed) d.installBundle(k.name, k.principal, k.executable);
        d.open();
        // The tap succeeds even though the bundle does not open. The failure shows only in the log
        // and in the title, which stays "Settings".
        EXPECT_TRUE(plat::ui::tapRow(d.window.get(), "Broken").ok()) << k.name;
        EXPECT_EQ(d.title(), "Settings") << k.name;
        EXPECT_TRUE(d.logged(k.log)) << k.name << ": " << k.log;
    }
}

// The page is made on its own, outside any navigation controller, so the push has nowhere to go
// and the other page must stay without one.
TEST(SettingsApp, PushControllerWithoutAStackPushesNothing) {
    TempDevice d;
    auto page = objc::make<PSViewController>();
    auto other = objc::make<PSViewController>();
    objc::send<void>(static_cast<id>(page.get()), "pushController:animate:"_sel, static_cast<id>(other.get()), true);
    EXPECT_EQ(other->navigationController(), nullptr);
}
