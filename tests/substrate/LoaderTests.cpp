// The injection loader on a device of its own: which libraries it opens, in which
// order, and what it does with one that does not load.
#include <mvtest/TempDevice.h>
#include <plat/foundation/Simulator.h>
#include <substrate/Loader.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Puts libraries and filter plists into a temporary device, asks the loader to inject for the home
// screen, and checks the returned paths and the lines added to the platform's log. Every test
// makes its own device first, because the loader finds the folder through the current device.
// Paths are device paths both in the results and in the log; only copying the probe needs the
// host's path.
constexpr const char* kFolder = "/Library/MobileSubstrate/DynamicLibraries/";

std::string filter(const std::string& bundle) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Filter</key><dict><key>Bundles</key><array>"
           "<string>" +
           bundle + "</string></array></dict></dict></plist>";
}

TEST(Loader, OpensTheFilteredLibrariesByNameAndLogsTheOnesThatFail) {
    TempDevice device;
    // Listed out of order, so that A before C in the result shows sorting by name. B comes between
    // them and fails, so C also shows that one failure does not stop the rest.
    const struct {
        const char* name;
        const char* content;       // nullptr: a copy of the probe library
        const char* filterBundle;  // nullptr: no filter plist
    } libraries[] = {
        {"C", nullptr, "com.apple.springboard"},
        {"A", nullptr, "com.apple.springboard"},
        {"B", "not a library", "com.apple.springboard"},
        {"D", nullptr, "com.apple.Preferences"},
        {"E", nullptr, nullptr},
    };
    for (const auto& l : libraries) {
        std::string base = std::string(kFolder) + l.name;
        if (l.content) device.write(base + ".dylib", l.content);
        else {
            // copy_file does not create folders, whereas the device's own write does.
            fs::create_directories(device.host(kFolder));
            fs::copy_file(LOADER_PROBE, device.host(base + ".dylib"));
        }
        if (l.filterBundle) device.write(base + ".plist", filter(l.filterBundle));
    }
    // The log may already hold lines from earlier in the process, so only those past this count
    // are judged.
    size_t logged = plat::foundation::loggedLines().size();

    std::vector<std::string> loaded = substrate::injectLibraries("com.apple.springboard");

    EXPECT_EQ(loaded, (std::vector<std::string>{std::string(kFolder) + "A.dylib", std::string(kFolder) + "C.dylib"}));
    std::vector<std::string> lines = plat::foundation::loggedLines();
    // The smaller of the two counts keeps the erase within the list, should the log now be shorter
    // than before.
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(logged, lines.size())));
    // Exactly one line: D and E are passed over without a word, and only B's failure is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string("MS:Error: ") + kFolder + "B.dylib: "), std::string::npos) << lines[0];
}

TEST(Loader, NoFolderLoadsNothing) {
    TempDevice device;
    EXPECT_TRUE(substrate::injectLibraries("com.apple.springboard").empty());
}

#if MV_CHECK_THREADS
// The threadsafe style starts the test program anew for the dying part instead of only forking it,
// which suits a statement that starts a thread.
TEST(LoaderDeathTest, RunsOnTheMainThreadOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDevice device;
    EXPECT_DEATH(std::thread([] { substrate::injectLibraries("com.apple.springboard"); }).join(),
                 "must run on the main thread");
}
#endif

}  // namespace
