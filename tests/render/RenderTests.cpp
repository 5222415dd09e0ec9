/*
 * Checks the layer renderer by drawing small trees and reading single pixels back. A typical test
 * gives a root Node a frame, hangs boxes from it, renders at a chosen scale and compares colour or
 * alpha at points kept away from blended edges. Probes are in output pixels, so positions in the
 * tree have to be multiplied by the scale first. The parameterised suites run one tree shape
 * through a table of settings. The tests at the end feed in cyclic, non-finite and huge input,
 * where the main demand is that rendering finishes and still returns a picture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Helpers.h"

namespace plat::render {
namespace {

using test::argb;
using test::box;
using test::kBlue;
using test::kGreen;
using test::kRed;
using test::kWhite;

::testing::AssertionResult near(RGBA8 got, RGBA8 want, int tol) {
    // The 8-bit channels are widened to int before subtracting, so a result that is too low gives
    // a negative difference instead of wrapping round. Alpha counts like the colours, so a right
    // colour with wrong coverage fails too.
    const int d[] = {got.r - want.r, got.g - want.g, got.b - want.b, got.a - want.a};
    for (int v : d)
        if (std::abs(v) > tol) {
            ::testing::Message m;
            // Without the int casts the stream would print the 8-bit channels as characters.
            m << "got rgba(" << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a)
              << ") want rgba(" << int(want.r) << "," << int(want.g) << "," << int(want.b) << "," << int(want.a)
              << ") tol " << tol;
            return ::testing::AssertionFailure() << m;
        }
    return ::testing::AssertionSuccess();
}

// Expected values in the form that pixel() returns them: the colour is not multiplied by alpha.
// Half-covered red therefore reads as 255, 0, 0, 128 in the opacity tests, not as 128, 0, 0, 128.
constexpr RGBA8 kRed8{255, 0, 0, 255}, kGreen8{0, 255, 0, 255}, kBlue8{0, 0, 255, 255}, kWhite8{255, 255, 255, 255},
    kClear8{0, 0, 0, 0};

// A bitmap of one colour. The width is widened first so that the product is computed as size_t and
// not as int.
std::shared_ptr<Bitmap> solid(int w, int h, uint32_t px) {
    return Bitmap::fromPixels(w, h, std::vector<uint32_t>(size_t(w) * h, px));
}

// --- contents -------------------------------------------------------------------------

class ContentsScale : public ::testing::TestWithParam<double> {};

TEST_P(ContentsScale, TwoByTwoFillsFourQuadrants) {
    const double scale = GetParam();
    Node root;
    root.frame = {0, 0, 30, 30};
    // The layer covers 5 to 25 on both axes, so each of the four source pixels is stretched over
    // 10 x 10 points and the seams run through 15.
    auto layer = box({5, 5, 20, 20});
    layer->contents = Bitmap::fromPixels(
        2, 2, {argb(255, 255, 0, 0), argb(255, 0, 255, 0), argb(255, 0, 0, 255), argb(255, 255, 255, 255)});
    root.sublayers.push_back(layer);
    auto out = render(root, scale);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width(), int(30 * scale));
    // Takes points and truncates to a pixel index: 23.5 becomes pixel 23 at scale 1, 47 at scale 2
    // and 70 at scale 3.
    auto at = [&](double x, double y) { return out->pixel(int(x * scale), int(y * scale)); };
    // Near each quadrant's outer corner, away from the filtered seam in the middle.
    EXPECT_TRUE(near(at(6, 6), kRed8, 2));
    EXPECT_TRUE(near(at(23.5, 6), kGreen8, 2));
    EXPECT_TRUE(near(at(6, 23.5), kBlue8, 2));
    EXPECT_TRUE(near(at(23.5, 23.5), kWhite8, 2));
    // Edges stay solid (no fade into transparency) and nothing spills outside the frame.
    EXPECT_EQ(at(5, 15).a, 255);
    // 4.5 falls on pixel 4, 9 or 13 for the three scales, each of them left of the layer's edge at
    // 5, 10 or 15.
    EXPECT_EQ(at(4.5, 15).a, 0);
    // 25 is the first point past the right edge, since the frame covers 5 up to but not including
    // 25.
    EXPECT_EQ(at(25, 15).a, 0);
    // The seam blends neighbours instead of picking one (filtered, not nearest).
    const RGBA8 seam = out->pixel(int(15 * scale) - 1, int(6 * scale));
    // The probed pixel is the last one on the red side of the seam. Picking the nearest source
    // pixel would leave its green at 0, so a green above 60 shows that the neighbour was mixed in.
    EXPECT_GT(seam.r, 60);
    EXPECT_GT(seam.g, 60);
}

INSTANTIATE_TEST_SUITE_P(Scales, ContentsScale, ::testing::Values(1.0, 2.0, 3.0));

TEST(Contents, LargeBitmapDownscaledAverages) {
    // 64x64 checkerboard drawn at 4x4 pixels averages to grey instead of aliasing.
    std::vector<uint32_t> px(64 * 64);
    // Black and white alternate in both directions. Each output pixel covers 16 x 16 of these,
    // half of them white, so the mean is 127.5. Sampling a single source pixel would give 0 or
    // 255, well outside the tolerance of 20.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) px[size_t(y) * 64 + x] = ((x + y) % 2) ? 0xffffffffu : 0xff000000u;
    Node root;
    root.frame = {0, 0, 4, 4};
    root.contents = Bitmap::fromPixels(64, 64, std::move(px));
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(1, 1), {128, 128, 128, 255}, 20));
}

// --- masks ----------------------------------------------------------------------------

TEST(Mask, ContentsAlphaHidesLeftHalf) {
    Node root;
    root.frame = {0, 0, 40, 20};
    auto layer = box({0, 0, 40, 20}, kRed);
    // A sublayer must be masked too, not just the node's own background.
    layer->sublayers.push_back(box({0, 0, 10, 20}, kBlue));
    auto mask = box({0, 0, 40, 20});
    // Two pixels stretched over 40 points: transparent on the left, opaque on the right, with a
    // blended zone around the middle. At scale 2 the middle is pixel 40, which is why the probes
    // stay at 15 and below or 65 and above.
    mask->contents = Bitmap::fromPixels(2, 1, {argb(0, 0, 0, 0), argb(255, 255, 255, 255)});
    layer->mask = mask;
    root.sublayers.push_back(layer);
    auto out = render(root, 2);
    ASSERT_TRUE(out);
    // These three pixels lie under the blue sublayer, which covers 0 to 19 in pixels. If the mask
    // were applied to the layer's own background only, blue would show here.
    for (int x : {0, 5, 15}) EXPECT_EQ(out->pixel(x, 20).a, 0) << "x=" << x;
    for (int x : {65, 75, 79}) EXPECT_TRUE(near(out->pixel(x, 20), kRed8, 1)) << "x=" << x;
}

struct PartialMaskCase {
    const char* name;
    uint8_t maskAlpha;
    double maskOpacity;
    double layerOpacity;
    int expectedAlpha;
};

class PartialMask : public ::testing::TestWithParam<PartialMaskCase> {};

TEST_P(PartialMask, CoverageFollowsMaskAlpha) {
    const auto& c = GetParam();
    Node root;
    root.frame = {0, 0, 10, 10};
    auto layer = box({0, 0, 10, 10}, kRed);
    layer->opacity = c.layerOpacity;
    auto mask = box({0, 0, 10, 10});
    // One white pixel is stretched over the whole mask. Only its alpha may count: if its colour
    // leaked through, the red check below would fail.
    mask->contents = solid(1, 1, argb(c.maskAlpha, 255, 255, 255));
    mask->opacity = c.maskOpacity;
    layer->mask = mask;
    root.sublayers.push_back(layer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    const RGBA8 p = out->pixel(5, 5);
    EXPECT_NEAR(p.a, c.expectedAlpha, 2);
    // At zero alpha no colour is left to recover, so the red check applies only where something
    // was drawn.
    if (p.a > 0) {
        EXPECT_NEAR(p.r, 255, 3);  // colour stays red, only coverage changes
    }
}

// The last argument turns each case name into a part of the test's name. Names must therefore be
// unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, PartialMask,
                         ::testing::Values(PartialMaskCase{"opaque", 255, 1, 1, 255},
                                           PartialMaskCase{"half_alpha", 128, 1, 1, 128},
                                           PartialMaskCase{"quarter_alpha", 64, 1, 1, 64},
                                           PartialMaskCase{"mask_opacity_counts", 255, 0.5, 1, 128},
                                           PartialMaskCase{"mask_alpha_and_opacity", 128, 0.5, 1, 64},
                                           PartialMaskCase{"layer_opacity_too", 255, 1, 0.5, 128},
                                           PartialMaskCase{"transparent", 0, 1, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mask, PositionedByItsFrameInLayerSpace) {
    Node root;
    root.frame = {0, 0, 30, 10};
    auto layer = box({5, 0, 20, 10}, kGreen);
    // The mask's frame is measured from the layer's corner. With the layer at 5, the mask's 10 to
    // 20 becomes 15 to 25 in the root. Pixel 14 is thus inside the layer but outside the mask, and
    // 16 is inside both.
    auto mask = box({10, 0, 10, 10}, kWhite);  // right half of the layer only
    layer->mask = mask;
    root.sublayers.push_back(layer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixel(7, 5).a, 0);
    EXPECT_EQ(out->pixel(14, 5).a, 0);
    EXPECT_TRUE(near(out->pixel(16, 5), kGreen8, 1));
    EXPECT_TRUE(near(out->pixel(24, 5), kGreen8, 1));
    EXPECT_EQ(out->pixel(26, 5).a, 0);
}

// A hidden mask counts as a mask with no coverage, so the layer disappears. Treating it as if no
// mask were set would leave the layer fully visible.
TEST(Mask, HiddenMaskHidesEverything) {
    Node root;
    root.frame = {0, 0, 10, 10};
    auto layer = box({0, 0, 10, 10}, kRed);
    auto mask = box({0, 0, 10, 10}, kWhite);
    mask->hidden = true;
    layer->mask = mask;
    root.sublayers.push_back(layer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixel(5, 5).a, 0);
}

// --- masksToBounds --------------------------------------------------------------------

struct ClipCase {
    // One probe into the same tree for each case: whether the parent clips, its corner radius, the
    // place to look and whether the red child must be seen there.
    const char* name;
    bool masks;
    double radius;
    Point probe;  // in root points
    bool inked;
};

class MasksToBounds : public ::testing::TestWithParam<ClipCase> {};

TEST_P(MasksToBounds, ClipsSublayers) {
    const auto& c = GetParam();
    Node root;
    root.frame = {0, 0, 60, 60};
    auto parent = box({10, 10, 40, 40});
    parent->masksToBounds = c.masks;
    parent->cornerRadius = c.radius;
    // The parent covers 10 to 50 in the root, so this child covers 0 to 60, the whole picture. A
    // probe without ink can therefore only be the result of clipping.
    parent->sublayers.push_back(box({-10, -10, 60, 60}, kRed));  // overhangs on every side
    root.sublayers.push_back(parent);
    auto out = render(root, 2);
    ASSERT_TRUE(out);
    const RGBA8 p = out->pixel(int(c.probe.x * 2), int(c.probe.y * 2));
    if (c.inked) {
        EXPECT_TRUE(near(p, kRed8, 1));
    } else {
        EXPECT_EQ(p.a, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MasksToBounds,
                         ::testing::Values(ClipCase{"off_overhang_visible", false, 0, {5, 5}, true},
                                           ClipCase{"off_radius_ignored_for_sublayers", false, 15, {11, 11}, true},
                                           ClipCase{"on_outside_cut", true, 0, {5, 5}, false},
                                           ClipCase{"on_outside_right_cut", true, 0, {52, 30}, false},
                                           ClipCase{"on_square_corner_kept", true, 0, {10.5, 10.5}, true},
                                           ClipCase{"on_centre_kept", true, 0, {30, 30}, true},
                                           ClipCase{"rounded_corner_cut", true, 15, {11, 11}, false},
                                           ClipCase{"rounded_far_corner_cut", true, 15, {49, 49}, false},
                                           ClipCase{"rounded_edge_middle_kept", true, 15, {30, 10.5}, true},
                                           ClipCase{"rounded_inside_arc_kept", true, 15, {16, 16}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MasksToBoundsContents, BackgroundRoundedWithoutMasking) {
    Node root;
    root.frame = {0, 0, 40, 40};
    root.sublayers.push_back(box({0, 0, 40, 40}, kBlue));
    // The sublayer list hands out const nodes. The cast is allowed because box() creates an
    // ordinary, modifiable Node.
    const_cast<Node&>(*root.sublayers[0]).cornerRadius = 10;
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // The arc is centred on 10, 10 with radius 10. The corner pixel's centre is about 13.4 away
    // and stays empty, while pixel 5, 5, probed below, is about 6.4 away and is filled.
    EXPECT_EQ(out->pixel(0, 0).a, 0);
    EXPECT_EQ(out->pixel(39, 39).a, 0);
    EXPECT_TRUE(near(out->pixel(20, 0), kBlue8, 1));
    EXPECT_TRUE(near(out->pixel(5, 5), kBlue8, 1));
}

// --- opacity, order, hidden, boundsOrigin --------------------------------------------

TEST(Opacity, AppliesToTheGroupNotEachChild) {
    Node root;
    root.frame = {0, 0, 30, 10};
    auto group = box({0, 0, 30, 10});
    // The children are to be drawn together first and the result faded once. Where they overlap,
    // blue hides red completely and the group then gets alpha 128. Fading each child by itself
    // would let red shine through and give about 191.
    group->opacity = 0.5;
    group->sublayers.push_back(box({0, 0, 20, 10}, kRed));
    group->sublayers.push_back(box({10, 0, 20, 10}, kBlue));
    root.sublayers.push_back(group);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // Separate fading would give 0.75 where the children overlap.
    EXPECT_TRUE(near(out->pixel(15, 5), {0, 0, 255, 128}, 2));
    EXPECT_TRUE(near(out->pixel(5, 5), {255, 0, 0, 128}, 2));
    EXPECT_TRUE(near(out->pixel(25, 5), {0, 0, 255, 128}, 2));
}

TEST(Opacity, NestedOpacitiesMultiply) {
    Node root;
    root.frame = {0, 0, 10, 10};
    auto outer = box({0, 0, 10, 10});
    outer->opacity = 0.5;
    auto inner = box({0, 0, 10, 10}, kGreen);
    inner->opacity = 0.5;
    outer->sublayers.push_back(inner);
    root.sublayers.push_back(outer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // 0.5 times 0.5 leaves a quarter of 255, about 64.
    EXPECT_NEAR(out->pixel(5, 5).a, 64, 2);
}

TEST(Order, LaterSublayersOnTopAndOwnContentBelow) {
    Node root;
    root.frame = {0, 0, 30, 10};
    root.background = kWhite;
    auto parent = box({0, 0, 30, 10}, kGreen);
    // Red takes 0 to 20 and blue then covers its second half, so pixel 15 tells whether the later
    // sublayer wins. From 20 on, the parent's own green has nothing over it.
    parent->sublayers.push_back(box({0, 0, 20, 10}, kRed));
    parent->sublayers.push_back(box({10, 0, 10, 10}, kBlue));
    root.sublayers.push_back(parent);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // Zero tolerance is possible because the edges fall on whole pixels and every colour is
    // opaque, so nothing is blended.
    EXPECT_TRUE(near(out->pixel(5, 5), kRed8, 0));
    EXPECT_TRUE(near(out->pixel(15, 5), kBlue8, 0));
    EXPECT_TRUE(near(out->pixel(25, 5), kGreen8, 0));
}

TEST(Order, BorderAboveContentsBelowSublayers) {
    Node root;
    root.frame = {0, 0, 20, 20};
    auto layer = box({0, 0, 20, 20}, kWhite);
    layer->contents = solid(1, 1, argb(255, 0, 255, 0));
    // The border lies inside the bounds and takes rows 0, 1 and 2 at the top, so row 2 is red and
    // row 3 already shows the contents.
    layer->borderWidth = 3;
    layer->borderColor = kRed;
    // Only one point high, so that it covers row 0 of the border and leaves rows 1 and 2 to show
    // the border itself.
    layer->sublayers.push_back(box({0, 0, 20, 1}, kBlue));
    root.sublayers.push_back(layer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(10, 10), kGreen8, 0));  // contents over background
    EXPECT_TRUE(near(out->pixel(1, 10), kRed8, 0));     // border over contents, inside bounds
    EXPECT_TRUE(near(out->pixel(10, 2), kRed8, 0));
    EXPECT_TRUE(near(out->pixel(10, 3), kGreen8, 0));  // border is exactly 3 wide
    EXPECT_TRUE(near(out->pixel(10, 0), kBlue8, 0));   // sublayer over border
}

TEST(Hidden, SkipsNodeAndItsSubtree) {
    Node root;
    root.frame = {0, 0, 20, 10};
    auto hidden = box({0, 0, 10, 10}, kRed);
    hidden->hidden = true;
    // Placed beside the hidden node instead of on top of it, so pixel 15 tests that the subtree is
    // skipped and not just the node's own area.
    hidden->sublayers.push_back(box({10, 0, 10, 10}, kBlue));
    root.sublayers.push_back(hidden);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixel(5, 5).a, 0);
    EXPECT_EQ(out->pixel(15, 5).a, 0);

    // A hidden root still gives a picture of the right size, only an empty one. Null is kept for
    // sizes that can't be rendered.
    Node hiddenRoot;
    hiddenRoot.frame = {0, 0, 4, 4};
    hiddenRoot.background = kRed;
    hiddenRoot.hidden = true;
    auto blank = render(hiddenRoot, 1);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->pixel(1, 1), kClear8);
}

TEST(BoundsOrigin, ShiftsChildrenNotOwnContent) {
    Node root;
    root.frame = {0, 0, 40, 10};
    auto scroller = box({10, 0, 20, 10}, kWhite);
    // A child lands at the scroller's position plus its own position minus this origin: 10 + 10 -
    // 10 = 10. The white background does not take part in the shift and still covers 10 to 30.
    scroller->boundsOrigin = {10, 0};
    scroller->sublayers.push_back(box({10, 0, 5, 10}, kRed));  // lands at the scroller's left edge
    root.sublayers.push_back(scroller);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(10, 5), kRed8, 0));
    EXPECT_TRUE(near(out->pixel(14, 5), kRed8, 0));
    EXPECT_TRUE(near(out->pixel(15, 5), kWhite8, 0));
    EXPECT_TRUE(near(out->pixel(29, 5), kWhite8, 0));
    EXPECT_EQ(out->pixel(5, 5).a, 0);
}

TEST(Frame, RootOriginIgnoredChildOriginHonoured) {
    Node root;
    // The picture starts at the root's own corner. If the origin of 100, 100 were applied, the red
    // box would fall outside the 10 x 10 output.
    root.frame = {100, 100, 10, 10};
    root.sublayers.push_back(box({5, 5, 5, 5}, kRed));
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixel(4, 4).a, 0);
    EXPECT_TRUE(near(out->pixel(5, 5), kRed8, 0));
}

// --- gradient -------------------------------------------------------------------------

struct GradientCase {
    const char* name;
    Point start, end;
    // May be empty, in which case the colours are spread evenly from start to end. Otherwise there
    // is one location for each colour.
    std::vector<double> locations;
    Point firstProbe, lastProbe;  // unit coordinates
};

class GradientEnds : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientEnds, EndpointColours) {
    const auto& c = GetParam();
    Node root;
    root.frame = {0, 0, 100, 100};
    Gradient g;
    g.colors = {kRed, kBlue};
    g.locations = c.locations;
    g.start = c.start;
    g.end = c.end;
    root.gradient = g;
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // A unit coordinate of 1 would give index 100, one past the last pixel, so it is held at 99.
    auto at = [&](Point u) { return out->pixel(std::min(99, int(u.x * 100)), std::min(99, int(u.y * 100))); };
    EXPECT_TRUE(near(at(c.firstProbe), kRed8, 4));
    EXPECT_TRUE(near(at(c.lastProbe), kBlue8, 4));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GradientEnds,
    ::testing::Values(GradientCase{"default_top_to_bottom", {0.5, 0}, {0.5, 1}, {}, {0.5, 0}, {0.5, 1}},
                      GradientCase{"left_to_right", {0, 0.5}, {1, 0.5}, {}, {0, 0.3}, {1, 0.3}},
                      GradientCase{"bottom_to_top", {0.5, 1}, {0.5, 0}, {}, {0.5, 1}, {0.5, 0}},
                      GradientCase{"locations_pad_ends", {0.5, 0}, {0.5, 1}, {0.4, 0.6}, {0.5, 0.35}, {0.5, 0.65}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Gradient, MidpointBlends) {
    Node root;
    root.frame = {0, 0, 10, 100};
    Gradient g;
    // Start, end and locations keep their defaults, so this also relies on the default direction
    // being top to bottom.
    g.colors = {kRed, kBlue};
    root.gradient = g;
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    const RGBA8 mid = out->pixel(5, 50);
    // Pixel 50 of 100 has its centre at 0.505, so both colours should be close to half of 255.
    EXPECT_NEAR(mid.r, 127, 6);
    EXPECT_NEAR(mid.b, 127, 6);
}

TEST(Gradient, DegenerateInputsDoNotCrash) {
    // The three are: no colours at all, a single colour on a line of zero length, and non-finite
    // locations and end points. Only a returned picture is demanded, as no particular colour is
    // defined for them.
    for (Gradient g : {Gradient{}, Gradient{{kRed}, {}, {0, 0}, {0, 0}},
                       Gradient{{kRed, kBlue}, {NAN, 2}, {NAN, NAN}, {INFINITY, 1}}}) {
        Node root;
        root.frame = {0, 0, 8, 8};
        root.gradient = g;
        EXPECT_TRUE(render(root, 1));
    }
}

// --- shadow ---------------------------------------------------------------------------

TEST(Shadow, SoftCopyOffsetBelowTheContent) {
    Node root;
    root.frame = {0, 0, 40, 40};
    auto layer = box({10, 10, 20, 10}, kWhite);
    layer->shadowOpacity = 1;
    layer->shadowRadius = 2;
    // The box covers rows 10 to 20 in points, so its shifted copy covers 16 to 26, which is 32 to
    // 52 in pixels at scale 2. Row 48 is well inside that copy and clear of the box, which ends at
    // row 40.
    layer->shadowOffset = {0, 6};
    layer->shadowColor = {0, 0, 0, 1};
    root.sublayers.push_back(layer);
    auto out = render(root, 2);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(40, 30), kWhite8, 1));  // content itself untouched
    const RGBA8 core = out->pixel(40, 48);              // inside the shifted copy
    EXPECT_GT(core.a, 200);
    EXPECT_LT(core.r, 40);
    // 2 * 27.5 gives row 55, a point and a half below the copy's end, where only the blur can
    // leave ink. With no blur the alpha here would be 0.
    const RGBA8 fringe = out->pixel(40, 2 * (26 + 1.5));  // just past the shifted copy
    EXPECT_GT(fringe.a, 0);
    EXPECT_LT(fringe.a, core.a);
    EXPECT_EQ(out->pixel(40, 2 * 36).a, 0);  // beyond the blur
    EXPECT_EQ(out->pixel(4, 4).a, 0);

    // The same tree is rendered again with just the opacity changed, so zero opacity alone must
    // switch the shadow off even with a radius and an offset still set.
    layer->shadowOpacity = 0;
    auto plain = render(root, 2);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pixel(40, 48).a, 0);
}

TEST(Shadow, ClippedByMasksToBounds) {
    // Only the part of the shadow inside the bounds shows: here, through a transparent hole.
    Node root;
    root.frame = {0, 0, 40, 40};
    auto layer = box({10, 10, 20, 20});
    layer->masksToBounds = true;
    // The layer has no background, so its shadow takes the shape of this child. The child covers
    // rows 10 to 20 and its shadow rows 16 to 26, which puts row 22 in the shadow and row 27
    // outside it.
    layer->sublayers.push_back(box({0, 0, 20, 10}, kWhite));  // top half only
    layer->shadowOpacity = 1;
    // Without blur the shadow has a hard edge, which allows exact probes on either side of it.
    layer->shadowRadius = 0;
    layer->shadowOffset = {0, 6};
    root.sublayers.push_back(layer);
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(20, 22), {0, 0, 0, 255}, 1));  // shadow inside the bounds
    EXPECT_EQ(out->pixel(20, 27).a, 0);                        // below the shifted copy
    // The shadow now covers rows 25 to 35 while the bounds end at 30. Row 32 would be black if
    // clipping left the shadow out.
    layer->shadowOffset = {0, 15};
    auto below = render(root, 1);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->pixel(20, 32).a, 0);  // would be shadow, but outside the bounds
}

// --- output size and hostile trees ----------------------------------------------------

struct SizeCase {
    // w and h are the expected output size in pixels, and a w of 0 marks a case that must be
    // refused.
    const char* name;
    Rect frame;
    double scale;
    int w, h;  // 0: expect nullptr
};

class OutputSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(OutputSize, RoundsOrRejects) {
    const auto& c = GetParam();
    Node root;
    root.frame = c.frame;
    auto out = render(root, c.scale);
    int w = -1, h = -1;
    // Both entry points have to accept and refuse the same sizes, so every case goes through each
    // of them. On refusal this one signals it with an empty vector, the other with null.
    const std::vector<uint32_t> words = renderWords(root, c.scale, &w, &h);
    if (c.w == 0) {
        EXPECT_FALSE(out);
        EXPECT_TRUE(words.empty());
        return;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), c.w);
    EXPECT_EQ(out->height(), c.h);
    EXPECT_EQ(out->pixel(0, 0), kClear8);  // transparent without a root background
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(words.size(), size_t(c.w) * size_t(c.h));
}

// Words of the caller's own are the bitmap's pixels, row by row, at a scale that
// antialiases every edge.
TEST(Words, TheSamePixelsAsTheBitmap) {
    Node root;
    // 31 by 17 points at scale 1.7 is 52.7 by 28.9 pixels, so even the size has to be rounded the
    // same way on both paths.
    root.frame = {0, 0, 31, 17};
    root.background = kWhite;
    auto group = box({1.3, 2.6, 20, 10});
    group->opacity = 0.6;
    group->sublayers.push_back(box({0, 0, 12.5, 9}, kRed));
    group->sublayers.push_back(box({7.2, 1, 11, 8.4}, kBlue));
    root.sublayers.push_back(group);
    auto out = render(root, 1.7);
    int w = 0, h = 0;
    const std::vector<uint32_t> words = renderWords(root, 1.7, &w, &h);
    ASSERT_TRUE(out);
    ASSERT_EQ(w, out->width());
    ASSERT_EQ(h, out->height());
    // The words are packed without padding, so pixel x, y is at y * w + x. The comparison is exact
    // and on raw words, before any conversion by pixel() could hide a difference.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(words[size_t(y) * w + x], out->rawPixel(x, y)) << x << "," << y;
}

// 10.4 and 10.6 at scale 2 are 20.8 and 21.2, and both round to 21. The 20000 x 10 case has only
// 200,000 pixels, far fewer than the 2,962,440 of the accepted first case, so it is the length of
// a side that gets it refused.
INSTANTIATE_TEST_SUITE_P(Cases, OutputSize,
                         ::testing::Values(SizeCase{"integral", {0, 0, 390, 844}, 3, 1170, 2532},
                                           SizeCase{"rounded", {0, 0, 10.4, 10.6}, 2, 21, 21},
                                           SizeCase{"fractional_scale", {0, 0, 10, 10}, 1.5, 15, 15},
                                           SizeCase{"zero_width", {0, 0, 0, 10}, 1, 0, 0},
                                           SizeCase{"negative", {0, 0, -5, 10}, 1, 0, 0},
                                           SizeCase{"zero_scale", {0, 0, 10, 10}, 0, 0, 0},
                                           SizeCase{"nan_scale", {0, 0, 10, 10}, NAN, 0, 0},
                                           SizeCase{"nan_frame", {0, 0, NAN, 10}, 1, 0, 0},
                                           SizeCase{"too_large", {0, 0, 20000, 10}, 1, 0, 0},
                                           SizeCase{"too_many_pixels", {0, 0, 10000, 10000}, 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hostile, CyclesAndExponentialSharingTerminate) {
    // A node that lists itself (possible through const_cast) and a chain whose every level
    // shares one child twice: both are bounded by depth and total work.
    auto self = box({0, 0, 10, 10}, kRed);
    // The node now owns itself through a shared pointer, both as its own child and as its own
    // mask. Following either link without a limit would never end.
    self->sublayers.push_back(self);
    self->mask = self;
    Node root;
    root.frame = {0, 0, 10, 10};
    root.sublayers.push_back(self);
    EXPECT_TRUE(render(root, 1));
    // Breaks the ownership cycle. Without these two lines the node would keep itself alive for
    // good and leak.
    self->sublayers.clear();
    self->mask.reset();

    std::shared_ptr<Node> level = box({0, 0, 10, 10}, kBlue);
    // Each level lists the one below it twice, so 60 levels need only 61 nodes but contain 2 to
    // the power of 60 paths. A limit on depth alone would not be enough to finish in reasonable
    // time.
    for (int i = 0; i < 60; ++i) {
        auto up = box({0, 0, 10, 10});
        up->opacity = 0.99;  // forces a group and an extents walk per level
        up->sublayers = {level, level};
        level = up;
    }
    Node root2;
    root2.frame = {0, 0, 10, 10};
    root2.sublayers.push_back(level);
    EXPECT_TRUE(render(root2, 1));
}

TEST(Hostile, NonFiniteValuesAreNeutral) {
    Node root;
    root.frame = {0, 0, 10, 10};
    auto bad = box({NAN, 0, 5, 5}, kRed);
    auto weird = box({0, 0, 5, 5}, Color{NAN, 2, -1, INFINITY});
    weird->opacity = NAN;
    weird->cornerRadius = INFINITY;
    weird->borderWidth = NAN;
    auto odd = box({2, 2, 6, 6}, kGreen);
    odd->cornerRadius = 1e300;
    odd->borderWidth = 1e300;
    odd->boundsOrigin = {NAN, INFINITY};
    odd->shadowOpacity = 1;
    odd->shadowRadius = NAN;
    odd->shadowOffset = {INFINITY, NAN};
    // Null entries in a sublayer list, here and in the root's own list below, have to be skipped
    // and must not be followed.
    odd->sublayers.push_back(nullptr);
    root.sublayers = {bad, weird, odd, nullptr};
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // The green box starts at 2, 2, so only the first two boxes could colour this pixel. It must
    // stay empty: a NaN position or a NaN opacity draws nothing here.
    EXPECT_EQ(out->pixel(0, 0).a, 0);
}

TEST(Hostile, HugeGeometryDoesNotBlankTheRest) {
    // Out-of-range coordinates would put cairo into an error state for the whole render.
    Node root;
    root.frame = {0, 0, 10, 10};
    auto far = box({1e300, -1e300, 5, 5}, kRed);
    // Large enough to cover the whole picture, so the white box added last also has to be drawn
    // above it.
    auto wide = box({0, 0, 1e12, 1e12}, kBlue);
    auto shadowy = box({0, 0, 2, 2}, kGreen);
    shadowy->shadowOpacity = 1;
    shadowy->shadowRadius = 1e300;
    shadowy->shadowOffset = {1e300, -1e300};
    auto scroller = box({0, 0, 2, 2});
    scroller->boundsOrigin = {1e300, 1e300};
    scroller->sublayers.push_back(box({0, 0, 1, 1}, kRed));
    Gradient g{{kRed, kBlue}, {}, {-1e300, 0}, {1e300, 1}};
    auto graded = box({0, 0, 2, 2});
    graded->gradient = g;
    // The ordinary white box comes last on purpose. It can only appear if none of the extreme
    // siblings before it has stopped the drawing, and pixel 7, 7 lies inside it.
    root.sublayers = {far, wide, shadowy, scroller, graded, box({5, 5, 5, 5}, kWhite)};
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    EXPECT_TRUE(near(out->pixel(7, 7), kWhite8, 0));
}

}  // namespace
}  // namespace plat::render
