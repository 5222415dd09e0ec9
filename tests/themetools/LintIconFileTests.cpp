// theme lint on the icons' files: GIFs that do not decode, timing and loops, the cache tier, the calendar's keys, the
// image budget.
#include "LintFixture.h"

namespace {

using namespace themetest;
using namespace themetest::lint;

// The GIFs are built by hand so that each has one known defect. An error means that nothing of the
// file can be shown; a defect in some of the frames is a warning, and the message counts frames
// from 1.
TEST(ThemeLint, GifsThatDoNotDecode) {
    using plat::gif::testing::GifBytes;
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    // No trailer is written here, so that a case can append more frames or cut the data short; a
    // file meant to be complete adds its own.
    auto frames = [&](int n) {
        GifBytes g;
        g.header(4, 4, palette).loop(0);
        // The delay is in hundredths of a second, so 10 is 0.1 s. The fill value stays below 4,
        // the size of the palette.
        for (int i = 0; i < n; ++i) g.gce(1, 10).image(0, 0, 4, 4, plat::gif::testing::fill(16, uint8_t(i % 4)));
        return g;
    };
    GifBytes truncated = frames(3);
    // As there is no trailer, the five bytes lost come from the third frame, and the first two
    // stay whole.
    truncated.b.resize(truncated.b.size() - 5);
    GifBytes badLzw = frames(1);
    // Raw data takes the place of properly encoded pixels in frame 2 only. Good frames stand
    // before and after it, so the finding has to name frame 2 and no other.
    badLzw.gce(1, 10).imageRaw(0, 0, 4, 4, 2, {0x3C, 0x00});
    badLzw.gce(1, 10).image(0, 0, 4, 4, plat::gif::testing::fill(16, 1)).trailer();
    GifBytes past = frames(1);
    // On a 4x4 canvas the columns and rows run from 0 to 3. Frame 2 starts at 2 and is 4 wide, so
    // it reaches 5 and is partly visible; frame 3 starts at 9 and shares no pixel with the canvas.
    // The two get separate findings.
    past.gce(1, 10).image(2, 2, 4, 4, plat::gif::testing::fill(16, 2)).gce(1, 10).image(9, 9, 2, 2, {1, 1, 1, 1});
    past.trailer();
    GifBytes huge;
    // The only frame is a single pixel, so the file is tiny and the limit can be passed only by
    // the 5000x4000 canvas given in the header.
    huge.header(5000, 4000, palette).gce(1, 10).image(0, 0, 1, 1, {0}).trailer();
    check({
        {"not a GIF",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.gif", "GIF? no"); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "not a GIF file"}}},
        {"empty",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.gif", ""); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "Maps keeps its own icon"}}},
        {"a folder of an icon's name",
         [](const ThemeDir& t) { t.folderAt("Icons/com.apple.Maps.gif"); },
         {{Level::Error, "gif-undecodable", "Icons/com.apple.Maps.gif", "the lookup takes any entry"}}},
        {"beyond the canvas limit",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", huge.b); },
         {{Level::Error, "gif-limits", "Icons/com.apple.Maps.gif", "beyond the player's limits"}}},
        {"truncated",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", truncated.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "truncated"}}},
        {"bad LZW",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", badLzw.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 2 do not decode"}}},
        {"frames past and outside the canvas",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", past.b); },
         {{Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 2 reach past the 4x4 canvas"},
          {Level::Warning, "gif-partial", "Icons/com.apple.Maps.gif", "frame 3 lie outside"}}},
        {"a sound GIF",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {},
         {"gif-undecodable", "gif-limits", "gif-partial"}},
    });
}

// Timing findings tell what the player does with the delay as written, so the expected texts hold
// both the value asked for and the one used.
TEST(ThemeLint, TimingAndLoops) {
    using plat::gif::testing::GifBytes;
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}};
    GifBytes noGce;  // frames 2 and 3 give no delay of their own
    // Only the first image has a control block before it, with a delay of 0.25 s. That delay does
    // not carry over, which is why frames 2-3 are reported together.
    noGce.header(2, 2, palette).loop(0).gce(1, 25).image(0, 0, 2, 2, {0, 0, 0, 0});
    noGce.image(0, 0, 2, 2, {1, 1, 1, 1}).image(0, 0, 2, 2, {0, 1, 0, 1}).trailer();
    // A delay of 1 is 0.01 s, which the player replaces with 0.1 s: four frames then take 0.4 s
    // instead of 0.04 s. A delay of 2 is kept as it is, so the border lies between the two. For
    // loops, a count of 3 plays and stops, while -1 stands for a file without a loop count, which
    // still loops without end.
    check({
        {"delays too short",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 4, 1)); },
         {{Level::Warning, "frame-delay", "Icons/com.apple.Maps.gif", "frames 1-4 ask for 0.01 s"},
          {Level::Warning, "frame-delay", "Icons/com.apple.Maps.gif", "shows each for 0.1 s: one loop takes 0.4 s"}}},
        {"a delay of 0.02 s plays as written",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 4, 2)); },
         {},
         {"frame-delay"}},
        {"frames without a delay",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", noGce.b); },
         {{Level::Note, "frame-delay", "Icons/com.apple.Maps.gif", "frames 2-3 give no delay"}}},
        {"plays three times",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 3, 10, 3)); },
         {{Level::Note, "loop-count", "Icons/com.apple.Maps.gif", "plays 3 times, then stops on its last frame"}}},
        {"no loop count",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(180, 180, 3, 10, -1)); },
         {{Level::Note, "loop-count", "Icons/com.apple.Maps.gif", "loops it without end"}}},
        {"loops for ever", [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); }, {}, {"loop-count"}},
    });
}

TEST(ThemeLint, CacheTierAndSize) {
    using plat::gif::testing::GifBytes;
    const std::vector<plat::gif::testing::Rgb> palette{{255, 0, 0}, {0, 255, 0}};
    // Tiny frames on a large canvas: what counts is the canvas times the frames.
    auto canvas = [&](int side, int frames) {
        GifBytes g;
        g.header(side, side, palette).loop(0);
        for (int i = 0; i < frames; ++i) g.gce(1, 10).image(0, 0, 1, 1, {uint8_t(i % 2)});
        return g.trailer().b;
    };
    // At 4 bytes a pixel, a 1000x1000 canvas takes 4 MB a frame. Eight frames make 32 MB, over the
    // 10 MB line; four make 16 MB, also over it, but are few enough to stay decoded. A 2000x2000
    // canvas takes 16 MB a frame, so six make 96 MB and pass the 75 MB line.
    check({
        {"over 10 MB decoded",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(1000, 8)); },
         {{Level::Warning, "cache-tier", "Icons/com.apple.Maps.gif", "decodes every frame again on every loop"}}},
        // Five frames fit the window the player keeps: it decodes none again.
        {"over 10 MB decoded, in no more frames than the window",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(1000, 4)); },
         {{Level::Note, "cache-tier", "Icons", "1 GIF keeps every frame decoded"}}},
        {"over 75 MB decoded",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", canvas(2000, 6)); },
         {{Level::Warning, "cache-tier", "Icons/com.apple.Maps.gif", "holds one frame"}}},
        {"kept whole",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); },
         {{Level::Note, "cache-tier", "Icons", "1 GIF keeps every frame decoded"}}},
        {"not square",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(200, 180)); },
         {{Level::Warning, "icon-size", "Icons/com.apple.Maps.gif", "200x180, not square"}}},
        {"sharp at 2x only",
         [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", gif(120, 120)); },
         {{Level::Note, "icon-size", "Icons/com.apple.Maps.gif", "scaled up 1.5x"}}},
        {"too small",
         [](const ThemeDir& t) {
             // Small icons are gathered into one finding whatever their format: the GIF and the
             // PNG together give "2 icons". The 120 px icon above is only a note, since 180 / 120
             // is a 1.5x enlargement.
             t.file("Icons/com.apple.Maps.gif", gif(60, 60)).file("Icons/com.apple.Music.png", png(60, 60));
         },
         {{Level::Warning, "icon-size", "Icons", "2 icons are 60x60"}}},
        {"a PNG that does not load",
         [](const ThemeDir& t) { t.text("Icons/com.apple.Maps.png", "\x89PNG but no"); },
         {{Level::Error, "still-unloadable", "Icons/com.apple.Maps.png", "does not load"}}},
        {"full size", [](const ThemeDir& t) { t.file("Icons/com.apple.Maps.gif", kGif); }, {}, {"icon-size"}},
    });
}

TEST(ThemeLint, CalendarKeys) {
    // Returns a function for Case::make. The keys are captured by value because the parameter is
    // gone by the time check() calls it.
    auto calendar = [](plat::plist::Dictionary keys) {
        return [keys](const ThemeDir& t) {
            // The captured dictionary is const inside the lambda, so displayName is added to a
            // copy. It has to be added because info() replaces the dictionary check() wrote, and
            // the calendar icon must be there for the keys to be used at all.
            plat::plist::Dictionary d = keys;
            d.set("displayName", "T");
            t.info(d).file("Icons/com.apple.mobilecal.gif", kGif);
        };
    };
    // Keys that begin with "date" place and style the weekday, those that begin with "day" the
    // day's number. Values are expressions over `width` and `height`, so the position cases hold
    // for any icon size: "height+10" is below every icon. A weekday that is too large is lowered
    // to fit and earns a note, but the day is not fitted, so "width*1.5" is a warning.
    check({
        {"does not evaluate",
         calendar(dict({{"dateY", "height/"}})),
         {{Level::Warning, "calendar-key", "Info.plist", "keeps its default, 5.625 on the sample icon"}}},
        {"width in another case",
         calendar(dict({{"dayY", "Height/4"}})),
         {{Level::Warning, "calendar-key", "Info.plist", "in lower case, stand for the icon's size"}}},
        {"a number, not a string",
         calendar(dict({{"dateX", 4}})),
         {{Level::Warning, "calendar-key", "Info.plist", "dateX is a number, not a string"}}},
        {"empty", calendar(dict({{"dayX", ""}})), {{Level::Note, "calendar-key", "Info.plist", "dayX is empty"}}},
        {"keys without a calendar icon",
         [](const ThemeDir& t) {
             // The key is valid, but the theme's only icon is for Maps, so there is no calendar
             // icon to apply it to.
             t.info(dict({{"displayName", "T"}, {"dayY", "10"}})).file("Icons/com.apple.Maps.gif", kGif);
         },
         {{Level::Note, "calendar-key", "Info.plist", "never used"}}},
        {"no colour in it",
         calendar(dict({{"dateColor", "zz"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "the weekday keeps its default red"}}},
        {"transparent",
         calendar(dict({{"dayColor", "0xFF0000"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "the day is invisible"}}},
        {"seven characters",
         calendar(dict({{"dateColor", "$FF0000"}})),
         {{Level::Warning, "calendar-color", "Info.plist", "has 7 characters"}}},
        {"good colours", calendar(dict({{"dateColor", "#F00"}, {"dayColor", "80FF0000"}})), {}, {"calendar-color"}},
        {"white, spelled so", calendar(dict({{"dateColor", "FFF"}})), {}, {"calendar-color"}},
        {"a negative weekday size",
         calendar(dict({{"dateFontSize", "-5"}})),
         {{Level::Warning, "calendar-font-size", "Info.plist", "the weekday does not show"}}},
        {"a weekday too large to fit",
         calendar(dict({{"dateFontSize", "30"}})),
         {{Level::Note, "calendar-font-size", "Info.plist", "lowers the weekday to fit"}}},
        {"a day wider than the icon",
         calendar(dict({{"dayFontSize", "width*1.5"}})),
         {{Level::Warning, "calendar-font-size", "Info.plist", "the day is never fitted"}}},
        {"the day below the icon",
         calendar(dict({{"dayY", "height+10"}})),
         {{Level::Warning, "calendar-position", "Info.plist", "the day does not show"}}},
        {"the weekday half off the icon",
         calendar(dict({{"dateX", "width/2"}})),
         {{Level::Note, "calendar-position", "Info.plist", "partly outside"}}},
        {"the sample's layout",
         calendar(dict({{"dateY", "height/5.5"},
                        {"dateFontSize", "10"},
                        {"dateColor", "#FF4FD8"},
                        {"dayY", "height/3.3"},
                        {"dayFontSize", "width/2.4"},
                        {"dayColor", "E8FBFF"}})),
         {},
         {"calendar-key", "calendar-color", "calendar-position"}},
    });
}

// What the device's home screen loads under its image budget: a picture past what
// it gives one image, and two that fit alone but not together, do not load.
TEST(ThemeLint, IconsAsTheHomeScreensImageBudgetLoadsThem) {
    using plat::gif::testing::GifBytes;
    GifBytes wide;  // 2100x2100: 17.6 MB a canvas, over the 16 MB one image may take
    // The single frame is one pixel; the cost comes from the canvas, which has to be held in full.
    wide.header(2100, 2100, {{255, 0, 0}, {0, 0, 255}}).gce(1, 10).image(0, 0, 1, 1, {0}).trailer();
    const auto big = png(2100, 2100), large = png(1700, 1700);
    // The expected message counts a megabyte as 1 << 20 bytes: 2100 x 2100 x 4 is 17,640,000
    // bytes, or 16.8 of them, over the limit of 16. An app missing from the device is still judged
    // against the limit for one image, as that does not depend on what else is loaded.
    check({
        {"a 2100 px PNG",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.png", big); },
         {{Level::Error, "image-budget", "Icons/com.apple.mobilemail.png",
           "2100x2100 would take 16.8 MB, over the 16 MB the home screen's 32 MB image budget gives one image -> it "
           "never loads: Mail keeps its own icon"}}},
        {"a 2100 px GIF",
         [&](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.gif", wide.b); },
         {{Level::Error, "image-budget", "Icons/com.apple.mobilemail.gif", "Mail keeps its own icon"}}},
        {"a 2100 px PNG of an app the device lacks",
         [&](const ThemeDir& t) { t.file("Icons/org.example.big.png", big); },
         {{Level::Error, "image-budget", "Icons/org.example.big.png", "gives one image"}}},
        {"icons that fit",
         [](const ThemeDir& t) { t.file("Icons/com.apple.mobilemail.gif", kGif); },
         {},
         {"image-budget"}},
    });
    // Two that fit alone, not together: the second in the home screen's order finds
    // too little left, in both appearances.
    ThemeDir t;
    // Each picture takes 1700 x 1700 x 4 = 11,560,000 bytes, about 11 MB, which is under the 16 MB
    // for one image. A refusal can therefore come only from what was loaded before it.
    t.info(dict({{"displayName", "T"}}))
        .file("Icons/com.apple.Preferences.png", large)
        .file("Icons/com.apple.mobilemail.png", large);
    LintReport r = lintFolder(t.folder);
    size_t refused = 0;
    // The report has an entry for each icon in each appearance: two files give four entries, and
    // Mail's refusal in both gives two refused ones.
    for (const auto& m : r.icons) {
        EXPECT_EQ(m.bytes, size_t(1700) * 1700 * 4) << m.file;
        // Both apps are on the sample device's home screen, so neither may be judged as if it were
        // by itself.
        if (m.where == "alone") ADD_FAILURE() << m.file << " is on the home screen";
        if (m.loads) continue;
        ++refused;
        EXPECT_EQ(m.file, "Icons/com.apple.mobilemail.png");  // the dock comes after the folder
        EXPECT_EQ(m.reason, "budget");
        // The limit recorded with a refused entry is the one that applied at that point in the
        // loading order, so it has to be below the picture's size.
        EXPECT_LT(m.limit, m.bytes);
    }
    EXPECT_EQ(r.icons.size(), 4u) << "each in each appearance";
    EXPECT_EQ(refused, 2u);
    // The two refusals lead to one finding that speaks for both appearances, and its message must
    // say that the picture fits alone, unlike that of a picture too large in itself.
    EXPECT_TRUE(std::any_of(r.findings.begin(), r.findings.end(), [](const Finding& f) {
        return f.kind == "image-budget" && f.file == "Icons/com.apple.mobilemail.png" &&
               f.message.find("fits alone") != std::string::npos &&
               f.consequence == "it does not load: Mail keeps its own icon in both appearances";
    })) << describe(r);
    const auto json = simcli::theme::lintJson(r);
    // The budget is written in bytes: 32 << 20 is 33,554,432.
    EXPECT_EQ(json["imageBudget"]["bytes"], 32u << 20);
    // Asserted because the loop below indexes the first entry, which must exist.
    ASSERT_EQ(json["icons"].size(), 4u);
    for (const char* key : {"file", "bundleIdentifier", "where", "loads", "reason", "bytes", "limit"})
        EXPECT_TRUE(json["icons"][0].contains(key)) << key;
}

// What the rest of the device does decides what an app shows where this theme
// gives it nothing: the sample device by default, or the device named.

}  // namespace
