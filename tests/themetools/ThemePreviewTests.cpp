// theme preview: the sheet's icons are the engine's, pixel for pixel what the home
// screen draws; the animated sheet plays; what the engine would not show is not shown.
#include "ThemeFixture.h"

#include <mvtest/GifBytes.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include <plat/sim/Environment.h>
#include <simcli/Device.h>
#include <simcli/ThemeLint.h>
#include <simcli/ThemePreview.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace {

using namespace themetest;
using simcli::theme::PreviewIcon;
using simcli::theme::PreviewOptions;
using simcli::theme::PreviewSummary;

// Runs the simulator binary through the shell and collects its standard output until end of file.
// The arguments are pasted in unquoted, so a path with a space in it would arrive as two
// arguments. Error output is dropped and does not mix with the JSON that some callers parse.
std::string run(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(MORVANE_SIM) + " " + args + " 2>/dev/null").c_str(), "r");
    std::array<char, 4096> buf{};
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    // pclose waits for the child and returns its wait status, which is 0 only after a normal exit
    // with code 0. A failure is recorded but the output is still returned.
    EXPECT_EQ(pclose(p), 0) << args;
    return out;
}

// Mean difference per channel of two w x h regions, their top left corners given.
double difference(const plat::render::Bitmap& a, int ax, int ay, const plat::render::Bitmap& b, int bx, int by, int w,
                  int h) {
    // Sums the absolute red, green and blue differences; alpha takes no part. One pixel off by 30
    // in red alone within a 10 x 10 region gives 30 / 300 = 0.1. Both w and h must be above zero,
    // as an empty region would divide zero by zero.
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto p = a.pixel(ax + x, ay + y), q = b.pixel(bx + x, by + y);
            sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
        }
    return sum / (3.0 * w * h);
}

class ThemePreview : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a device that
    // could not be built.
    void SetUp() override { ASSERT_TRUE(device.ok); }
    const SampleDevice& device = sampleDevice();
};

// The result points into s.icons, so it holds only while that summary lives and is not reassigned.
// An app without the asked variant gives nullptr.
const PreviewIcon* iconOf(const PreviewSummary& s, const std::string& bundleId, bool dark) {
    for (const PreviewIcon& i : s.icons)
        if (i.bundleId == bundleId && i.dark == dark) return &i;
    return nullptr;
}

// A refused preview is recorded as a failure and yields an empty summary, in which iconOf finds
// nothing.
PreviewSummary preview(PreviewOptions o) {
    auto s = simcli::theme::previewTheme(o);
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? *s : PreviewSummary{};
}

// The light icons of the sheet and of the home screen, both at 2 pixels a point on
// the same date, are the same pictures: the engine drew both.
TEST_F(ThemePreview, SheetShowsWhatTheHomeScreenShows) {
    ThemeDir out("out");
    const std::string home = (out.folder / "home.png").string();
    run("screenshot " + device.dir.folder.string() + " " + home + " --scale 2 --date 2025-12-24");
    auto icons = nlohmann::json::parse(run("icons " + device.dir.folder.string() + " --json --date 2025-12-24"));
    PreviewSummary s = preview({device.neon(), out.folder / "sheet.png", {}, false, "2025-12-24"});
    auto sheet = plat::render::Bitmap::loadPNG((out.folder / "sheet.png").string());
    auto screen = plat::render::Bitmap::loadPNG(home);
    ASSERT_TRUE(sheet && screen);
    EXPECT_EQ(sheet->width(), s.width);
    int compared = 0;
    for (auto& icon : icons["icons"]) {
        // Only animated icons on the root home screen have a counterpart in the screenshot.
        if (!icon.contains("briskenAnimatedIconView") || icon["location"] != "SBIconLocationRoot") continue;
        std::string id = icon["bundleIdentifier"];
        const PreviewIcon* onSheet = iconOf(s, id, false);
        if (!onSheet) continue;  // an app of the other theme
        // The icon's inside, away from the mask's corners.
        const int inset = 20, side = static_cast<int>(2 * onSheet->size) - 2 * inset;
        // Frames are in points and the pictures have 2 pixels a point: an x of 30 becomes 60, plus
        // the inset 80. A 60 point icon leaves a square of 120 - 40 = 80 pixels to compare.
        const int hx = static_cast<int>(2 * icon["frame"][0].get<double>()) + inset,
                  hy = static_cast<int>(2 * icon["frame"][1].get<double>()) + inset;
        const int sx = static_cast<int>(2 * onSheet->x) + inset, sy = static_cast<int>(2 * onSheet->y) + inset;
        EXPECT_LT(difference(*screen, hx, hy, *sheet, sx, sy, side, side), 1.0) << id;
        ++compared;
    }
    // Without a minimum the test would pass even if every icon had been skipped.
    EXPECT_GE(compared, 8);  // the calendar, with its labels on that date, among them
}

TEST_F(ThemePreview, DarkVariantsStandBesideTheLightOnes) {
    ThemeDir out("out");
    // Both sheet modes must list both variants, so the counts and the lookups below are the same
    // in each pass.
    for (bool dark : {false, true}) {
        PreviewSummary s = preview({device.neon(), out.folder / "sheet.png", {}, dark, "2025-12-24"});
        EXPECT_EQ(s.apps, 11u);
        EXPECT_EQ(s.withDark, 11u);
        auto sheet = plat::render::Bitmap::loadPNG((out.folder / "sheet.png").string());
        ASSERT_TRUE(sheet);
        // Each view shows its own variant: the dark one the dark GIF's first frame.
        for (bool variantDark : {false, true}) {
            const PreviewIcon* icon = iconOf(s, "com.apple.Maps", variantDark);
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->shows, PreviewIcon::Shows::Animated);
            // The expected picture is read from the theme's own file, not through the preview
            // under test.
            std::ifstream f(
                device.neon() / (variantDark ? "Icons/com.apple.Maps-dark.gif" : "Icons/com.apple.Maps.gif"),
                std::ios::binary);
            auto gif = plat::gif::AnimatedGif::create(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {}));
            ASSERT_TRUE(gif.ok());
            auto first = plat::render::Bitmap::fromPixels(
                (*gif)->width(), (*gif)->height(),
                std::vector<uint32_t>((*gif)->posterFrame()->data(),
                                      (*gif)->posterFrame()->data() + (*gif)->width() * (*gif)->height()));
            // 60 pt at 2x is the GIF's 120 px, one to one.
            const int inset = 20, side = 120 - 2 * inset;
            double own = difference(*sheet, int(2 * icon->x) + inset, int(2 * icon->y) + inset, *first, inset, inset,
                                    side, side);
            EXPECT_LT(own, 2.0) << (variantDark ? "dark" : "light") << (dark ? " on the dark sheet" : "");
        }
    }
}

TEST_F(ThemePreview, TheCalendarShowsTheGivenDate) {
    ThemeDir out("out");
    std::vector<std::shared_ptr<plat::render::Bitmap>> sheets;
    const PreviewIcon* calendar = nullptr;
    // Declared outside the loop because calendar points into it and is used afterwards. Each pass
    // reassigns it and then looks the calendar up again, which replaces the stale pointer.
    PreviewSummary s;
    for (const char* date : {"2025-12-24", "2025-12-25"}) {
        s = preview({device.neon(), out.folder / (std::string(date) + ".png"), {}, false, date});
        sheets.push_back(plat::render::Bitmap::loadPNG((out.folder / (std::string(date) + ".png")).string()));
        ASSERT_TRUE(sheets.back());
        calendar = iconOf(s, "com.apple.mobilecal", false);
        ASSERT_NE(calendar, nullptr);
    }
    // The position comes from the second date's summary but is applied to both sheets, so the
    // layout must not depend on the date.
    const int x = int(2 * calendar->x), y = int(2 * calendar->y), side = int(2 * calendar->size);
    EXPECT_GT(difference(*sheets[0], x, y, *sheets[1], x, y, side, side), 1.0);
    // Only the calendar changes with the date.
    const PreviewIcon* maps = iconOf(s, "com.apple.Maps", false);
    // Exactly zero, as the same icon drawn twice must match in every pixel. The calendar's side
    // serves for this icon too.
    EXPECT_EQ(difference(*sheets[0], int(2 * maps->x), int(2 * maps->y), *sheets[1], int(2 * maps->x), int(2 * maps->y),
                         side, side),
              0.0);
}

TEST_F(ThemePreview, AnimatedSheetPlays) {
    ThemeDir out("out");
    PreviewOptions o{device.neon(), out.folder / "sheet.png", out.folder / "sheet.gif", false, "2025-12-24"};
    // 0.6 seconds at 10 frames a second make the 6 frames expected below, each lasting 0.1
    // seconds.
    o.seconds = 0.6;
    o.fps = 10;
    std::vector<size_t> progress;
    // The callback keeps a reference to the vector, which therefore has to outlive the preview
    // call.
    o.progress = [&](size_t done, size_t) { progress.push_back(done); };
    PreviewSummary s = preview(o);
    EXPECT_EQ(s.gifFrames, 6u);
    EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4, 5, 6}));
    std::ifstream f(out.folder / "sheet.gif", std::ios::binary);
    auto gif = plat::gif::AnimatedGif::create(std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {}));
    ASSERT_TRUE(gif.ok()) << gif.error();
    EXPECT_EQ((*gif)->frameCount(), 6u);
    EXPECT_EQ((*gif)->width(), s.width);
    EXPECT_DOUBLE_EQ((*gif)->delay(0), 0.1);
    // The icons move from frame to frame; the header does not.
    plat::gif::Compositor c(*gif);
    auto f0 = c.frame(0);
    // Frame 0 is copied before frame 3 is requested, so the comparison does not depend on whether
    // the compositor reuses its buffer.
    std::vector<uint32_t> first(f0->data(), f0->data() + size_t(f0->width) * f0->height);
    auto f3 = c.frame(3);
    const PreviewIcon* maps = iconOf(s, "com.apple.Maps", false);
    size_t changedInIcon = 0, changedInHeader = 0;
    for (int y = 0; y < f3->height; ++y)
        for (int x = 0; x < f3->width; ++x) {
            // The copy is a flat row by row array: pixel (5, 2) of a 400 wide frame is at 2 * 400
            // + 5 = 805.
            bool changed = f3->pixel(x, y) != first[size_t(y) * f3->width + x];
            if (!changed) continue;
            // The top 120 pixels are 60 points at this scale.
            if (y < 120) ++changedInHeader;
            if (x >= 2 * maps->x && x < 2 * (maps->x + maps->size) && y >= 2 * maps->y &&
                y < 2 * (maps->y + maps->size))
                ++changedInIcon;
        }
    // A 60 point icon covers 120 * 120 = 14400 pixels, so about 3.5 percent of them must change.
    EXPECT_GT(changedInIcon, 500u);
    EXPECT_EQ(changedInHeader, 0u);
    // Nothing is left beside the outputs.
    size_t files = 0;
    for (auto& e : fs::directory_iterator(out.folder)) files += e.is_regular_file();
    // The PNG and the GIF; a leftover temporary file would raise the count.
    EXPECT_EQ(files, 2u);
}

// What the engine would not show is not on the sheet: a dark variant alone, an app
// whose file does not decode shows as the device shows it (its own icon).
TEST_F(ThemePreview, ShowsWhatTheEngineShowsAndNothingElse) {
    ThemeDir t("Mixed.theme");
    t.info(dict({{"displayName", "Mixed"}}))
        .file("Icons/com.apple.Music.gif", gif(120, 120))
        .file("Icons/com.apple.Notes.png", png(120, 120))
        .text("Icons/com.apple.Maps.gif", "not a GIF")
        .file("Icons/com.apple.camera-dark.gif", gif(120, 120))
        .file("Icons/org.example.unknown.gif", gif(120, 120));
    ThemeDir out("out");
    PreviewSummary s = preview({t.folder, out.folder / "sheet.png"});
    // Music, Notes, Maps and the unknown app. The undecodable GIF still earns Maps a place, though
    // the theme draws nothing there.
    EXPECT_EQ(s.apps, 4u);  // not the camera, whose only file is dark
    EXPECT_EQ(s.withDark, 0u);
    ASSERT_NE(iconOf(s, "com.apple.Maps", false), nullptr);
    EXPECT_EQ(iconOf(s, "com.apple.Maps", false)->shows, PreviewIcon::Shows::Nothing);
    EXPECT_EQ(iconOf(s, "com.apple.Music", false)->shows, PreviewIcon::Shows::Animated);
    EXPECT_EQ(iconOf(s, "com.apple.Music", false)->frames, 3u);
    EXPECT_EQ(iconOf(s, "com.apple.Notes", false)->shows, PreviewIcon::Shows::Still);
    EXPECT_EQ(iconOf(s, "com.apple.camera", false), nullptr);
    EXPECT_NE(iconOf(s, "org.example.unknown", false), nullptr);
}

// A file the device's home screen would not load for its memory (a 2100 px PNG or
// GIF, past what the image budget gives one image) is one lint reports and the
// sheet draws as the device does: the app's own icon, as the home screen draws it.
TEST_F(ThemePreview, AFileOverTheImageBudgetShowsTheAppsOwnIcon) {
    using plat::gif::testing::GifBytes;
    GifBytes wide;
    wide.header(2100, 2100, {{255, 0, 0}, {0, 0, 255}}).gce(1, 10).image(0, 0, 1, 1, {0}).trailer();
    ThemeDir t("Big.theme");
    t.info(dict({{"displayName", "Big"}}))
        .file("Icons/net.lanterns.nightjar.png", png(2100, 2100))
        .file("Icons/com.quarry.tidepool.gif", wide.b)
        .file("Icons/com.apple.Music.gif", gif(120, 120));
    auto lint = simcli::theme::lintTheme({t.folder, {}, {}});
    ASSERT_TRUE(lint.ok()) << lint.error();
    for (const char* file : {"Icons/net.lanterns.nightjar.png", "Icons/com.quarry.tidepool.gif"})
        EXPECT_TRUE(std::any_of(lint->findings.begin(), lint->findings.end(), [&](auto& f) {
            return f.kind == "image-budget" && f.file == file && f.level == simcli::theme::Level::Error;
        })) << file;

    ThemeDir out("out");
    const std::string home = (out.folder / "home.png").string();
    run("screenshot " + device.dir.folder.string() + " " + home + " --scale 2");
    auto icons = nlohmann::json::parse(run("icons " + device.dir.folder.string() + " --json"));
    PreviewSummary s = preview({t.folder, out.folder / "sheet.png"});
    auto sheet = plat::render::Bitmap::loadPNG((out.folder / "sheet.png").string());
    auto screen = plat::render::Bitmap::loadPNG(home);
    ASSERT_TRUE(sheet && screen);
    EXPECT_FALSE(iconOf(s, "com.apple.Music", false)->overBudget);
    for (const char* id : {"net.lanterns.nightjar", "com.quarry.tidepool"}) {
        const PreviewIcon* onSheet = iconOf(s, id, false);
        ASSERT_NE(onSheet, nullptr) << id;
        EXPECT_TRUE(onSheet->overBudget) << id;
        EXPECT_EQ(onSheet->shows, PreviewIcon::Shows::Nothing) << id;
        // Neither app is themed on the sample device, where both are on the first page:
        // its home screen draws their own icons.
        nlohmann::json frame;
        for (auto& icon : icons["icons"])
            if (icon["bundleIdentifier"] == id) frame = icon["frame"];
        ASSERT_TRUE(frame.is_array()) << id;
        const int inset = 20, side = static_cast<int>(2 * onSheet->size) - 2 * inset;
        const int hx = static_cast<int>(2 * frame[0].get<double>()) + inset,
                  hy = static_cast<int>(2 * frame[1].get<double>()) + inset;
        const int sx = static_cast<int>(2 * onSheet->x) + inset, sy = static_cast<int>(2 * onSheet->y) + inset;
        EXPECT_LT(difference(*screen, hx, hy, *sheet, sx, sy, side, side), 1.0) << id;
    }
}

TEST_F(ThemePreview, RefusesBadRequests) {
    ThemeDir t("Test.theme");
    // One valid icon makes the theme usable, so each refusal below comes from the option being
    // tried.
    t.file("Icons/com.apple.Music.gif", gif(120, 120));
    ThemeDir out("out");
    // The options are filled by position, so a field inserted in the middle of PreviewOptions
    // would shift the values after it.
    const struct {
        const char* name;
        PreviewOptions options;
        const char* says;
    } cases[] = {
        {"no folder", {t.folder / "missing", out.folder / "a.png"}, "no such folder"},
        {"a bad date", {t.folder, out.folder / "a.png", {}, false, "24.12.2025"}, "not a date"},
        {"a scale of 0", {t.folder, out.folder / "a.png", {}, false, "", {}, 0}, "--scale"},
        {"too many frames a second",
         {t.folder, out.folder / "a.png", out.folder / "a.gif", false, "", {}, 2, 0, 500},
         "--fps"},
    };
    for (auto& c : cases) {
        auto s = simcli::theme::previewTheme(c.options);
        // Fatal, because the next line reads the error, which a successful result does not have.
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_NE(s.error().find(c.says), std::string::npos) << c.name << ": " << s.error();
        // A refusal must come before any output is written. The cases share this path, so a file
        // left by one would also fail those after it.
        EXPECT_FALSE(fs::exists(out.folder / "a.png")) << c.name;
    }
}

}  // namespace
