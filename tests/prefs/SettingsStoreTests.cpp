// The update procedure every settings page writes through.
#include <morvane/Shared.h>
#include <morvane/prefs/SettingsStore.h>
#include <mvtest/TempDevice.h>
#include <plat/foundation/Simulator.h>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace morvane;

namespace {

// The device member comes before root because root is a reference into it, and members are
// initialized in declaration order. GoogleTest builds a new fixture for each test, so each one
// starts with its own TempDevice.
class StoreTest : public ::testing::Test {
protected:
    // Joined as strings on purpose: the path operator "/" drops its left side when the right side
    // is absolute, which would lose the device root.
    std::string host() const { return root.string() + kSettingsPath; }
    // A running total, so tests take a reading before an update and compare the difference instead
    // of expecting a fixed number.
    static size_t notices() { return plat::foundation::darwinPostCount(kChangeNotice); }
    TempDevice device;
    const fs::path& root = device.root;
};

TEST_F(StoreTest, AnUpdateKeepsEveryOtherKey) {
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before readSettings opens it.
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
    // An equal count shows that no key was added or dropped overall; the loop below then compares
    // the values one by one, leaving out the one key the update was meant to change.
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
            // This relies on nested dictionaries being handed to the callback as mutable ones. If
            // the cast gave null for a theme already stored, the else branch would replace its
            // dictionary and lose the choices of the other apps.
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
    // The three calls leave {com.a: 0}, then {com.a: 0, com.b: 3}, then {com.a: 3, com.b: 3}. Two
    // entries show that the later calls extended the first dictionary instead of replacing it.
    EXPECT_EQ(n->count(), 2u);
    EXPECT_EQ(objc::cast<NSNumber>(n->objectForKey("com.a"))->integerValue(), 3);
    EXPECT_EQ(objc::cast<NSNumber>(n->objectForKey("com.b"))->integerValue(), 3);
}

TEST_F(StoreTest, AnUnusableFileIsReplacedByTheChangeAlone) {
    // The first text does not parse at all; the second is a valid property list whose root is an
    // array, so it has no keys to update.
    for (const char* bad : {"garbage", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
        // Opening the stream truncates the file, so the second round does not see what the first
        // update wrote.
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
    // An atomic write makes the new file while the old one still holds its inode, so the two
    // numbers must differ.
    EXPECT_NE(second.st_ino, third.st_ino);
    std::ifstream in(host());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    // The second update stored false under this key, so finding true also shows that the last
    // write is the one on disk. The newline and tab pin the XML layout.
    EXPECT_NE(text.find("<key>darkModeEnabled</key>\n\t<true/>"), std::string::npos);
}

// A lock that cannot be taken: nothing is written (the file stays as it was, as
// after any failed write), the notice still follows, and one log line says why.
TEST_F(StoreTest, AnUpdateThatCannotTakeTheLockIsNotWritten) {
    struct LockCase {
        const char* what;
        // Returns void because ASSERT_EQ can only be used in such a function; a failure there
        // leaves the lambda, not the test.
        std::function<void(const fs::path& lock)> plant;
    };
    // The folder holds an entry, so a plain rmdir cannot clear it away. Opening one end of a FIFO
    // can block until the other end is opened, so that case also requires the update to return at
    // all.
    const LockCase cases[] = {
        {"a folder in the lock's place", [](const fs::path& l) { fs::create_directories(l / "inside"); }},
        {"a FIFO in the lock's place", [](const fs::path& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0644), 0); }},
    };
    const std::string original =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>morvaneEnabled</key><true/></dict></plist>";
    // The lock is a hidden sibling of the settings file: settings.plist would give
    // .settings.plist.lock.
    const fs::path lock = fs::path(host()).parent_path() / ("." + fs::path(host()).filename().string() + ".lock");
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(host()) << original;
        fs::remove_all(lock);
        c.plant(lock);
        const size_t posted = notices(), logged = plat::foundation::loggedLines().size();
        prefs::updateSettings(
            [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(false), kMorvaneEnabledKey); });
        std::ifstream in(host());
        // Compares the raw bytes, so even a rewrite with equivalent contents would be noticed.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), original);
        EXPECT_EQ(notices(), posted + 1);
        auto lines = plat::foundation::loggedLines();
        // Must be an ASSERT: lines.back() below is undefined on an empty list.
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_NE(lines.back().find("not written"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(lock.filename().string()), std::string::npos) << lines.back();
        fs::remove_all(lock);
    }
}

// What writers killed half-way left beside the file (their temporaries, named for
// them) goes with the next write; a temporary of a writer that still runs stays.
TEST_F(StoreTest, TheNextWriteRemovesTheTemporariesOfKilledWriters) {
    const fs::path folder = fs::path(host()).parent_path();
    const std::string name = fs::path(host()).filename().string();
    pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) std::_Exit(0);
    // Reaping the child frees its process id. Until then it would remain as a zombie, whose id
    // still counts as existing.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t working = ::fork();
    ASSERT_GE(working, 0);
    // This child stays alive by blocking on the pipe. It has to close its own copy of the write
    // end first, or the read would never see end of file when the parent closes the other copy.
    if (working == 0) {
        char c;
        ::close(hold[1]);
        [[maybe_unused]] ssize_t n = ::read(hold[0], &c, 1);
        // Leaves without running exit handlers or the destructors of objects copied from the
        // parent, such as the fixture and its device.
        std::_Exit(0);
    }
    ::close(hold[0]);
    // The process id in the name ties a temporary to its writer: id 4321 gives ".<name>.tmp-4321-"
    // and a hexadecimal suffix. The two files follow the same pattern, but only the first names a
    // process that has ended.
    const fs::path left = folder / ("." + name + ".tmp-" + std::to_string(gone) + "-00000000deadbeef");
    const fs::path kept = folder / ("." + name + ".tmp-" + std::to_string(working) + "-00000000feedface");
    std::ofstream(left) << std::string(1 << 16, 'x');
    std::ofstream(kept) << "half";
    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(true), kMorvaneEnabledKey); });
    EXPECT_FALSE(fs::exists(left));
    // Has to be checked before the pipe is closed below, while the second child is still running.
    EXPECT_TRUE(fs::exists(kept));
    ::close(hold[1]);
    ::waitpid(working, nullptr, 0);
    auto after = prefs::readSettings();
    ASSERT_TRUE(after);
    EXPECT_TRUE(objc::cast<NSNumber>(after->objectForKey(kMorvaneEnabledKey)));
}

// Two processes running the update procedure at once, each adding one to a
// shared count and to its own: every update of both survives.
TEST_F(StoreTest, TwoWriterProcessesLoseNoUpdate) {
    constexpr int kUpdates = 150;
    auto writer = [](const char* own) {
        for (int i = 0; i < kUpdates; ++i) {
            prefs::updateSettings([&](NSMutableDictionary* d) {
                for (const char* key : {"count", own}) {
                    // The old value is read inside the callback, from the dictionary this update
                    // was given. A value remembered from outside could be out of date and would
                    // overwrite the other process's increment. A missing key counts as 0, so the
                    // first update stores 1.
                    auto* n = objc::cast<NSNumber>(d->objectForKey(key));
                    d->setObject(NSNumber::numberWithInteger((n ? n->integerValue() : 0) + 1), key);
                }
            });
        }
    };
    std::vector<pid_t> children;
    // Both children are started before either is waited for, so that their updates can overlap.
    for (const char* own : {"first", "second"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writer(own);
            std::_Exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto after = prefs::readSettings();
    ASSERT_TRUE(after);
    auto count = [&](const char* key) {
        auto* n = objc::cast<NSNumber>(after->objectForKey(key));
        // Answers -1 for a missing number, which cannot be mistaken for a real count.
        return n ? n->integerValue() : -1;
    };
    EXPECT_EQ(count("first"), kUpdates);
    EXPECT_EQ(count("second"), kUpdates);
    // Expected is 2 * 150 = 300. If both writers read 10 and both wrote 11, one increment would
    // vanish and the total would end at 299 or less.
    EXPECT_EQ(count("count"), 2 * kUpdates);
}

// Names planted beside the settings file (a hard link under the settings name,
// hard links under the temporary names a writer might pick, a link in place of
// the lock): an update writes the settings and leaves every outside file as it was.
TEST_F(StoreTest, PlantedLinksBesideTheFileLeaveOutsideFilesUntouched) {
    // A sibling of the device root: outside the device, yet normally on the same file system,
    // which hard links require.
    fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
    fs::create_directories(outside);
    const std::string keep = "outside, must stay";
    auto plantFile = [&](const std::string& name) {
        fs::path target = outside / name;
        std::ofstream(target) << keep;
        return target;
    };
    fs::path folder = fs::path(host()).parent_path();
    std::string name = fs::path(host()).filename().string();
    std::vector<fs::path> targets;
    targets.push_back(plantFile("settings"));
    // The settings file now shares its inode with the outside file, so writing in place would
    // change both. Putting a new file under the name leaves the outside one alone.
    fs::create_hard_link(targets.back(), host());
    for (const std::string& tmp : {"." + name + ".tmp." + std::to_string(::getpid()),
                                   "." + name + ".tmp." + std::to_string(::getpid() + 1), "." + name + ".tmp"}) {
        // Numbered by the targets planted so far: "settings" is already in the list, so these
        // become tmp1, tmp2 and tmp3.
        targets.push_back(plantFile("tmp" + std::to_string(targets.size())));
        fs::create_hard_link(targets.back(), folder / tmp);
    }
    targets.push_back(plantFile("lock"));
    // A symbolic link this time, so opening the lock for writing and following the link would
    // reach the outside file.
    fs::create_symlink(targets.back(), folder / ("." + name + ".lock"));

    prefs::updateSettings(
        [](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(true), kMorvaneEnabledKey); });
    auto after = prefs::readSettings();
    ASSERT_TRUE(after);
    // The planted text is no property list, so this key can only come from the update, which shows
    // it was written and not merely refused.
    EXPECT_TRUE(objc::cast<NSNumber>(after->objectForKey(kMorvaneEnabledKey)));
    for (auto& target : targets) {
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), keep) << target;
    }
    // This folder lies beside the device root, not in it, so the test removes it itself.
    fs::remove_all(outside);
}

}  // namespace
