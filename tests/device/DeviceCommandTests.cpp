// A device's life as a simctl user expects it: what a booted device refuses, the
// alias "booted", shutdown --all, respring, and a recording of the running home
// screen. morvane-sim as a user runs it, on booted devices.
#include "RunningDevice.h"

#include <mvtest/GifFrames.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/render/Bitmap.h>

#include <cstdlib>

namespace {

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The mean difference per channel between a recording's first frame and a PNG
// over a rectangle of pixels.
double meanDifference(const fs::path& gif, const fs::path& png, int x0, int y0, int w, int h) {
    auto image = plat::gif::AnimatedGif::create(bytesOf(gif));
    auto picture = plat::render::Bitmap::loadPNG(png.string());
    if (!image || !picture) return 255;
    plat::gif::Compositor compositor(*image);
    auto frame = compositor.frame(0);
    if (!frame) return 255;
    double sum = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const uint32_t p = frame->pixel(x, y);
            const auto q = picture->pixel(x, y);
            sum +=
                std::abs(int(p >> 16 & 255) - q.r) + std::abs(int(p >> 8 & 255) - q.g) + std::abs(int(p & 255) - q.b);
        }
    return sum / (3.0 * w * h);
}

}  // namespace

// A booted device's processes live in its folder: nothing makes it anew, erases
// or deletes it under them; delete --shutdown takes it down first, and then
// nothing of it is left running.
TEST_F(RunningDevice, ABootedDeviceIsNeverMadeAnewErasedOrDeletedUnderItsProcesses) {
    fs::path d = makeDevice("refuses", false);
    boot(d);
    const auto pids = devicePids(d);
    ASSERT_EQ(pids.size(), 3u);
    const pid_t home = jobPid(d, "SpringBoard");
    const std::vector<std::vector<std::string>> refused = {{"create", d.string(), "--force"},
                                                           {"create", d.string(), "--force", "--sample"},
                                                           {"erase", d.string()},
                                                           {"delete", d.string()}};
    for (const auto& args : refused) {
        Outcome o = sim(args);
        EXPECT_EQ(o.status, 1) << args[0];
        EXPECT_NE(o.err.find("is booted: shut it down first"), std::string::npos) << args[0] << ": " << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    // Still the same device, whole and answering.
    for (pid_t p : pids) EXPECT_TRUE(alive(p)) << p;
    EXPECT_EQ(json(sim({"icons", d.string(), "--json"})).value("pid", 0), home);
    EXPECT_TRUE(fs::exists(d / simdevice::kLaunchdPidFile));
    Outcome second = sim({"boot", d.string()});
    EXPECT_EQ(second.status, 1);

    Outcome deleted = sim({"delete", d.string(), "--shutdown"});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    booted.clear();
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << "process " << p << " stayed";
    EXPECT_FALSE(fs::exists(d));
}

// "booted" names the one booted device of this user; with two it names none and
// says which; shutdown --all ends both; respring gives a new home screen.
TEST_F(RunningDevice, TheBootedAliasRespringAndShutdownAll) {
    fs::path a = makeDevice("alias-a", false), b = makeDevice("alias-b", false);
    Outcome none = sim({"icons", "booted"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no device is booted"), std::string::npos) << none.err;

    boot(a);
    EXPECT_EQ(json(sim({"icons", "booted", "--json"})).value("pid", 0), jobPid(a, "SpringBoard"));
    const pid_t before = jobPid(a, "SpringBoard");
    Outcome resprung = sim({"respring", "booted"});
    ASSERT_EQ(resprung.status, 0) << resprung.err;
    const pid_t after = jobPid(a, "SpringBoard");
    EXPECT_NE(after, before);
    EXPECT_EQ(resprung.out, "resprung " + fs::weakly_canonical(a).string() + ": SpringBoard " + std::to_string(after) +
                                " (was " + std::to_string(before) + ")\n");
    EXPECT_EQ(json(sim({"icons", a.string(), "--json"})).value("pid", 0), after);
    Outcome set = sim({"settings", "booted", "--locale", "de_DE"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_NE(set.out.find("takes the change at its next respring (morvane-sim respring"), std::string::npos)
        << set.out;

    boot(b);
    Outcome two = sim({"icons", "booted"});
    EXPECT_EQ(two.status, 1);
    EXPECT_NE(two.err.find("2 devices are booted"), std::string::npos) << two.err;
    for (const fs::path& d : {a, b}) EXPECT_NE(two.err.find(fs::weakly_canonical(d).string()), std::string::npos);

    std::vector<pid_t> pids = devicePids(a), more = devicePids(b);
    pids.insert(pids.end(), more.begin(), more.end());
    Outcome all = sim({"shutdown", "--all"});
    EXPECT_EQ(all.status, 0) << all.err;
    booted.clear();
    for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << "process " << p << " stayed";
    EXPECT_TRUE(json(sim({"list", "--json"})).empty());
    Outcome respringDown = sim({"respring", a.string()});
    EXPECT_EQ(respringDown.status, 1);
    EXPECT_NE(respringDown.err.find("is not booted"), std::string::npos) << respringDown.err;
}

// A recording of a booted device is of its running home screen: the snapshot it
// runs with (here themed, though the settings file turned Morvane off since), in
// real time, and the device writes nothing for it.
TEST_F(RunningDevice, RecordOnABootedDeviceRecordsTheRunningHomeScreen) {
    fs::path d = makeDevice("record-live");
    boot(d);
    Outcome dark = sim({"record", d.string(), (dir / "dark.gif").string(), "--dark"});
    EXPECT_EQ(dark.status, 1);
    EXPECT_NE(dark.err.find("is booted and shows the home screen as it is now"), std::string::npos) << dark.err;

    const fs::path settings = d / "var/mobile/Library/Preferences/com.quellix.morvane.plist";
    std::string text = readText(settings);
    const std::string on = "<key>morvaneEnabled</key>\n\t<true/>";
    ASSERT_NE(text.find(on), std::string::npos) << text;
    text.replace(text.find(on), on.size(), "<key>morvaneEnabled</key>\n\t<false/>");
    std::ofstream(settings.string() + ".new") << text;
    fs::rename(settings.string() + ".new", settings);

    const std::string logBefore = readText(d / simdevice::kSystemLog);
    const fs::path gif = dir / "live.gif", shot = dir / "live.png";
    Outcome recorded = sim({"record", d.string(), gif.string(), "--seconds", "1", "--fps", "10"});
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.out, "wrote " + gif.string() + "\n");
    EXPECT_EQ(readText(d / simdevice::kSystemLog), logBefore);
    auto frames = mvtest::readGifFrames(gif.string());
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->width, 390);
    EXPECT_EQ(frames->height, 844);
    EXPECT_GE(frames->delays.size(), 1u);
    EXPECT_EQ(frames->total(), 100);

    // The App Store's icon, one of the theme's still pictures, as the running home
    // screen draws it; after a respring, Morvane off, it is the app's own again.
    nlohmann::json appStore, icons = json(sim({"icons", d.string(), "--json"}));
    for (auto& icon : icons["icons"])
        if (icon["bundleIdentifier"] == "com.apple.AppStore") appStore = icon;
    ASSERT_TRUE(appStore.is_object());
    ASSERT_EQ(appStore["briskenAnimatedIconView"]["shows"], "still");
    const int x = int(appStore["frame"][0].get<double>()) + 6, y = int(appStore["frame"][1].get<double>()) + 6;
    ASSERT_EQ(sim({"screenshot", d.string(), shot.string(), "--scale", "1"}).status, 0);
    EXPECT_LT(meanDifference(gif, shot, x, y, 48, 48), 12);
    ASSERT_EQ(sim({"respring", d.string()}).status, 0);
    ASSERT_EQ(sim({"screenshot", d.string(), shot.string(), "--scale", "1"}).status, 0);
    EXPECT_GT(meanDifference(gif, shot, x, y, 48, 48), 24);
}
