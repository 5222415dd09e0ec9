// The settings snapshot taken at load: theme order reversed, switches by their
// Boolean reading, anything unusable counting as missing.
#include <morvane/Shared.h>
#include <morvane/engine/Snapshot.h>
#include <mvtest/TempDevice.h>
#include <plat/plist/Codec.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Each test puts a settings file into its own temporary device, calls takeSnapshot(), and reads
// the outcome through snapshot(). What snapshot() returns is shared by the whole process and stays
// until the next takeSnapshot(), so a test has to take its own before it checks anything.
class SnapshotTest : public ::testing::Test {
protected:
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // takeSnapshot() can read it. Opening truncates, so a later case replaces the earlier text.
    // The body goes in unescaped and must be valid XML itself.
    void settings(const std::string& dictBody) {
        std::ofstream(root.string() + morvane::kSettingsPath)
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" << dictBody << "</dict></plist>";
    }
    // The order is dereferenced without a check, so a snapshot with nothing enabled must still
    // hold an empty list, not null.
    static std::vector<std::string> order() {
        std::vector<std::string> out;
        for (auto& t : *morvane::engine::snapshot().enabledThemeOrder)
            out.push_back(objc::cast<NSString>(t.get())->str());
        return out;
    }
    TempDevice device;
    // Bound to a member of device, so it must stay declared after it: members are initialised in
    // declaration order.
    const fs::path& root = device.root;
};

// In the repeats case the list A, B, A, C, B reads backwards as B, C, A, B, A, and keeping first
// occurrences leaves B, C, A. One entry that is no string discards the whole list: A.theme does
// not survive beside the 3.
TEST_F(SnapshotTest, ThemeOrderIsTheStoredListReversed) {
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> order;
    } cases[] = {
        {"A, B, C",
         "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string><string>C.theme</string></"
         "array>",
         {"C.theme", "B.theme", "A.theme"}},
        {"empty list", "<key>enabledThemes</key><array/>", {}},
        {"no key", "<key>morvaneEnabled</key><true/>", {}},
        {"not a list", "<key>enabledThemes</key><string>A.theme</string>", {}},
        {"not all strings", "<key>enabledThemes</key><array><string>A.theme</string><integer>3</integer></array>", {}},
        {"a dictionary", "<key>enabledThemes</key><dict><key>A.theme</key><true/></dict>", {}},
        // A name consulted once, at its first place in the order (its last in the list).
        {"repeats",
         "<key>enabledThemes</key><array><string>A.theme</string><string>B.theme</string><string>A.theme</string>"
         "<string>C.theme</string><string>B.theme</string></array>",
         {"B.theme", "C.theme", "A.theme"}},
    };
    // The cases share one device and run in order, so the empty list also shows that the three
    // names of the case before it are gone.
    for (auto& c : cases) {
        settings(c.body);
        morvane::engine::takeSnapshot();
        EXPECT_EQ(order(), c.order) << c.what;
    }
}

// The 0.5 case rules out a reading by way of an integer, which would truncate it to 0 and give
// false. A list counts as false even when it holds a true.
TEST_F(SnapshotTest, SwitchesAreTheBooleanReadingOfTheStoredValue) {
    struct Case {
        const char* what;
        std::string body;
        bool master, dark;
    } cases[] = {
        {"both true", "<key>morvaneEnabled</key><true/><key>darkModeEnabled</key><true/>", true, true},
        {"0 and 1", "<key>morvaneEnabled</key><integer>0</integer><key>darkModeEnabled</key><integer>1</integer>",
         false, true},
        {"1 and 0", "<key>morvaneEnabled</key><integer>1</integer><key>darkModeEnabled</key><integer>0</integer>", true,
         false},
        {"other non-zero", "<key>morvaneEnabled</key><integer>7</integer><key>darkModeEnabled</key><real>0.5</real>",
         true, true},
        {"missing", "<key>enabledThemes</key><array/>", false, false},
        {"list and dictionary", "<key>morvaneEnabled</key><array><true/></array><key>darkModeEnabled</key><dict/>",
         false, false},
        // Strings read as the device reads them with boolValue.
        {"strings", "<key>morvaneEnabled</key><string>YES</string><key>darkModeEnabled</key><string>no</string>", true,
         false},
        {"numeric strings", "<key>morvaneEnabled</key><string>0</string><key>darkModeEnabled</key><string>2</string>",
         false, true},
    };
    for (auto& c : cases) {
        settings(c.body);
        morvane::engine::takeSnapshot();
        EXPECT_EQ(morvane::engine::snapshot().masterSwitch, c.master) << c.what;
        EXPECT_EQ(morvane::engine::snapshot().darkModeSwitch, c.dark) << c.what;
    }
}

// A million entries (a 2 MB binary list naming three themes over and over) give
// an order of three names: every later decision walks three themes, not a million.
TEST_F(SnapshotTest, AMillionEntriesOfThreeNamesGiveThreeThemesToConsult) {
    plat::plist::Array list;
    const char* names[] = {"A.theme", "B.theme", "C.theme"};
    // Since 7 leaves 1 when divided by 3, the index is simply i % 3. The last three entries, i =
    // 999997 to 999999, are therefore B, C, A, which read backwards after D gives the expected D,
    // A, C, B.
    for (int i = 0; i < 1'000'000; ++i) list.emplace_back(std::string(names[(i * 7) % 3]));
    list.emplace_back(std::string("D.theme"));
    plat::plist::Dictionary d;
    d.set(morvane::kEnabledThemesKey, plat::plist::Value(std::move(list)));
    device.writeBytes(morvane::kSettingsPath, plat::plist::toBinary(plat::plist::Value(std::move(d))));
    morvane::engine::takeSnapshot();
    // Stored last first: D, then the three in the order their last occurrences give.
    EXPECT_EQ(order(), (std::vector<std::string>{"D.theme", "A.theme", "C.theme", "B.theme"}));
}

// The third text is a well-formed property list whose root is an array, so parsing alone is not
// enough: the root must be a dictionary.
TEST_F(SnapshotTest, NoUsableFileMeansNothingEnabled) {
    for (const char* content : {"", "not a plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
        std::ofstream(root.string() + morvane::kSettingsPath) << content;
        morvane::engine::takeSnapshot();
        EXPECT_TRUE(order().empty()) << content;
        EXPECT_FALSE(morvane::engine::snapshot().masterSwitch) << content;
        EXPECT_FALSE(morvane::engine::snapshot().darkModeSwitch) << content;
    }
    fs::remove(root.string() + morvane::kSettingsPath);
    morvane::engine::takeSnapshot();
    EXPECT_TRUE(order().empty());
    EXPECT_FALSE(morvane::engine::snapshot().masterSwitch);
}

// The second file changes both the list and the switch, so either one being read again from disk
// would show.
TEST_F(SnapshotTest, ALaterRewriteChangesNothingUntilTheNextSnapshot) {
    settings("<key>enabledThemes</key><array><string>A.theme</string></array><key>morvaneEnabled</key><true/>");
    morvane::engine::takeSnapshot();
    settings("<key>enabledThemes</key><array><string>B.theme</string></array><key>morvaneEnabled</key><false/>");
    EXPECT_EQ(order(), std::vector<std::string>{"A.theme"});
    EXPECT_TRUE(morvane::engine::snapshot().masterSwitch);
}

}  // namespace
