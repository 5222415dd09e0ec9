// morvane-sim as a user runs it: devices made on disk, the home screen run as
// its own process, errors as one line and a non-zero exit.
#include <RunCommand.h>
#include <SampleDevice.h>
#include <plat/render/Bitmap.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

using testsupport::Outcome;

Outcome run(const std::string& args) { return testsupport::runCommand(std::string(MORVANE_SIM) + " " + args); }

class SimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("mv-sim-" + std::to_string(rd()));
        fs::create_directories(dir);
        copied = mvtest::copySampleDevice(dir / "d");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    void SetUp() override { ASSERT_TRUE(copied.empty()) << copied; }
    static inline fs::path dir;
    static inline std::string copied;
    static std::string device() { return (dir / "d").string(); }
};

TEST_F(SimTest, CreateMakesASampleDevice) {
    const fs::path made = dir / "made";
    Outcome created = run("create " + made.string() + " --sample");
    ASSERT_EQ(created.status, 0) << created.err;
    for (const char* p :
         {"System/Library/CoreServices/SystemVersion.plist", "Library/MobileSubstrate/DynamicLibraries/Morvane.dylib",
          "Library/MobileSubstrate/DynamicLibraries/Morvane.plist", "var/mobile/Library/SpringBoard/IconState.plist",
          "var/mobile/Library/Preferences/com.quellix.morvane.plist", "Applications/Calendar.app/Info.plist",
          "Applications/Clock.app/AppIcon.png", "var/mobile/Library/Morvane/Neon.theme/Icons/com.apple.mobilecal.gif",
          "var/mobile/Library/Morvane/Neon.theme/Icons/com.apple.mobilecal-dark.gif",
          "var/mobile/Library/Brisken/Aurora.theme/Icons/com.apple.mobileslideshow.gif", ".simulator/device.plist"})
        EXPECT_TRUE(fs::exists(made / p)) << p;
    // Making it again over an existing device needs --force.
    Outcome again = run("create " + made.string());
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("--force"), std::string::npos);
}

TEST_F(SimTest, ErrorsAreOneLineAndNonZero) {
    fs::create_directories(dir / "plain-folder");
    struct Case {
        std::string args, says;
    } cases[] = {
        {"icons " + (dir / "missing").string(), "no such device"},
        {"icons " + (dir / "plain-folder").string(), "not a device"},
        {"screenshot " + device() + " " + (dir / "no/such/dir/x.png").string(), "cannot write"},
        {"screenshot " + device() + " " + dir.string(), "it is a folder"},
        {"record " + (dir / "missing").string() + " " + (dir / "x.gif").string(), "no such device"},
        {"icons " + device() + " --date tomorrow", "not a date"},
    };
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
}

TEST_F(SimTest, IconsJsonFollowsTheDocumentedForm) {
    Outcome r = run("icons " + device() + " --json --time 1.25 --date 2026-12-20");
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["systemVersion"], "16.0");
    EXPECT_EQ(j["appearance"], "light");
    EXPECT_DOUBLE_EQ(j["time"].get<double>(), 1.25);
    EXPECT_EQ(j["date"], "2026-12-20");
    ASSERT_EQ(j["injected"].size(), 1u);
    ASSERT_GE(j["icons"].size(), 20u);
    std::set<std::string> locations;
    for (auto& icon : j["icons"]) {
        for (const char* key : {"bundleIdentifier", "displayName", "location", "iconClass", "viewClass", "frame",
                                "layerHasContents", "inWindow"})
            EXPECT_TRUE(icon.contains(key)) << key << " in " << icon.dump();
        EXPECT_EQ(icon["frame"].size(), 4u);
        locations.insert(icon["location"].get<std::string>());
    }
    EXPECT_EQ(locations, (std::set<std::string>{"SBIconLocationRoot", "SBIconLocationDock", "SBIconLocationFolder"}));
    Outcome dark = run("icons " + device() + " --json --dark");
    ASSERT_EQ(dark.status, 0) << dark.err;
    EXPECT_EQ(nlohmann::json::parse(dark.out)["appearance"], "dark");
}

// Every icon the sample themes with a "-dark" variant shows it in the dark
// appearance, those in a closed folder too; light shows the plain file.
TEST_F(SimTest, DarkVariantsReachEveryThemedIconAFoldersToo) {
    for (bool dark : {false, true}) {
        Outcome r = run("icons " + device() + " --json" + (dark ? " --dark" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        int neon = 0, inFolder = 0;
        for (auto& icon : j["icons"]) {
            if (!icon.contains("briskenAnimatedIconView")) continue;
            auto& shown = icon["briskenAnimatedIconView"];
            if (!shown["path"].is_string()) continue;
            std::string path = shown["path"];
            // Neon (the first root) has a dark variant of every icon; Aurora has none.
            if (path.find("/Neon.theme/") == std::string::npos) continue;
            ++neon;
            if (icon.value("location", "") == "SBIconLocationFolder") ++inFolder;
            bool isDark = path.find("-dark.") != std::string::npos;
            EXPECT_EQ(isDark, dark) << icon["displayName"] << ": " << path;
        }
        EXPECT_GE(neon, 10);
        EXPECT_EQ(inFolder, 1);  // the calculator, in "Utilities"
    }
}

TEST_F(SimTest, ScreenshotIsTheScreenAtItsScale) {
    fs::path out = dir / "home.png";
    Outcome r = run("screenshot " + device() + " " + out.string() + " --scale 1");
    ASSERT_EQ(r.status, 0) << r.err;
    auto bmp = plat::render::Bitmap::loadPNG(out.string());
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 390);
    EXPECT_EQ(bmp->height(), 844);
    EXPECT_EQ(bmp->pixel(5, 400).a, 255);  // wallpaper everywhere
}

TEST_F(SimTest, RecordWritesAnAnimatedGif) {
    fs::path out = dir / "home.gif";
    Outcome r = run("record " + device() + " " + out.string() + " --seconds 0.4 --fps 5 --scale 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream f(out, std::ios::binary);
    std::string head(6, '\0');
    f.read(head.data(), 6);
    EXPECT_EQ(head, "GIF89a");
}

}  // namespace
