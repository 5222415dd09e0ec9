/*
 * Checks the renderer's bitmaps and the rounded shape of icons. Bitmaps are made from pixel
 * vectors, from wrapped memory, from PNG files or by cairo callbacks, then read back one pixel at
 * a time. Pixels are stored as 32-bit premultiplied ARGB: rawPixel gives the stored word, while
 * pixel converts it to straight RGBA. Bad input is expected to give a null bitmap or false, so the
 * tests check each result before using it. Tests that touch files share one fixture, which gives
 * each of them a fresh folder.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Helpers.h"

namespace plat::render {
namespace {

namespace fs = std::filesystem;
using test::argb;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mv_render_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error code remove_all does not throw on file system errors, so a failed cleanup
        // cannot fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void writeBytes(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string readBytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path dir_;
};

// Every alpha level with colour values spread over [0, alpha]: valid premultiplied data.
std::vector<uint32_t> everyAlpha(int w, int h) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        const uint32_t a = i % 256;
        // Each colour stays at or below alpha: the factors are at most 10/10 and 4/4, and the
        // remainder by a + 1 is at most a, with no division by zero at alpha 0. For i = 300, alpha
        // is 44, red 44, green 0 and blue 1.
        const uint32_t r = a * ((i * 7) % 11) / 10, g = a * ((i * 3) % 5) / 4, b = (i / 256) % (a + 1);
        px[i] = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return px;
}

using PngRoundTrip = TempDir;

// Premultiplied -> 8-bit straight (PNG) -> premultiplied is exact for valid premultiplied
// input: straight values have at least as many levels as the alpha allows, and the
// rounding on either side is within half a step. So the tolerance is zero.
TEST_F(PngRoundTrip, PreservesPremultipliedPixelsExactly) {
    // 256 x 3 holds each alpha level three times, 37 x 29 makes the levels cross row ends, and 1 x
    // 1 is a single transparent pixel. As an example of the rounding, colour 1 at alpha 2 is
    // stored straight as 127 or 128, and either returns to 1.
    for (auto [w, h] : {std::pair{256, 3}, std::pair{37, 29}, std::pair{1, 1}}) {
        auto src = Bitmap::fromPixels(w, h, everyAlpha(w, h));
        ASSERT_TRUE(src);
        const std::string file = path("rt.png");
        ASSERT_TRUE(src->savePNG(file));
        auto back = Bitmap::loadPNG(file);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->width(), w);
        ASSERT_EQ(back->height(), h);
        int mismatches = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (back->rawPixel(x, y) != src->rawPixel(x, y) && ++mismatches < 5)
                    ADD_FAILURE() << w << "x" << h << " at " << x << "," << y << std::hex << ": " << src->rawPixel(x, y)
                                  << " -> " << back->rawPixel(x, y);
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(PngRoundTrip, OpaquePngWithoutAlphaLoadsOpaque) {
    // cairo writes an RGB24 surface as a PNG without an alpha channel.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0.5, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, path("rgb.png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    auto b = Bitmap::loadPNG(path("rgb.png"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 4);
    // The last pixel of the last row also depends on a correct stride; 0.5 of full blue-green
    // range rounds to 128.
    EXPECT_EQ(b->pixel(3, 1), (RGBA8{0, 128, 255, 255}));
}

using PngLoad = TempDir;

TEST_F(PngLoad, BadFilesGiveNull) {
    auto good = Bitmap::fromPixels(8, 8, std::vector<uint32_t>(64, argb(255, 1, 2, 3)));
    ASSERT_TRUE(good->savePNG(path("good.png")));
    const std::string bytes = readBytes("good.png");
    // The edits below reach past byte 40 and cut at 45, so the file must be longer than that.
    ASSERT_GT(bytes.size(), 60u);

    // Signature and IHDR intact but claiming 20000 x 20000: rejected before decoding.
    std::string huge = bytes;
    // In a PNG the width starts at byte 16 and the height at byte 20, both four bytes with the
    // highest first: 00 00 4e 20 is 20000.
    for (int i : {16, 20}) {
        huge[size_t(i)] = 0;
        huge[size_t(i) + 1] = 0;
        huge[size_t(i) + 2] = char(0x4e);
        huge[size_t(i) + 3] = char(0x20);
    }
    writeBytes("huge.png", huge);
    writeBytes("text.png", "this is not a png at all, just some words\n");
    writeBytes("empty.png", "");
    // The signature and IHDR take 33 bytes and the next chunk's length and type 8 more, so the cut
    // falls just behind that chunk's header.
    writeBytes("truncated.png", bytes.substr(0, 45));
    std::string corrupt = bytes;
    // The last 12 bytes are the closing IEND chunk. Leaving them and the start alone gives a file
    // that begins and ends properly but is damaged in between.
    for (size_t i = 40; i < corrupt.size() - 12; ++i) corrupt[i] = char(corrupt[i] ^ 0x5a);
    writeBytes("corrupt.png", corrupt);
    fs::create_directory(path("dir.png"));

    for (const char* name :
         {"missing.png", "huge.png", "text.png", "empty.png", "truncated.png", "corrupt.png", "dir.png"})
        EXPECT_FALSE(Bitmap::loadPNG(path(name))) << name;
    EXPECT_FALSE(Bitmap::loadPNG(""));
    // This device never reports an end, so a loader that first read the whole file would not
    // return.
    EXPECT_FALSE(Bitmap::loadPNG("/dev/zero"));
    // The untouched file still loads, so the failures above come from the damage.
    EXPECT_TRUE(Bitmap::loadPNG(path("good.png")));
}

using PngSave = TempDir;

TEST_F(PngSave, UnwritablePathGivesFalse) {
    auto b = Bitmap::fromPixels(2, 2, std::vector<uint32_t>(4, 0xff000000u));
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->savePNG(path("no/such/dir/x.png")));
    EXPECT_FALSE(b->savePNG(dir_.string()));  // a directory
    EXPECT_FALSE(b->savePNG(""));
    EXPECT_TRUE(b->savePNG(path("ok.png")));
}

// --- construction ---------------------------------------------------------------------

TEST(BitmapMake, RejectsInconsistentSizes) {
    EXPECT_FALSE(Bitmap::fromPixels(2, 2, std::vector<uint32_t>(3)));
    EXPECT_FALSE(Bitmap::fromPixels(0, 0, {}));
    // The product of -1 and -4 is 4, which matches the vector, so the signs themselves have to be
    // checked.
    EXPECT_FALSE(Bitmap::fromPixels(-1, -4, std::vector<uint32_t>(4)));
    // Wrapped to 32 bits the product is 0, exactly the size of the empty vector, so a size
    // comparison alone would accept it.
    EXPECT_FALSE(Bitmap::fromPixels(65536, 65536, {}));  // w*h would overflow 32 bits
    EXPECT_FALSE(Bitmap::draw(0, 5, nullptr));
    EXPECT_FALSE(Bitmap::draw(Bitmap::kMaxSide + 1, 1, nullptr));

    const uint32_t px[8] = {};
    EXPECT_FALSE(Bitmap::wrap(nullptr, nullptr, 2, 2, 8));
    // A row of 2 pixels needs 8 bytes, and a stride must also be a multiple of 4.
    EXPECT_FALSE(Bitmap::wrap(nullptr, px, 2, 2, 6));   // stride below a row
    EXPECT_FALSE(Bitmap::wrap(nullptr, px, 2, 2, 10));  // stride not whole pixels
    // A null owner is accepted; the pixels then have to outlive the bitmap, as px does here.
    EXPECT_TRUE(Bitmap::wrap(nullptr, px, 2, 2, 16));
}

TEST(BitmapMake, WrapSharesPixelsAndKeepsOwnerAlive) {
    auto frame = std::make_shared<std::vector<uint32_t>>(3 * 2 * 2, 0);  // stride of 3 pixels
    (*frame)[0] = argb(255, 10, 20, 30);
    (*frame)[3 + 1] = argb(128, 255, 0, 0);  // row 1, column 1
    std::weak_ptr<std::vector<uint32_t>> watch = frame;
    const uint32_t* px = frame->data();
    auto b = Bitmap::wrap(frame, px, 2, 2, 12);
    // From here on the bitmap holds the last reference to the pixels.
    frame.reset();
    ASSERT_TRUE(b);
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(b->data(), reinterpret_cast<const uint8_t*>(px));  // no copy
    EXPECT_EQ(b->stride(), 12);
    EXPECT_EQ(b->pixel(0, 0), (RGBA8{10, 20, 30, 255}));
    EXPECT_EQ(b->pixel(1, 1), (RGBA8{255, 0, 0, 128}));
    b.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(BitmapMake, WrappedPixelsRenderAsContents) {
    auto owner = std::make_shared<std::vector<uint32_t>>(4 * 4, argb(255, 0, 0, 255));
    auto b = Bitmap::wrap(owner, owner->data(), 2, 2, 16);  // top-left 2x2 of a 4x4 buffer
    Node root;
    root.frame = {0, 0, 4, 4};
    root.contents = b;
    auto out = render(root, 1);
    ASSERT_TRUE(out);
    // The 2 x 2 contents are stretched over the 4 x 4 frame, so its far corner is blue too.
    EXPECT_EQ(out->pixel(3, 3), (RGBA8{0, 0, 255, 255}));
}

TEST(BitmapPixel, UnpremultipliesAndIsSafeOutside) {
    // Alpha is 128 and stored red 64, so straight red is 64 * 255 / 128 = 127.5, rounded to 128.
    auto b = Bitmap::fromPixels(2, 1, {0x80400000u, 0x00000000u});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixel(0, 0), (RGBA8{128, 0, 0, 128}));
    EXPECT_EQ(b->pixel(1, 0), (RGBA8{0, 0, 0, 0}));
    EXPECT_EQ(b->pixel(-1, 0), (RGBA8{}));
    EXPECT_EQ(b->pixel(2, 0), (RGBA8{}));
    EXPECT_EQ(b->pixel(0, 1), (RGBA8{}));
    EXPECT_EQ(b->rawPixel(5, 5), 0u);
}

TEST(BitmapDraw, CallbackPaintsInPixels) {
    auto b = Bitmap::draw(10, 10, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        // The rectangle's edges lie on whole pixels, so column 4 stays empty and column 5 is fully
        // covered.
        cairo_rectangle(cr, 5, 0, 5, 10);
        cairo_fill(cr);
    });
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixel(4, 5).a, 0);
    EXPECT_EQ(b->pixel(5, 5), (RGBA8{255, 0, 0, 255}));
    auto blank = Bitmap::draw(3, 3, nullptr);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->pixel(1, 1), (RGBA8{}));
}

// --- icon shape -----------------------------------------------------------------------

TEST(IconShape, ClipsCornersSymmetricallyWithSoftEdge) {
    auto square = Bitmap::fromPixels(60, 60, std::vector<uint32_t>(3600, argb(255, 200, 30, 30)));
    auto icon = clipToRoundedRect(*square, 180, 180, 0.225);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width(), 180);
    const int n = 180;
    // The radius is 0.225 * 180 = 40.5, and a round corner cuts about 40.5 * 0.293 = 12 pixels
    // deep on both axes at the diagonal. So (6,6) lies outside the shape and (30,30), tested next,
    // inside.
    for (auto [x, y] : {std::pair{0, 0}, {n - 1, 0}, {0, n - 1}, {n - 1, n - 1}, {6, 6}})
        EXPECT_EQ(icon->pixel(x, y).a, 0) << x << "," << y;
    for (auto [x, y] : {std::pair{90, 90}, {90, 0}, {0, 90}, {n - 1, 90}, {90, n - 1}, {30, 30}})
        EXPECT_EQ(icon->pixel(x, y), (RGBA8{200, 30, 30, 255})) << x << "," << y;
    bool partial = false;
    for (int x = 0; x < n; ++x) {
        // Half the height is enough, since each pixel is compared with its mirror image in the
        // other half.
        for (int y = 0; y < n / 2; ++y) {
            const int a = icon->pixel(x, y).a;
            // cairo's rasteriser samples 15 sub-rows per pixel, so mirrored pixels may
            // differ by one sub-row's coverage (17 levels) where the edge is shallow.
            ASSERT_NEAR(a, icon->pixel(n - 1 - x, y).a, 18) << x << "," << y;
            ASSERT_NEAR(a, icon->pixel(x, n - 1 - y).a, 18) << x << "," << y;
            ASSERT_NEAR(a, icon->pixel(y, x).a, 18) << x << "," << y;
            partial |= a > 0 && a < 255;
        }
    }
    EXPECT_TRUE(partial) << "edge should be antialiased";
}

TEST(IconShape, ContinuousCornerStartsFurtherAlongTheEdgeThanAnArc) {
    // A circular corner of radius r leaves the straight edge exactly r from the corner; the
    // continuous corner leaves it earlier and is gentler, but cuts about as deep at 45 deg.
    const int n = 200;
    const double r = 0.225 * n;
    auto shape = Bitmap::draw(n, n, [&](cairo_t* cr) {
        roundedIconPath(cr, 0, 0, n, n);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_fill(cr);
    });
    ASSERT_TRUE(shape);
    int firstFull = 0;
    while (firstFull < n && shape->pixel(firstFull, 0).a < 250) ++firstFull;
    // The radius is 45 here, so the top row must become opaque somewhere between pixel 45 and
    // pixel 90.
    EXPECT_GT(firstFull, r);
    EXPECT_LT(firstFull, 2 * r);
    int diag = 0;
    while (diag < n && shape->pixel(diag, diag).a < 128) ++diag;
    // The expected depth is 45 * (1 - 0.707), about 13 pixels. The diagonal is taken as inside
    // from half coverage on.
    EXPECT_NEAR(diag, r * (1 - std::sqrt(0.5)), 3);
}

TEST(IconShape, DegenerateInputsAreNeutral) {
    auto src = Bitmap::fromPixels(1, 1, {0xffffffffu});
    EXPECT_FALSE(clipToRoundedRect(*src, 0, 10, 0.2));
    auto full = clipToRoundedRect(*src, 10, 10, NAN);  // no rounding
    ASSERT_TRUE(full);
    EXPECT_EQ(full->pixel(0, 0).a, 255);
    // Ratios of 5 and 0.5 must give identical pixels: half the side is the largest possible
    // radius.
    auto clamped = clipToRoundedRect(*src, 10, 10, 5);  // clamped to half the side
    auto half = clipToRoundedRect(*src, 10, 10, 0.5);
    ASSERT_TRUE(clamped && half);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(clamped->rawPixel(x, y), half->rawPixel(x, y));
    EXPECT_LT(clamped->pixel(0, 0).a, 32);
    EXPECT_EQ(clamped->pixel(5, 5).a, 255);
    // A NaN size, a negative width and a null context must each add nothing to the path, so the
    // fill paints nothing.
    auto drawn = Bitmap::draw(4, 4, [](cairo_t* cr) {
        roundedIconPath(cr, 0, 0, NAN, 4);
        continuousRoundedRectPath(cr, 0, 0, -1, 4, 1);
        roundedIconPath(nullptr, 0, 0, 4, 4);
        cairo_fill(cr);
    });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->pixel(2, 2).a, 0);
}

}  // namespace
}  // namespace plat::render
