/*
 * Checks the sample art generator by having it write files or return frames, then measuring the
 * pixels. Pictures on disk go through a per-process scratch folder and come back via Cairo as
 * straight RGBA, the layout the in-memory theme frames are measured in too. Small helpers reduce a
 * picture to one answer, such as opacity, mean difference, brightness or colour count, and the
 * tests compare that with loose thresholds instead of stored reference images. Sizes are mostly
 * asserted before pixels, because the helpers still give an answer for an empty picture. The last
 * test compares raw file bytes from two complete runs.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "sim/sample/SampleGen.h"

namespace fs = std::filesystem;
using namespace sim::sample;
using plat::gif::RGBAFrame;

namespace {

// Returns an existing, empty folder. A second call with the same name in one process wipes what
// the first call's user wrote, so each caller needs its own name.
fs::path scratch(const std::string& name) {
    // One folder per run: two checkouts' suites may run on one machine at once.
    fs::path dir = fs::path(::testing::TempDir()) / ("samplegen_" + std::to_string(::getpid()) + "_" + name);
    // Process ids get reused, so a folder left by an earlier run could carry the same name;
    // clearing it keeps stale files out of the checks.
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Decoded PNG as straight RGBA, or width 0 when it does not decode.
RGBAFrame loadPNG(const fs::path& path) {
    RGBAFrame f;
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // Cairo returns a surface object even when loading fails, so the status decides whether there
    // are pixels to read, and the destroy call below is right in both cases.
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        f.width = cairo_image_surface_get_width(s);
        f.height = cairo_image_surface_get_height(s);
        // Rows are stepped by stride, in bytes, because Cairo may pad a row beyond width * 4.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                // Cairo keeps each pixel as a native-endian 32-bit word with alpha in the top
                // byte. Reading the whole word and shifting gives the right channels on any byte
                // order.
                const uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
                const uint8_t a = p >> 24;
                // Undoes Cairo's premultiplied alpha: a stored 64 at alpha 128 becomes 64 * 255 /
                // 128 = 127. Zero alpha yields 0 instead of a division by zero. The uint8_t
                // parameter cuts the shifted word down to its lowest byte.
                auto un = [&](uint8_t c) { return uint8_t(a ? c * 255 / a : 0); };
                f.rgba.insert(f.rgba.end(), {un(p >> 16), un(p >> 8), un(p), a});
            }
    }
    cairo_surface_destroy(s);
    return f;
}

// Alpha is every fourth byte, starting at index 3. An empty frame passes, so a picture that failed
// to decode has to be caught by a size check.
bool opaque(const RGBAFrame& f) {
    for (size_t i = 3; i < f.rgba.size(); i += 4)
        if (f.rgba[i] != 255) return false;
    return true;
}

// Mean absolute difference per channel, 0..255.
double difference(const RGBAFrame& a, const RGBAFrame& b) {
    // Frames of unequal size, or with no pixels, count as wholly different. This also keeps the
    // index into b in range and the divisor below above zero.
    if (a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
    // Alpha bytes are part of the average. Two opaque frames that differ by 40 in red alone score
    // 40 / 4 = 10, so the thresholds in the tests are on that scale.
    return sum / a.rgba.size();
}

// The weights add up to 1, so the result stays within 0..255; alpha is ignored. An empty frame
// gives 0 / 0, which is NaN and fails any greater-than or less-than check.
double meanLuma(const RGBAFrame& f) {
    double sum = 0;
    for (size_t i = 0; i < f.rgba.size(); i += 4) sum += 0.3 * f.rgba[i] + 0.59 * f.rgba[i + 1] + 0.11 * f.rgba[i + 2];
    return sum / (f.rgba.size() / 4);
}

// Number of distinct colours: a flat or blank picture has very few.
size_t colourCount(const RGBAFrame& f) {
    std::set<uint32_t> colours;
    for (size_t i = 0; i < f.rgba.size(); i += 4)
        colours.insert(uint32_t(f.rgba[i]) << 16 | uint32_t(f.rgba[i + 1]) << 8 | f.rgba[i + 2]);
    return colours.size();
}

// A file that cannot be opened yields an empty vector. Binary mode keeps the bytes exactly as
// stored.
std::vector<char> bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* kCalendar = "com.apple.mobilecal";

}  // namespace

TEST(SampleApps, ListsTheRequiredAppsOnceEach) {
    const std::pair<const char*, const char*> required[] = {
        {"com.apple.mobilecal", "Calendar"},     {"com.apple.mobiletimer", "Clock"},
        {"com.apple.mobilesafari", "Safari"},    {"com.apple.MobileSMS", "Messages"},
        {"com.apple.mobilemail", "Mail"},        {"com.apple.camera", "Camera"},
        {"com.apple.mobileslideshow", "Photos"}, {"com.apple.Maps", "Maps"},
        {"com.apple.weather", "Weather"},        {"com.apple.mobilenotes", "Notes"},
        {"com.apple.reminders", "Reminders"},    {"com.apple.Music", "Music"},
        {"com.apple.Preferences", "Settings"},   {"com.apple.AppStore", "App Store"},
        {"com.apple.Health", "Health"},          {"com.apple.podcasts", "Podcasts"},
        {"com.apple.calculator", "Calculator"},  {"com.apple.mobilephone", "Phone"}};
    const auto& apps = sampleApps();
    std::set<std::string> ids;
    for (const SampleApp& a : apps) {
        // insert() reports false in second when the id is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(ids.insert(a.bundleId).second) << "duplicate " << a.bundleId;
        EXPECT_FALSE(a.displayName.empty());
    }
    for (const auto& [id, name] : required) {
        // Captured by an init-capture: clang 14 cannot capture a structured binding.
        auto it = std::find_if(apps.begin(), apps.end(), [&id = id](const SampleApp& a) { return a.bundleId == id; });
        // Has to stop the test here, since the next line dereferences the iterator.
        ASSERT_NE(it, apps.end()) << id;
        EXPECT_EQ(it->displayName, name);
    }
    // rfind with position 0 can only match at the very start, so this counts ids that lack the
    // prefix without searching the rest of the string.
    const size_t thirdParty = std::count_if(apps.begin(), apps.end(),
                                            [](const SampleApp& a) { return a.bundleId.rfind("com.apple.", 0) != 0; });
    EXPECT_GE(thirdParty, 2u);
}

TEST(AppIcons, EveryAppGetsADistinctOpaqueIconOfTheAskedSize) {
    const fs::path dir = scratch("icons");
    std::vector<std::string> ids;
    for (const SampleApp& a : sampleApps()) ids.push_back(a.bundleId);
    // These ids run through the same checks as the listed apps. One fallback picture shared by
    // both would score a difference of 0 in the pairwise comparison and fail.
    ids.push_back("org.example.unlisted");
    ids.push_back("org.example.another");
    std::vector<RGBAFrame> icons;
    for (size_t i = 0; i < ids.size(); ++i) {
        for (int px : {180, 57}) {
            const fs::path p = dir / (std::to_string(i) + "_" + std::to_string(px) + ".png");
            ASSERT_TRUE(writeAppIconPNG(ids[i], p.string(), px)) << ids[i];
            const RGBAFrame f = loadPNG(p);
            ASSERT_EQ(f.width, px) << ids[i];
            ASSERT_EQ(f.height, px) << ids[i];
            EXPECT_TRUE(opaque(f)) << ids[i] << " must be full-bleed";
            EXPECT_GT(colourCount(f), 20u) << ids[i] << " looks blank";
            // Only one size is kept, so icons[i] belongs to ids[i] and all the compared pictures
            // have equal dimensions.
            if (px == 180) icons.push_back(f);
        }
    }
    for (size_t i = 0; i < icons.size(); ++i)
        for (size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_GT(difference(icons[i], icons[j]), 4.0) << ids[i] << " vs " << ids[j];
}

TEST(AppIcons, RejectsUnusableRequests) {
    const fs::path dir = scratch("reject");
    EXPECT_FALSE(writeAppIconPNG("com.apple.Music", (dir / "zero.png").string(), 0));
    // Folders cannot be created under /proc, so this write fails even when the tests run as root.
    EXPECT_FALSE(writeAppIconPNG("com.apple.Music", "/proc/no/such/dir/icon.png", 60));
}

TEST(Wallpaper, LightAndDarkVariantsHaveTheAskedSize) {
    const fs::path dir = scratch("wallpaper");
    ASSERT_TRUE(writeWallpaperPNG((dir / "light.png").string(), 390, 844, false));
    ASSERT_TRUE(writeWallpaperPNG((dir / "dark.png").string(), 390, 844, true));
    const RGBAFrame light = loadPNG(dir / "light.png"), dark = loadPNG(dir / "dark.png");
    ASSERT_EQ(light.width, 390);
    ASSERT_EQ(light.height, 844);
    ASSERT_EQ(dark.width, 390);
    EXPECT_TRUE(opaque(light));
    EXPECT_TRUE(opaque(dark));
    EXPECT_GT(meanLuma(light), meanLuma(dark) + 80);
    EXPECT_GT(colourCount(light), 200u) << "should be a gradient, not a flat fill";
    EXPECT_FALSE(writeWallpaperPNG((dir / "bad.png").string(), 0, 10, false));
}

TEST(ThemeFrames, EveryFrameIsOpaqueChangesAndLoopsSmoothly) {
    for (const std::string& style : themeStyles())
        for (bool dark : {false, true})
            for (const SampleApp& app : sampleApps()) {
                SCOPED_TRACE(style + (dark ? "-dark " : " ") + app.bundleId);
                const std::vector<RGBAFrame> frames = themeIconFrames(style, app.bundleId, dark, 64, 12);
                ASSERT_EQ(frames.size(), 12u);
                double largestStep = 0;
                for (size_t i = 0; i < frames.size(); ++i) {
                    const RGBAFrame& f = frames[i];
                    ASSERT_EQ(f.width, 64);
                    ASSERT_EQ(f.height, 64);
                    ASSERT_EQ(f.rgba.size(), 64u * 64u * 4u);
                    EXPECT_GT(f.delayCentiseconds, 0);
                    EXPECT_TRUE(opaque(f)) << "frame " << i;
                    if (i > 0) {
                        const double step = difference(frames[i - 1], f);
                        EXPECT_GT(step, 0.0) << "frames " << i - 1 << " and " << i << " are identical";
                        largestStep = std::max(largestStep, step);
                    }
                }
                // Wrapping from the last frame to the first must look like any other step.
                const double wrap = difference(frames.back(), frames.front());
                EXPECT_GT(wrap, 0.0);
                // Twelve frames give eleven inner steps, and the wrap is the twelfth. With a
                // largest inner step of 4 the wrap may reach 4 * 1.5 + 0.5 = 6.5; the constant
                // leaves room for rounding when the steps are tiny.
                EXPECT_LE(wrap, largestStep * 1.5 + 0.5);
            }
}

TEST(ThemeFrames, StylesAndDarkVariantsLookDifferent) {
    for (const SampleApp& app : sampleApps()) {
        SCOPED_TRACE(app.bundleId);
        const RGBAFrame neon = themeIconFrames("neon", app.bundleId, false, 64, 4)[0];
        const RGBAFrame neonDark = themeIconFrames("neon", app.bundleId, true, 64, 4)[0];
        const RGBAFrame aurora = themeIconFrames("aurora", app.bundleId, false, 64, 4)[0];
        const RGBAFrame auroraDark = themeIconFrames("aurora", app.bundleId, true, 64, 4)[0];
        EXPECT_GT(difference(neon, aurora), 20.0);
        EXPECT_GT(difference(neon, neonDark), 3.0);
        EXPECT_GT(difference(aurora, auroraDark), 20.0);
        // The difference checks above have no direction; these two require the dark variant to be
        // the darker one.
        EXPECT_LT(meanLuma(neonDark), meanLuma(neon));
        EXPECT_LT(meanLuma(auroraDark), meanLuma(aurora));
    }
    // Different apps get different art within one theme.
    EXPECT_GT(difference(themeIconFrames("neon", "com.apple.Music", false, 64, 1)[0],
                         themeIconFrames("neon", "com.apple.weather", false, 64, 1)[0]),
              3.0);
}

// The home screen prints the weekday near the top and the day number in the
// middle over the calendar's theme icon, so that area must carry no strokes.
TEST(ThemeFrames, CalendarLeavesItsCentreFreeForText) {
    for (const std::string& style : themeStyles())
        for (bool dark : {false, true}) {
            SCOPED_TRACE(style + (dark ? "-dark" : ""));
            for (const RGBAFrame& f : themeIconFrames(style, kCalendar, dark, 100, 6)) {
                // Takes the largest jump between neighbouring pixels, not an average, because a
                // thin stroke would hardly move a mean. A soft gradient stays under the limit,
                // while an edge from 40 to 200 scores 160.
                int sharpest = 0;
                for (int y = 22; y < 78; ++y)
                    for (int x = 24; x < 76; ++x)
                        for (int c = 0; c < 3; ++c) {
                            // The 100 is the icon size requested above and must change with it.
                            // The right and lower neighbours reach at most x = 76 and y = 78, well
                            // inside the picture.
                            const int here = f.rgba[(y * 100 + x) * 4 + c];
                            sharpest = std::max({sharpest, std::abs(here - f.rgba[(y * 100 + x + 1) * 4 + c]),
                                                 std::abs(here - f.rgba[((y + 1) * 100 + x) * 4 + c])});
                        }
                EXPECT_LT(sharpest, 12);
            }
        }
}

TEST(ThemeFiles, StillPreviewAndGifAreWritten) {
    const fs::path dir = scratch("themefiles");
    for (const std::string& style : themeStyles()) {
        const fs::path still = dir / (style + "_still.png"), preview = dir / (style + "_preview.png");
        ASSERT_TRUE(writeThemeStillPNG(style, "com.apple.Music", true, still.string(), 96));
        ASSERT_TRUE(writeThemePreviewPNG(style, preview.string(), 150));
        const RGBAFrame s = loadPNG(still), p = loadPNG(preview);
        EXPECT_EQ(s.width, 96);
        EXPECT_TRUE(opaque(s));
        EXPECT_EQ(p.width, 150);
        EXPECT_GT(colourCount(p), 50u);

        const fs::path gif = dir / (style + ".gif");
        ASSERT_TRUE(writeThemeGIF(style, "com.apple.Music", false, gif.string(), 80));
        const std::vector<char> bytes = bytesOf(gif);
        // Guards the six-byte slice taken from the front of the file.
        ASSERT_GT(bytes.size(), 6u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin("NETSCAPE2.0"), std::end("NETSCAPE2.0") - 1),
                  bytes.end())
            << "the animation must loop";
    }
}

TEST(Determinism, TwoRunsWriteIdenticalFiles) {
    auto run = [](const std::string& name) {
        // Each run needs a different name, or the second would erase the first one's files before
        // they are compared. Both runs share one process, so state carried over from the first
        // would show up as differing bytes.
        const fs::path dir = scratch(name);
        for (const SampleApp& a : sampleApps())
            writeAppIconPNG(a.bundleId, (dir / (a.bundleId + ".png")).string(), 120);
        writeAppIconPNG("org.example.unlisted", (dir / "unlisted.png").string(), 120);
        writeWallpaperPNG((dir / "wall.png").string(), 200, 400, false);
        writeWallpaperPNG((dir / "wall-dark.png").string(), 200, 400, true);
        for (const std::string& style : themeStyles()) {
            writeThemePreviewPNG(style, (dir / (style + ".png")).string(), 120);
            for (bool dark : {false, true}) {
                const std::string stem = style + (dark ? "-dark" : "");
                writeThemeStillPNG(style, kCalendar, dark, (dir / (stem + "-cal.png")).string(), 120);
                writeThemeGIF(style, "com.apple.weather", dark, (dir / (stem + ".gif")).string(), 120);
            }
        }
        return dir;
    };
    const fs::path a = run("det_a"), b = run("det_b");
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(a)) {
        const fs::path other = b / entry.path().filename();
        ASSERT_TRUE(fs::exists(other)) << other;
        EXPECT_EQ(bytesOf(entry.path()), bytesOf(other)) << entry.path().filename();
        ++files;
    }
    // Icons for the listed apps, one unlisted icon, two wallpapers, two previews, and eight files
    // from 2 styles * 2 variants * (still + GIF). The total catches a write that produced no file
    // or two outputs sharing a name, and it has to be updated when a style is added.
    EXPECT_EQ(files, sampleApps().size() + 1 + 2 + 2 + 8);
}
