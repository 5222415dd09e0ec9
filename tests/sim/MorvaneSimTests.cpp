// morvane-sim as a user runs it: devices made on disk, the home screen run as
// its own process, errors as one line and a non-zero exit.
#include <mvtest/Eventually.h>
#include <mvtest/GifFrames.h>
#include <mvtest/RunCommand.h>
#include <mvtest/SampleDevice.h>
#include <plat/render/Bitmap.h>
#include <simdevice/Capture.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

using mvtest::Outcome;

// Joins the program path and args with one space and adds no quoting, so a test path must hold no
// blanks. MORVANE_SIM has to be a string the build defines; the interrupt test passes the same
// macro straight to execl.
Outcome run(const std::string& args) { return mvtest::runCommand(std::string(MORVANE_SIM) + " " + args); }

// One sample device serves the whole suite, as copying it for each test would be repeated work.
// Tests therefore leave it as they found it and put their output beside it under dir, each under
// its own name; those that change or delete a device create another one first.
class SimTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::random_device rd;
        // The random number keeps two runs on one machine out of each other's folder, which
        // matters because the teardown removes the whole tree.
        dir = fs::temp_directory_path() / ("mv-sim-" + std::to_string(rd()));
        fs::create_directories(dir);
        // Holds what went wrong, or nothing on success. It is stored here and judged in SetUp, so
        // that each test reports the failed copy itself.
        copied = mvtest::copySampleDevice(dir / "d");
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to run against a
    // device that was only half copied.
    void SetUp() override { ASSERT_TRUE(copied.empty()) << copied; }
    static inline fs::path dir;
    static inline std::string copied;
    static std::string device() { return (dir / "d").string(); }
};

TEST_F(SimTest, CreateMakesASampleDevice) {
    const fs::path made = dir / "made";
    Outcome created = run("create " + made.string() + " --sample");
    ASSERT_EQ(created.status, 0) << created.err;
    // The paths are relative on purpose: joining an absolute path with / would drop the device
    // folder and look at the host instead. EXPECT rather than ASSERT lists all the missing files
    // in one run.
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
    // The second call leaves out --sample but names the same folder, so what is refused is the
    // existing device and not the sample.
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("--force"), std::string::npos);
}

// These errors show up when the command looks at the disk or reads a date. The exit status is held
// only to non-zero here, whereas UsageErrorsAreOneLineAndExitTwo pins it to 2.
TEST_F(SimTest, ErrorsAreOneLineAndNonZero) {
    fs::create_directories(dir / "plain-folder");
    // A folder whose name has the right ending, so the screenshot gets past the ".png" rule and
    // fails because the target is a folder.
    fs::create_directories(dir / "shots.png");
    struct Case {
        std::string args, says;
    } cases[] = {
        {"icons " + (dir / "missing").string(), "no such device"},
        {"icons " + (dir / "plain-folder").string(), "not a device"},
        {"screenshot " + device() + " " + (dir / "no/such/dir/x.png").string(), "cannot write"},
        {"screenshot " + device() + " " + (dir / "shots.png").string(), "it is a folder"},
        {"record " + (dir / "missing").string() + " " + (dir / "x.gif").string(), "no such device"},
        {"icons " + device() + " --date tomorrow", "not a date"},
    };
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        // Exactly one newline means the message is ended by a line break and nothing follows it,
        // neither a second message nor a usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
}

TEST_F(SimTest, IconsJsonFollowsTheDocumentedForm) {
    Outcome r = run("icons " + device() + " --json --time 1.25 --date 2026-12-20");
    ASSERT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["systemVersion"], "16.0");
    EXPECT_EQ(j["appearance"], "light");
    // 1.25 has an exact binary form, so the number can pass through the argument and the JSON
    // without a rounding difference.
    EXPECT_DOUBLE_EQ(j["time"].get<double>(), 1.25);
    EXPECT_EQ(j["date"], "2026-12-20");
    ASSERT_EQ(j["injected"].size(), 1u);
    ASSERT_GE(j["icons"].size(), 20u);
    // A set drops repeats, so the comparison after the loop says two things at once: the root, the
    // dock and a folder each hold at least one icon, and no other location name appears.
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
            // Asks before indexing, since operator[] on a non-const JSON object would add a
            // missing key as null. Icons without this view have nothing to check here.
            if (!icon.contains("briskenAnimatedIconView")) continue;
            auto& shown = icon["briskenAnimatedIconView"];
            // A view may have no file to name; converting a null path to std::string would throw
            // and end the test.
            if (!shown["path"].is_string()) continue;
            std::string path = shown["path"];
            // Neon (the first root) has a dark variant of every icon; Aurora has none.
            if (path.find("/Neon.theme/") == std::string::npos) continue;
            ++neon;
            if (icon.value("location", "") == "SBIconLocationFolder") ++inFolder;
            bool isDark = path.find("-dark.") != std::string::npos;
            // One check covers both passes: in dark the path must have "-dark.", in light it must
            // not.
            EXPECT_EQ(isDark, dark) << icon["displayName"] << ": " << path;
        }
        // The loop skips icons on several grounds, so without these counts a run in which no Neon
        // icon was found would pass with nothing checked.
        EXPECT_GE(neon, 10);
        EXPECT_EQ(inFolder, 1);  // the calculator, in "Utilities"
    }
}

TEST_F(SimTest, ScreenshotIsTheScreenAtItsScale) {
    fs::path out = dir / "home.png";
    Outcome r = run("screenshot " + device() + " " + out.string() + " --scale 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    auto bmp = plat::render::Bitmap::loadPNG(out.string());
    ASSERT_TRUE(bmp);
    // At scale 1 a pixel is one point, so the picture has the size of the screen itself, 390 by
    // 844.
    EXPECT_EQ(bmp->width(), 390);
    EXPECT_EQ(bmp->height(), 844);
    // The point is near the left edge about halfway down; alpha 255 shows that it was painted and
    // not left clear.
    EXPECT_EQ(bmp->pixel(5, 400).a, 255);  // wallpaper everywhere
}

TEST_F(SimTest, RecordWritesAnAnimatedGif) {
    fs::path out = dir / "home.gif";
    Outcome r = run("record " + device() + " " + out.string() + " --seconds 0.4 --fps 5 --scale 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    std::ifstream f(out, std::ios::binary);
    // Filled with six zero bytes first, so a file that is empty or too short fails the comparison
    // below instead of leaving the text undefined.
    std::string head(6, '\0');
    f.read(head.data(), 6);
    EXPECT_EQ(head, "GIF89a");
}

// A usage error is refused before any work: one line that starts "morvane-sim:",
// exit status 2, and nothing written.
TEST_F(SimTest, UsageErrorsAreOneLineAndExitTwo) {
    // out has no ending: the create cases use it as a device folder, the picture and recording
    // cases add the ending they need.
    const std::string d = device(), out = (dir / "usage").string();
    struct Case {
        std::string args, says;
    } cases[] = {
        {"frobnicate " + d, "no command \"frobnicate\""},
        {"icons", "DEVICE is required"},
        {"icons " + d + " --no-such-flag", "--no-such-flag"},
        {"create " + out + " --ios 10.3", "--ios must be an iOS version from 11.0 up"},
        {"create " + out + " --ios 16.x", "--ios must be an iOS version from 11.0 up"},
        {"create " + out + " --ios 1e3", "--ios must be an iOS version from 11.0 up"},
        {"create booted", "\"booted\" names the booted device"},
        {"settings " + d + " --locale xx_QQ", "--locale must be a locale ICU knows"},
        {"settings " + d + " --time-zone Mars/Olympus_Mons", "--time-zone must be a time zone ICU knows"},
        {"settings " + d + " --refresh-rate 90", "--refresh-rate must be 60 or 120"},
        {"settings " + d + " --date soon", "not a date"},
        {"screenshot " + d + " " + out + ".png --scale 0", "--scale must be above 0"},
        {"screenshot " + d + " " + out + ".jpg", "does not end in \".png\""},
        {"record " + d + " " + out + ".gif --fps 61", "--fps must be between 1 and 60"},
        {"record " + d + " " + out + ".gif --fps 0", "--fps must be between 1 and 60"},
        {"record " + d + " " + out + ".gif --scale 0", "--scale must be above 0"},
        {"record " + d + " " + out + ".mp4", "does not end in \".gif\""},
        {"icons " + d + " --time 601", "--time must be between 0 and 600"},
        {"theme preview " + d + " " + out + ".png --gif " + out + ".gif --fps 61", "--fps must be between 1 and 60"},
        {"theme preview " + d + " " + out + ".txt", "does not end in \".png\""},
        {"shutdown", "shutdown takes DEVICE"},
        {"shutdown " + d + " --all", "not both"},
        {"ui " + d + " wiggle", "usage: morvane-sim ui"},
    };
    for (auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
        // rfind from position 0 can match only at the very start, so this is a prefix test and not
        // a search through the whole line.
        EXPECT_EQ(r.err.rfind("morvane-sim: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    // Looked at once after the loop, so a file left by an earlier case still fails the test.
    for (const char* written : {"usage", "usage.png", "usage.gif", "usage.jpg", "usage.mp4"})
        EXPECT_FALSE(fs::exists(dir / written)) << written;
}

TEST_F(SimTest, AloneItPrintsItsHelpAndItsVersionOnAsking) {
    // With no arguments the help is an answer and not an error: it comes on standard output with
    // status 0, unlike "icons" without a device, which exits 2.
    Outcome alone = run("");
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.out.find("Usage: morvane-sim"), std::string::npos) << alone.out;
    for (const char* command : {"create", "erase", "delete", "respring", "record", "theme"})
        EXPECT_NE(alone.out.find(command), std::string::npos) << command;
    Outcome version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("morvane-sim ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
}

// A one-shot run is no process of the device: the engine's registration fails and
// logs its line, which the device's own log never receives; --verbose shows it.
TEST_F(SimTest, OneShotRunsKeepTheirPlatformLogOutOfTheDevice) {
    const fs::path log = dir / "d/.simulator/system.log";
    // Opens the log anew at each call, so it sees what the runs have added since. A log that does
    // not exist reads as empty, which lets the comparison work before and after alike.
    auto logged = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Taken before the first run, because the log need not be empty to begin with; what counts is
    // that it does not change.
    const std::string before = logged();
    const fs::path shot = dir / "quiet.png", gif = dir / "quiet.gif";
    for (const std::string& args :
         {"icons " + device(), "screenshot " + device() + " " + shot.string() + " --scale 0.2",
          "record " + device() + " " + gif.string() + " --seconds 0.2 --scale 0.2"}) {
        Outcome quiet = run(args);
        EXPECT_EQ(quiet.status, 0) << args << ": " << quiet.err;
        EXPECT_EQ(quiet.err.find("Morvane: "), std::string::npos) << args << ": " << quiet.err;
        // The same command again with --verbose proves that the line really is produced, so its
        // absence from the quiet run means it was held back.
        Outcome verbose = run(args + " --verbose");
        EXPECT_EQ(verbose.status, 0) << args << ": " << verbose.err;
        EXPECT_NE(verbose.err.find("Morvane: Unable to register mach server"), std::string::npos)
            << args << ": " << verbose.err;
    }
    // Compared after the quiet and the verbose runs, so showing the log on standard error must not
    // write it to the device either.
    EXPECT_EQ(logged(), before);
}

// Delays are whole centiseconds; a recording's add up to the time it covers, at
// every rate, 60 fps (1.67 cs a frame) included.
TEST_F(SimTest, RecordingsPlayInRealTime) {
    // Tries each whole rate, both ends included. At 60 fps, rounding each delay to 2 cs would make
    // a second last 120 cs; with delays of 1 and 2 it takes 20 ones and 40 twos to reach 100.
    for (int fps = simdevice::kMinRecordFps; fps <= simdevice::kMaxRecordFps; ++fps) {
        long second = 0;
        for (size_t i = 0; i < static_cast<size_t>(fps); ++i) {
            // A delay of 0 would drop the frame's time, and many players replace it with a slow
            // default of their own.
            EXPECT_GE(simdevice::frameDelayCs(i, fps), 1) << fps << " fps, frame " << i;
            second += simdevice::frameDelayCs(i, fps);
        }
        EXPECT_EQ(second, 100) << fps << " fps";
    }
    // Frames are seconds times fps, and the total is seconds times 100, whatever the rate: 3 s at
    // 7 fps is 21 frames and 300 cs, though 100 / 7 is no whole number. The rates differ, which
    // keeps the file names apart.
    struct Case {
        const char* seconds;
        int fps;
        size_t frames;
        long centiseconds;
    } cases[] = {{"5", 60, 300, 500}, {"1", 15, 15, 100}, {"3", 7, 21, 300}, {"2", 50, 100, 200}, {"2", 1, 2, 200}};
    for (const Case& c : cases) {
        const fs::path out = dir / ("rate-" + std::to_string(c.fps) + ".gif");
        Outcome r = run("record " + device() + " " + out.string() + " --seconds " + c.seconds + " --fps " +
                        std::to_string(c.fps) + " --scale 0.1");
        ASSERT_EQ(r.status, 0) << r.err;
        auto frames = mvtest::readGifFrames(out.string());
        ASSERT_TRUE(frames) << out;
        EXPECT_EQ(frames->delays.size(), c.frames) << c.fps << " fps";
        EXPECT_EQ(frames->total(), c.centiseconds) << c.fps << " fps";
    }
}

// An interrupt stops the recording at its next frame; the file it was writing goes.
TEST_F(SimTest, AnInterruptedRecordingLeavesNoFile) {
    // A folder of its own, so "not empty" can only mean the recording has begun its file, whatever
    // name that file has while being written.
    const fs::path folder = dir / "interrupted";
    fs::create_directories(folder);
    const fs::path out = folder / "long.gif";
    // Forked by hand because the test needs the process id while the recording is still running;
    // run() hands back its outcome only once there is an exit status.
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        // execl replaces the child with the simulator, with no shell between, so the signal
        // reaches the recorder itself. 120 s at 60 fps asks for 7200 frames, enough work that it
        // should still be going when interrupted.
        execl(MORVANE_SIM, MORVANE_SIM, "record", device().c_str(), out.c_str(), "--seconds", "120", "--fps", "60",
              "--scale", "0.2", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test program.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Interrupted once the partial file is there, as a person would interrupt it.
    auto partial = [&] { return !fs::is_empty(folder); };
    ASSERT_TRUE(mvtest::eventually(partial));
    ::kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program must end by exiting, not be killed by the signal, which shows that it caught the
    // interrupt and had the chance to clean up. 130 is the shell's convention, 128 plus SIGINT's
    // 2.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
}

// A device before iOS 13 has no dark appearance, wherever it is asked of it.
TEST_F(SimTest, DarkIsRefusedOnADeviceBeforeIOS13) {
    const fs::path old = dir / "ios12";
    ASSERT_EQ(run("create " + old.string() + " --ios 12.4").status, 0);
    const std::string d = old.string(), out = (dir / "ios12").string();
    for (const std::string& args : {"icons " + d + " --dark", "screenshot " + d + " " + out + ".png --dark",
                                    "record " + d + " " + out + ".gif --dark --seconds 0.2",
                                    "screenshot " + d + " " + out + ".png --app Preferences --dark"}) {
        Outcome r = run(args);
        // Status 1 and not 2: the arguments are well formed, and it takes a look at this device to
        // know they cannot be met.
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err, "morvane-sim: " + d +
                             " runs iOS 12.4, which has no dark appearance (it came with iOS 13.0): --dark is for a "
                             "device from 13.0 up\n")
            << args;
    }
    EXPECT_FALSE(fs::exists(out + ".png"));
    // The same device without --dark works, so the flag was the reason for the refusals. 13.0
    // below is the first version that accepts it.
    EXPECT_EQ(run("icons " + d).status, 0);
    const fs::path thirteen = dir / "ios13";
    ASSERT_EQ(run("create " + thirteen.string() + " --ios 13.0").status, 0);
    Outcome dark = run("icons " + thirteen.string() + " --dark --json");
    EXPECT_EQ(dark.status, 0) << dark.err;
}

// settings prints what the device runs with, erase makes it a new device of its
// iOS version, delete takes only a device folder.
TEST_F(SimTest, SettingsEraseAndDelete) {
    const fs::path d = dir / "life";
    ASSERT_EQ(run("create " + d.string() + " --ios 15.2").status, 0);
    // This folder and the theme folder below are marks for the erase to remove; a device on which
    // nothing was added could not show that anything was erased.
    fs::create_directories(d / "Applications/Extra.app");
    fs::create_directories(d / "var/mobile/Library/Morvane/Neon.theme/Icons");
    Outcome fresh = run("settings " + d.string());
    EXPECT_EQ(fresh.out,
              "locale        en_US\ntime-zone     UTC\ndate          now (the host's clock)\nrefresh-rate  60\n");
    ASSERT_EQ(run("settings " + d.string() +
                  " --locale de_DE --time-zone Europe/Berlin --date 2026-12-20 "
                  "--refresh-rate 120")
                  .status,
              0);
    // Read back by a separate run, so the values must have been stored on the device. Parsed JSON
    // objects compare without regard to the order of their keys.
    auto set = nlohmann::json::parse(run("settings " + d.string() + " --json").out);
    EXPECT_EQ(set,
              nlohmann::json::parse(
                  R"({"locale": "de_DE", "timeZone": "Europe/Berlin", "date": "2026-12-20", "refreshRate": 120})"));
    // "now" lets go of the fixed date, and JSON shows that as null. One call both changes a
    // setting and prints the result.
    auto released = nlohmann::json::parse(run("settings " + d.string() + " --date now --json").out);
    EXPECT_TRUE(released["date"].is_null()) << released;

    Outcome erased = run("erase " + d.string());
    EXPECT_EQ(erased.status, 0) << erased.err;
    EXPECT_EQ(erased.out, "erased " + d.string() + ": a new device (iOS 15.2)\n");
    // is_empty throws on a missing path, so the folder itself must still be there after the erase,
    // with Extra.app gone.
    EXPECT_TRUE(fs::is_empty(d / "Applications"));
    EXPECT_FALSE(fs::exists(d / "var/mobile/Library/Morvane/Neon.theme"));
    // The locale falls back to the default while the version checked next stays 15.2: an erase
    // resets the settings but keeps the iOS version.
    EXPECT_EQ(nlohmann::json::parse(run("settings " + d.string() + " --json").out)["locale"], "en_US");
    auto version = nlohmann::json::parse(run("icons " + d.string() + " --json").out);
    EXPECT_EQ(version["systemVersion"], "15.2");

    fs::create_directories(dir / "not-a-device");
    // The link leads to a real device, and delete must still refuse it; the check on device.plist
    // further down shows that the target was not touched through it.
    fs::create_directory_symlink(d, dir / "life-link");
    for (const fs::path& refused : {dir / "not-a-device", dir / "life-link", dir / "nowhere"}) {
        Outcome r = run("delete " + refused.string());
        EXPECT_EQ(r.status, 1) << refused;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_TRUE(fs::exists(dir / "not-a-device"));
    EXPECT_TRUE(fs::exists(d / ".simulator/device.plist"));
    Outcome deleted = run("delete " + d.string());
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "deleted " + d.string() + "\n");
    EXPECT_FALSE(fs::exists(d));
}

}  // namespace
