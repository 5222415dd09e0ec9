#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "Helpers.h"

namespace plat::render {
namespace {

using test::inkColumns;
using test::inkRows;

// The family keeps Font's default; only size and weight vary in most tests.
Font font(double size, bool bold = false) {
    Font f;
    f.pointSize = size;
    f.bold = bold;
    return f;
}

TEST(Measure, BoldIsWiderThanRegular) {
    for (double size : {9.0, 12.0, 17.0, 30.0}) {
        const Size regular = measureText("Monday", font(size));
        const Size bold = measureText("Monday", font(size, true));
        EXPECT_GT(bold.w, regular.w) << size;
        EXPECT_GT(regular.w, 0);
    }
}

TEST(Measure, GrowsWithPointSizeAndIsAlmostLinear) {
    // Each result is compared with the one before, so the sizes must stay in ascending order.
    // Starting at 0 also makes the first size prove itself positive.
    double lastW = 0, lastH = 0;
    for (double size : {6.0, 8.0, 10.0, 11.5, 12.0, 16.0, 24.0, 48.0}) {
        const Size s = measureText("Monday", font(size));
        EXPECT_GT(s.w, lastW) << size;
        EXPECT_GT(s.h, lastH) << size;
        lastW = s.w;
        lastH = s.h;
    }
    // Unhinted: doubling the size doubles the advance (no pixel snapping at small sizes).
    const double w12 = measureText("Monday", font(12)).w, w24 = measureText("Monday", font(24)).w;
    EXPECT_NEAR(w24 / w12, 2.0, 0.01);
}

TEST(Measure, LineHeightIsTheFontsNotTheString) {
    const Size empty = measureText("", font(12));
    const Size x = measureText("x", font(12));
    // The accent and the descender reach beyond an x, so a height taken from the ink would differ
    // here.
    const Size tall = measureText("Áy|", font(12));
    EXPECT_EQ(empty.w, 0);
    EXPECT_GT(empty.h, 12);
    EXPECT_EQ(x.h, empty.h);
    EXPECT_EQ(tall.h, empty.h);
}

TEST(Measure, OneLineNoWrapping) {
    const Size one = measureText("Monday", font(12));
    const Size two = measureText("Monday\nMonday", font(12));
    EXPECT_EQ(two.h, one.h);
    // The newline must not break the line: the height stays the same and both words add to the
    // width, with one point of slack.
    EXPECT_GT(two.w, 2 * one.w - 1);
}

struct BadText {
    const char* name;
    std::string utf8;
    Font font;
};

class MeasureBadInput : public ::testing::TestWithParam<BadText> {};

TEST_P(MeasureBadInput, NeutralResult) {
    const auto& c = GetParam();
    const Size s = measureText(c.utf8, c.font);
    EXPECT_TRUE(std::isfinite(s.w) && std::isfinite(s.h));
    EXPECT_GE(s.w, 0);
}

// The invalid_utf8 literal is split because a hex escape takes in all hex digits that follow, and
// the d and a of "day" are such digits. The embedded_nul case passes the length 3 + 1 + 3 = 7, as
// the string would otherwise end at the nul.
INSTANTIATE_TEST_SUITE_P(Cases, MeasureBadInput,
                         ::testing::Values(BadText{"invalid_utf8",
                                                   std::string("Mo\xff\xfe"
                                                               "day\xc3"),
                                                   font(12)},
                                           BadText{"embedded_nul", std::string("Mon\0day", 7), font(12)},
                                           BadText{"unknown_family", "Monday", Font{"No Such Family 123", 12, false}},
                                           BadText{"empty_family", "Monday", Font{"", 12, false}},
                                           BadText{"huge_size", "M", font(1e9)},
                                           BadText{"huge_string", std::string(200000, 'm'), font(12)}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unusable size gives zero height as well, unlike an empty string at a valid size, which keeps
// the line height.
TEST(Measure, UnusableSizesMeasureZero) {
    for (double size : {0.0, -3.0, double(NAN), double(INFINITY)}) {
        const Size s = measureText("Monday", font(size));
        EXPECT_EQ(s.w, 0) << size;
        EXPECT_EQ(s.h, 0) << size;
    }
}

TEST(Measure, InvalidBytesStillTakeSpace) {
    // An invalid byte has to be shown as something with a width, not dropped, so the result is
    // wider than the same word without it.
    EXPECT_GT(measureText("Mo\xff"
                          "day",
                          font(12))
                  .w,
              measureText("Moday", font(12)).w);
}

TEST(Measure, UnchangedByRenderingAtAnotherScale) {
    // Drawing must not retune the shared layout context to the output's transform.
    const Font f = font(12);
    const Size before = measureText("Monday", f);
    Node root;
    root.frame = {0, 0, 100, 20};
    root.text = Text{"Monday", f, {0, 0, 0, 1}, TextAlignment::Left};
    // Scales above and below 1 are used, so a transform left behind in either direction would
    // alter the second measurement, which must match exactly.
    for (double scale : {3.0, 0.5, 7.0}) ASSERT_TRUE(render(root, scale));
    const Size after = measureText("Monday", f);
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
}

TEST(Measure, SameOnAnotherThread) {
    const Size here = measureText("Monday", font(13, true));
    Size there;
    // join() finishes the thread before there is read, so the write and the read cannot race.
    std::thread([&] { there = measureText("Monday", font(13, true)); }).join();
    EXPECT_EQ(here.w, there.w);
    EXPECT_EQ(here.h, there.h);
}

// --- drawing --------------------------------------------------------------------------

std::shared_ptr<Bitmap> drawLabel(const std::string& s, const Font& f, TextAlignment align, Rect frame, Size rootSize,
                                  double scale) {
    // The label is a sublayer because a root's origin is ignored, and the root has no background,
    // so any alpha in the result is ink.
    Node root;
    root.frame = {0, 0, rootSize.w, rootSize.h};
    auto label = std::make_shared<Node>();
    label->frame = frame;
    label->text = Text{s, f, {0, 0, 0, 1}, align};
    root.sublayers.push_back(label);
    return render(root, scale);
}

TEST(DrawText, CentreAlignmentCentresTheInk) {
    const Font f = font(20);
    auto out = drawLabel("Monday", f, TextAlignment::Center, {0, 0, 200, 30}, {200, 30}, 2);
    ASSERT_TRUE(out);
    // A threshold of 40 out of 255 leaves out faint antialiased columns.
    const auto [first, last] = inkColumns(*out, 40);
    ASSERT_GE(first, 0);
    // last is an inclusive index: ink reaching column 399 of a 400-wide bitmap leaves a gap of 0.
    const double leftGap = first, rightGap = out->width() - 1 - last;
    // Side bearings of 'M' and 'y' differ a little; anything else is a placement fault.
    EXPECT_NEAR(leftGap, rightGap, 2 * 2.0);
    EXPECT_NEAR((last - first + 1) / 2.0, measureText("Monday", f).w, 3);
}

struct AlignCase {
    const char* name;
    std::string text;
    TextAlignment align;
    // For Natural alignment the expected side follows the direction of the text, hence the Hebrew
    // case.
    bool flushRight;
};

class DrawAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(DrawAlignment, InkHugsTheExpectedEdge) {
    const auto& c = GetParam();
    const Font f = font(16);
    auto out = drawLabel(c.text, f, c.align, {10, 0, 180, 24}, {200, 24}, 1);
    ASSERT_TRUE(out);
    const auto [first, last] = inkColumns(*out, 40);
    ASSERT_GE(first, 0);
    if (c.flushRight) {
        // The frame runs from 10 to 190, so its last column is 189.
        EXPECT_NEAR(last, 189, 3);
        EXPECT_GT(first, 100);
    } else {
        EXPECT_NEAR(first, 10, 3);
        EXPECT_LT(last, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawAlignment,
                         ::testing::Values(AlignCase{"left", "Monday", TextAlignment::Left, false},
                                           AlignCase{"right", "Monday", TextAlignment::Right, true},
                                           AlignCase{"natural_ltr", "Monday", TextAlignment::Natural, false},
                                           AlignCase{"natural_rtl",
                                                     "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",  // Hebrew "shalom"
                                                     TextAlignment::Natural, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class DrawScale : public ::testing::TestWithParam<double> {};

TEST_P(DrawScale, InkStaysInsideTheMeasuredBoxAtEveryScale) {
    // A node exactly as wide and tall as measured, right-aligned: at any scale the ink must
    // sit within it (plus antialiasing), so measurement and drawing agree.
    const double scale = GetParam();
    const Font f = font(14, true);
    const Size m = measureText("Wednesday", f);
    // The root leaves 20 points at each side and 10 above and below, so ink that strays out of the
    // measured box lands on the bitmap and is counted instead of being cut off.
    auto out = drawLabel("Wednesday", f, TextAlignment::Right, {20, 10, m.w, m.h}, {m.w + 40, m.h + 20}, scale);
    ASSERT_TRUE(out);
    const auto [first, last] = inkColumns(*out, 0);
    const auto [top, bottom] = inkRows(*out, 0);
    ASSERT_GE(first, 0);
    const double slack = 1.0;  // points of side bearing and antialiasing
    EXPECT_GE(first / scale, 20 - slack);
    // Adding 1 turns the inclusive index into the right edge of that column before scaling back to
    // points.
    EXPECT_LE((last + 1) / scale, 20 + m.w + slack);
    EXPECT_GE(top / scale, 10 - slack);
    EXPECT_LE((bottom + 1) / scale, 10 + m.h + slack);
    // The ink fills most of the advance: the text was not drawn smaller or larger.
    EXPECT_GT((last + 1 - first) / scale, m.w - 3);
}

INSTANTIATE_TEST_SUITE_P(Scales, DrawScale, ::testing::Values(1.0, 2.0, 3.0, 1.5));

TEST(DrawText, SameInkExtentAtDifferentScales) {
    const Font f = font(12);
    auto a = drawLabel("Monday", f, TextAlignment::Left, {4, 4, 80, 20}, {100, 30}, 1);
    auto b = drawLabel("Monday", f, TextAlignment::Left, {4, 4, 80, 20}, {100, 30}, 3);
    ASSERT_TRUE(a && b);
    // Faint edge pixels cover a different share of a point at each scale, so a higher threshold
    // keeps the two extents comparable.
    const auto [a0, a1] = inkColumns(*a, 60);
    const auto [b0, b1] = inkColumns(*b, 60);
    EXPECT_NEAR(a0, b0 / 3.0, 1);
    EXPECT_NEAR(a1 + 1, (b1 + 1) / 3.0, 1);
}

TEST(DrawText, OverflowsBoundsUnlessMasked) {
    const Font f = font(16);
    auto spill = drawLabel("Wednesday Wednesday", f, TextAlignment::Left, {0, 0, 30, 20}, {200, 20}, 1);
    ASSERT_TRUE(spill);
    // Column 60 is twice the frame's width, so ink beyond it must have spilled out.
    EXPECT_GT(inkColumns(*spill, 40).second, 60);

    Node root;
    root.frame = {0, 0, 200, 20};
    auto label = std::make_shared<Node>();
    label->frame = {0, 0, 30, 20};
    label->masksToBounds = true;
    label->text = Text{"Wednesday Wednesday", f, {0, 0, 0, 1}, TextAlignment::Left};
    root.sublayers.push_back(label);
    auto clipped = render(root, 1);
    ASSERT_TRUE(clipped);
    // Here even the faintest pixel counts: the frame ends at 30, so column 29 is the last that may
    // hold ink.
    EXPECT_LE(inkColumns(*clipped, 0).second, 29);
}

TEST(DrawText, ForegroundColourUsed) {
    Node root;
    root.frame = {0, 0, 60, 40};
    auto label = std::make_shared<Node>();
    label->frame = {0, 0, 60, 40};
    label->text = Text{"■", font(30), {0, 0, 1, 1}, TextAlignment::Center};
    root.sublayers.push_back(label);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // Find an opaque pixel and check its colour.
    bool found = false;
    // Where the glyph lands depends on the font, so the first fully opaque pixel is searched for.
    // Partly covered edge pixels are passed over, which allows an exact colour comparison.
    for (int y = 0; y < out->height() && !found; ++y)
        for (int x = 0; x < out->width() && !found; ++x)
            if (out->pixel(x, y).a == 255) {
                found = true;
                EXPECT_EQ(out->pixel(x, y), (RGBA8{0, 0, 255, 255}));
            }
    EXPECT_TRUE(found);
}

// --- the system font -----------------------------------------------------------------

Font systemFont(double size, int weight = 400) {
    Font f;
    f.family = kSystemFontFamily;
    f.pointSize = size;
    f.weight = weight;
    return f;
}

// The system's own face: ascender and descender 0.952 and 0.241 em (a 17 pt line is
// 20.29 pt high). Labels drawn in a wider face than the system's truncate where the
// device's do not: the open face stands in at most a few percent wider, where
// DejaVu Sans is over a fifth wider.
TEST(SystemFont, LinesAsHighAndTextNoWiderThanTheSystemsFace) {
    struct Case {
        double size;
        int weight;
        const char* text;
    } cases[] = {
        {17, 400, "Report a Problem"},
        {13, 400, "Respring to fully apply changes."},
        {34, 700, "Settings"},
        {17, 600, "Themes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Size s = measureText(c.text, systemFont(c.size, c.weight));
        EXPECT_NEAR(s.h / c.size, 1.193, 0.04);
        Font dejaVu = font(c.size, c.weight >= 700);
        EXPECT_LT(s.w, 0.92 * measureText(c.text, dejaVu).w);
    }
}

// Fontconfig ranks a colour face first for every character once its name is asked
// for: plain text stays in the text face, as wide as a text face draws digits.
TEST(SystemFont, DigitsAndLettersStayInTheTextFace) {
    for (double size : {10.0, 25.0}) {
        const Size digits = measureText("10", systemFont(size, 700));
        EXPECT_LT(digits.w, 0.7 * 2 * size) << size;
    }
}

// Emoji in a theme's or an app's name draw in colour, not as boxes in the text's colour.
TEST(SystemFont, EmojiDrawInColour) {
    auto out = drawLabel("Party \xf0\x9f\x8e\x89", systemFont(30), TextAlignment::Left, {0, 0, 200, 40}, {200, 40}, 2);
    ASSERT_TRUE(out);
    int coloured = 0;
    for (int y = 0; y < out->height(); ++y)
        for (int x = 0; x < out->width(); ++x) {
            const RGBA8 p = out->pixel(x, y);
            if (p.a > 200 && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80) ++coloured;
        }
    EXPECT_GT(coloured, 50);
}

// Names in other scripts draw with a face that has their letters: measured as the
// same count of characters that no face has (each a box of its code), they differ.
TEST(SystemFont, OtherScriptsHaveAFaceThatDrawsThem) {
    const Font f = systemFont(17);
    struct Case {
        const char* script;
        std::string text;
        std::string unknown;  // as many private-use characters as `text` has
    } cases[] = {
        {"Arabic", "\xd9\x84\xd9\x8a\xd9\x84", "\xee\x80\x80\xee\x80\x81\xee\x80\x82"},
        {"Han", "\xe6\x97\xa5\xe6\x9c\xac", "\xee\x80\x80\xee\x80\x81"},
        {"Devanagari", "\xe0\xa4\xa8\xe0\xa4\xae", "\xee\x80\x80\xee\x80\x81"},
        {"Thai", "\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2", "\xee\x80\x80\xee\x80\x81\xee\x80\x82"},
    };
    for (const Case& c : cases) EXPECT_NE(measureText(c.text, f).w, measureText(c.unknown, f).w) << c.script;
}

}  // namespace
}  // namespace plat::render
