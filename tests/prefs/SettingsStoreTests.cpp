// The update procedure every settings page writes through.
#include <SettingsStore.h>
#include <TempDevice.h>
#include <morvane/Shared.h>
#include <plat/foundation/Simulator.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

class StoreTest : public ::testing::Test {
protected:
    std::string host() const { return root.string() + kSettingsPath; }
    static size_t notices() { return plat::foundation::darwinPostCount(kChangeNotice); }
    TempDevice device;
    const fs::path& root = device.root;
};

TEST_F(StoreTest, AnUpdateKeepsEveryOtherKey) {
    std::ofstream(host())
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>enabledThemes</key><array><string>B.theme</string><string>A.theme</string></array>"
           "<key>disabledThemes</key><array><string>C.theme</string></array>"
           "<key>morvaneEnabled</key><true/><key>darkModeEnabled</key><false/>"
           "<key>A.theme</key><dict><key>com.x</key><integer>3</integer><key>com.y</key><integer>0</integer></dict>"
           "<key>enabledThemes.theme</key><dict><key>com.z</key><integer>1</integer></dict>"
           "</dict></plist>";
    auto before = prefs::readSettings();
    ASSERT_TRUE(before);
    size_t posted = notices();
    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(false), kMorvaneEnabledKey); });
    EXPECT_EQ(notices(), posted + 1);
    auto after = prefs::readSettings();
    ASSERT_TRUE(after);
    ASSERT_EQ(after->count(), before->count());
    for (auto& [key, value] : before->entries()) {
        auto* k = objc::cast<NSString>(key.get());
        if (k->str() == kMorvaneEnabledKey) continue;
        EXPECT_EQ(ns::describe(after->objectForKey(k->str())), ns::describe(value.get())) << k->str();
    }
    EXPECT_FALSE(objc::cast<NSNumber>(after->objectForKey(kMorvaneEnabledKey))->boolValue());
}

TEST_F(StoreTest, APerThemeChangeAddsOrChangesTheNestedDictionary) {
    auto setChoice = [](const char* theme, const char* app, long choice) {
        prefs::updateSettings([&](NSMutableDictionary* d) {
            auto* themeDict = objc::cast<NSMutableDictionary>(d->objectForKey(theme));
            if (themeDict) {
                themeDict->setObject(NSNumber::numberWithInteger(choice), app);
            } else {
                auto fresh = NSMutableDictionary::dictionary();
                fresh->setObject(NSNumber::numberWithInteger(choice), app);
                d->setObject(fresh, theme);
            }
        });
    };
    setChoice("N.theme", "com.a", 0);  // no file yet: created holding just this
    setChoice("N.theme", "com.b", 3);
    setChoice("N.theme", "com.a", 3);
    auto s = prefs::readSettings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->count(), 1u);
    auto* n = objc::cast<NSDictionary>(s->objectForKey("N.theme"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->count(), 2u);
    EXPECT_EQ(objc::cast<NSNumber>(n->objectForKey("com.a"))->integerValue(), 3);
    EXPECT_EQ(objc::cast<NSNumber>(n->objectForKey("com.b"))->integerValue(), 3);
}

TEST_F(StoreTest, AnUnusableFileIsReplacedByTheChangeAlone) {
    for (const char* bad : {"garbage", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
        std::ofstream(host()) << bad;
        prefs::updateSettings(
            [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(true), kDarkModeEnabledKey); });
        auto s = prefs::readSettings();
        ASSERT_TRUE(s) << bad;
        EXPECT_EQ(s->count(), 1u) << bad;
    }
}

TEST_F(StoreTest, TheNoticeFollowsEveryWriteEvenAFailedOne) {
    size_t posted = notices();
    // The folder of the settings file is gone: the write fails, the notice is still posted.
    fs::remove_all(root / "var/mobile/Library/Preferences");
    prefs::updateSettings([](NSMutableDictionary*) {});
    EXPECT_EQ(notices(), posted + 1);
    EXPECT_FALSE(fs::exists(host()));
}

TEST_F(StoreTest, WritesAreXmlAtomicOrInPlace) {
    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(true), kMorvaneEnabledKey); });
    struct stat first {};
    ::stat(host().c_str(), &first);
    // In place keeps the file (its inode); atomic puts a new one in its place.
    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(false), kDarkModeEnabledKey); },
        prefs::WriteMode::InPlace);
    struct stat second {};
    ::stat(host().c_str(), &second);
    EXPECT_EQ(first.st_ino, second.st_ino);
    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(true), kDarkModeEnabledKey); });
    struct stat third {};
    ::stat(host().c_str(), &third);
    EXPECT_NE(second.st_ino, third.st_ino);
    std::ifstream in(host());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<key>darkModeEnabled</key>\n\t<true/>"), std::string::npos);
}

}  // namespace
