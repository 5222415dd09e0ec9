// Indexing, delays, loop counts, composition and hostile input of AnimatedGif.
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <mvtest/GifBytes.h>
#include <plat/gif/GifWriter.h>

namespace plat::gif {
namespace {

using testing::argb;
using testing::fill;
using testing::GifBytes;
using testing::Rgb;

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
const std::vector<Rgb> kPalette{kRed, kGreen, kBlue, kWhite};  // indices 0..3

std::shared_ptr<const AnimatedGif> load(const GifBytes& g, const Limits& l = {}) { return testing::openGif(g.b, l); }

// All frames composed in order by a fresh compositor.
std::vector<std::shared_ptr<const Frame>> composeAll(const std::shared_ptr<const AnimatedGif>& img) {
    Compositor c(img);
    std::vector<std::shared_ptr<const Frame>> out;
    for (size_t i = 0; i < img->frameCount(); ++i) out.push_back(c.frame(i));
    return out;
}

// Canvas rows as strings, one letter per pixel, for readable expectations.
std::vector<std::string> picture(const Frame& f) {
    std::vector<std::string> rows;
    for (int y = 0; y < f.height; ++y) {
        std::string r;
        for (int x = 0; x < f.width; ++x) {
            uint32_t p = f.pixel(x, y);
            r += p == 0              ? '.'
                 : p == argb(kRed)   ? 'R'
                 : p == argb(kGreen) ? 'G'
                 : p == argb(kBlue)  ? 'B'
                 : p == argb(kWhite) ? 'W'
                                     : '?';
        }
        rows.push_back(r);
    }
    return rows;
}

// A complete two-frame file written out by hand.
const std::vector<uint8_t> kHandmade = {
    'G',  'I',  'F',  '8',  '9',  'a',   // signature
    0x02, 0x00, 0x01, 0x00,              // logical screen 2 x 1
    0x80, 0x00, 0x00,                    // global table of 2 entries, background 0, aspect 0
    0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,  // palette: 0 red, 1 blue
    0x21, 0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C',  'A',  'P',  'E', '2', '.', '0',  // application extension
    0x03, 0x01, 0x02, 0x00, 0x00,                                // loop sub-block: play twice; terminator
    0x21, 0xF9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00,              // GCE: disposal 0, 5 cs, no transparency
    0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00,  // image 2 x 1 at (0,0), no local table
    0x02, 0x02, 0x0C, 0x0A, 0x00,                                // min code 2; codes clear,1,0,end; terminator
    0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00,              // GCE: transparent index 0, delay 0
    0x2C, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,  // image 1 x 1 at (1,0)
    0x02, 0x02, 0x4C, 0x01, 0x00,                                // min code 2; codes clear,1,end; terminator
    0x3B,                                                        // trailer
};

TEST(AnimatedGif, ReadsHandmadeFile) {
    auto img = testing::openGif(kHandmade);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 2);
    EXPECT_EQ(img->height(), 1);
    ASSERT_EQ(img->frameCount(), 2u);
    EXPECT_EQ(img->loopCount(), 2);
    EXPECT_DOUBLE_EQ(img->delay(0), 0.05);
    EXPECT_DOUBLE_EQ(img->unclampedDelay(1), 0.0);
    EXPECT_DOUBLE_EQ(img->delay(1), 0.1);
    auto frames = composeAll(img);
    EXPECT_EQ(frames[0]->pixel(0, 0), argb(kBlue));
    EXPECT_EQ(frames[0]->pixel(1, 0), argb(kRed));
    EXPECT_EQ(frames[1]->pixel(0, 0), argb(kBlue));
    EXPECT_EQ(frames[1]->pixel(1, 0), argb(kBlue));
    EXPECT_EQ(img->posterFrame()->pixel(1, 0), argb(kRed));
    EXPECT_EQ(frames[0]->strideBytes(), 8u);
}

TEST(AnimatedGif, RefusesWhatIsNotAPlayableGif) {
    GifBytes good;
    good.header(2, 2, kPalette).image(0, 0, 2, 2, fill(4, 1)).trailer();
    ASSERT_NE(load(good), nullptr);

    GifBytes wrongSig = good;
    wrongSig.b[4] = '8';  // "GIF88a"
    GifBytes zeroCanvas;
    zeroCanvas.header(0, 2, kPalette).image(0, 0, 2, 2, fill(4, 1)).trailer();
    GifBytes noFrames;
    noFrames.header(2, 2, kPalette).comment("nothing here").trailer();
    GifBytes onlyBadFrames;  // no colour table anywhere
    onlyBadFrames.header(2, 2).image(0, 0, 2, 2, fill(4, 1)).trailer();
    GifBytes corrupt;
    corrupt.header(2, 2, kPalette).imageRaw(0, 0, 2, 2, 2, {0x3C, 0x00}).trailer();  // clear, then code 7
    GifBytes hugeCanvas;
    hugeCanvas.header(65535, 65535, kPalette).image(0, 0, 1, 1, {1}).trailer();

    const struct {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},
        {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}},
        {"PNG signature", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H'}},
        {"wrong version", wrongSig.b},
        {"header only, cut", std::vector<uint8_t>(good.b.begin(), good.b.begin() + 10)},
        {"cut inside the global table", std::vector<uint8_t>(good.b.begin(), good.b.begin() + 16)},
        {"zero-width canvas", zeroCanvas.b},
        {"no frames", noFrames.b},
        {"only a frame without colour table", onlyBadFrames.b},
        {"corrupt LZW in the only frame", corrupt.b},
        {"canvas beyond the pixel limit", hugeCanvas.b},
    };
    for (const auto& c : cases) {
        auto r = AnimatedGif::create(c.data);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_FALSE(r.error().empty()) << c.name;  // a reason for the log
    }
}

TEST(AnimatedGif, LimitsBoundCanvasAndFrameCount) {
    GifBytes g;
    g.header(100, 100, kPalette);
    for (int i = 0; i < 11; ++i) g.image(0, 0, 1, 1, {1});
    g.trailer();
    EXPECT_NE(load(g), nullptr);
    EXPECT_EQ(load(g, Limits{.maxFrames = 10}), nullptr);
    EXPECT_NE(load(g, Limits{.maxFrames = 11}), nullptr);
    EXPECT_EQ(load(g, Limits{.maxCanvasPixels = 9999}), nullptr);
    EXPECT_NE(load(g, Limits{.maxCanvasPixels = 10000}), nullptr);
    EXPECT_EQ(load(g, Limits{.maxTotalPixels = 100 * 100 * 10}), nullptr);
    EXPECT_NE(load(g, Limits{.maxTotalPixels = 100 * 100 * 11}), nullptr);

    // The default frame cap, in tiny frames: refused while scanning.
    GifBytes many;
    many.header(1, 1, kPalette);
    for (size_t i = 0; i <= Limits{}.maxFrames; ++i) many.image(0, 0, 1, 1, {1});
    many.trailer();
    EXPECT_EQ(load(many), nullptr);

    // A frame descriptor far larger than allowed is dropped, not allocated for.
    GifBytes big;
    big.header(4, 4, kPalette).image(0, 0, 60000, 60000, {1}).image(0, 0, 1, 1, {2}).trailer();
    auto img = load(big);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->frameCount(), 1u);
    EXPECT_EQ(img->frameInfo(0).width, 1);
}

// Builds a file from a list of frames, each with or without a GCE.
struct DelayCase {
    const char* name;
    std::vector<int> gceDelays;  // centiseconds, -1: no GCE, -2: a frame that is dropped (no colour table)
    std::vector<double> expected;
};

TEST(AnimatedGif, DelayRule) {
    const DelayCase cases[] = {
        {"explicit", {10, 25, 100}, {0.10, 0.25, 1.00}},
        {"zero raised", {0}, {0.1}},
        {"one raised", {1}, {0.1}},
        {"two kept", {2}, {0.02}},
        {"no GCE first", {-1, 30}, {0.1, 0.3}},
        {"no GCE later takes the previous", {30, -1, -1}, {0.3, 0.3, 0.3}},
        {"no GCE after a raised delay", {0, -1}, {0.1, 0.1}},
        {"no GCE after a dropped frame", {40, -2, -1}, {0.4, 0.4}},
        {"dropped frame's GCE is ignored", {40, -2, 70}, {0.4, 0.7}},
    };
    for (const DelayCase& c : cases) {
        GifBytes g;
        g.header(2, 2);
        for (int d : c.gceDelays) {
            if (d >= 0 || d == -2) g.gce(1, d == -2 ? 5 : d);
            if (d == -2) g.image(0, 0, 2, 2, fill(4, 1));  // no colour table: not usable
            else g.image(0, 0, 2, 2, fill(4, 1), kPalette);
        }
        g.trailer();
        auto img = load(g);
        ASSERT_NE(img, nullptr) << c.name;
        ASSERT_EQ(img->frameCount(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(img->delay(i), c.expected[i], 1e-9) << c.name << " " << i;
    }
    // Unclamped: what the file says (or inherits), before raising.
    GifBytes g;
    g.header(2, 2, kPalette).gce(1, 1).image(0, 0, 2, 2, fill(4, 1)).image(0, 0, 2, 2, fill(4, 1)).trailer();
    auto img = load(g);
    EXPECT_NEAR(img->unclampedDelay(0), 0.01, 1e-9);
    EXPECT_NEAR(img->unclampedDelay(1), 0.1, 1e-9);
}

TEST(AnimatedGif, LoopCount) {
    const struct {
        const char* name;
        int loop;  // -1: no extension
        const char* app;
        int expected;
    } cases[] = {
        {"none", -1, "", 0},
        {"zero", 0, "NETSCAPE2.0", 0},
        {"one", 1, "NETSCAPE2.0", 1},
        {"three", 3, "NETSCAPE2.0", 3},
        {"ANIMEXTS", 5, "ANIMEXTS1.0", 5},
        {"other app", 5, "XMPDataXMP", 0},
    };
    for (const auto& c : cases) {
        GifBytes g;
        g.header(1, 1, kPalette);
        if (c.loop >= 0) {
            if (std::string(c.app).size() == 11) g.loop(c.loop, c.app);
            else g.u8(0x21).u8(0xFF).u8(10).str(c.app).u8(0);
        }
        g.image(0, 0, 1, 1, {1}).image(0, 0, 1, 1, {2}).trailer();
        auto img = load(g);
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->loopCount(), c.expected) << c.name;
        EXPECT_EQ(img->frameCount(), 2u) << c.name;
    }
}

// Frame 0 fills a 4x4 canvas red; frame 1 puts a 2x2 blue square with one
// transparent pixel at (1,1) and then disposes by the mode under test; frame 2
// puts a green pixel at (0,0).
TEST(AnimatedGif, DisposalAndTransparency) {
    const struct {
        int disposal;
        std::vector<std::string> frame2;
    } cases[] = {
        {0, {"GRRR", "RRBR", "RBBR", "RRRR"}},
        {1, {"GRRR", "RRBR", "RBBR", "RRRR"}},
        {2, {"GRRR", "R..R", "R..R", "RRRR"}},  // back to transparent, not the background colour
        {3, {"GRRR", "RRRR", "RRRR", "RRRR"}},
        {5, {"GRRR", "RRBR", "RBBR", "RRRR"}},  // undefined modes leave the frame
    };
    for (const auto& c : cases) {
        GifBytes g;
        g.header(4, 4, kPalette);
        g.gce(1, 10).image(0, 0, 4, 4, fill(16, 0));
        g.gce(c.disposal, 10, /*transparent=*/3).image(1, 1, 2, 2, {3, 2, 2, 2});
        g.gce(1, 10).image(0, 0, 1, 1, {1});
        g.trailer();
        auto img = load(g);
        ASSERT_NE(img, nullptr);
        auto f = composeAll(img);
        EXPECT_EQ(picture(*f[1]), (std::vector<std::string>{"RRRR", "RRBR", "RBBR", "RRRR"})) << c.disposal;
        EXPECT_EQ(picture(*f[2]), c.frame2) << "disposal " << c.disposal;
    }
}

TEST(AnimatedGif, RestorePreviousChains) {
    // Two frames in a row restoring to previous, the second one on top of a
    // canvas that was cleared by disposal 2 just before.
    GifBytes g;
    g.header(3, 1, kPalette);
    g.gce(1, 10).image(0, 0, 3, 1, {0, 0, 0});  // RRR, kept
    g.gce(2, 10).image(0, 0, 1, 1, {1});        // GRR, then cleared: .RR
    g.gce(3, 10).image(1, 0, 1, 1, {2});        // .BR, then back to .RR
    g.gce(3, 10).image(2, 0, 1, 1, {3});        // .RW, then back to .RR
    g.gce(1, 10).image(0, 0, 1, 1, {3});        // WRR
    g.trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    auto f = composeAll(img);
    const char* expected[] = {"RRR", "GRR", ".BR", ".RW", "WRR"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(picture(*f[i])[0], expected[i]) << i;
}

TEST(AnimatedGif, InterlacedRowsLandInPlace) {
    // Rows of a 1x10 image, colour index = row % 4, sent in the four interlace passes.
    const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    std::vector<uint8_t> stream, plain;
    for (int r : order) stream.push_back(uint8_t(r % 4));
    for (int r = 0; r < 10; ++r) plain.push_back(uint8_t(r % 4));
    GifBytes gi, gp;
    gi.header(1, 10, kPalette).image(0, 0, 1, 10, stream, {}, /*interlaced=*/true).trailer();
    gp.header(1, 10, kPalette).image(0, 0, 1, 10, plain).trailer();
    auto a = load(gi), b = load(gp);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(picture(*a->posterFrame()), picture(*b->posterFrame()));
    EXPECT_EQ(picture(*a->posterFrame())[5], "G");
}

TEST(AnimatedGif, FramesPastTheCanvasAreClipped) {
    GifBytes g;
    g.header(3, 3, kPalette);
    g.gce(1, 10).image(1, 1, 4, 4, fill(16, 2));   // hangs off the bottom-right
    g.gce(1, 10).image(50, 50, 2, 2, fill(4, 1));  // entirely outside: a frame that draws nothing
    g.gce(1, 10).image(0, 0, 5, 1, {3, 3, 3, 3, 3}, {}, false);
    g.trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 3);
    EXPECT_EQ(img->height(), 3);
    ASSERT_EQ(img->frameCount(), 3u);
    auto f = composeAll(img);
    EXPECT_EQ(picture(*f[0]), (std::vector<std::string>{"...", ".BB", ".BB"}));
    EXPECT_EQ(picture(*f[1]), picture(*f[0]));
    EXPECT_EQ(picture(*f[2]), (std::vector<std::string>{"WWW", ".BB", ".BB"}));
}

TEST(AnimatedGif, IndicesOutsideThePaletteDrawNothing) {
    GifBytes g;
    // Local table of 2 colours, min code 3 so indices up to 7 can be coded.
    g.header(4, 1, kPalette).gce(1, 10).image(0, 0, 4, 1, fill(4, 0));
    g.image(0, 0, 4, 1, {1, 5, 7, 0}, {kGreen, kBlue}, false, 3).trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    auto f = composeAll(img);
    EXPECT_EQ(picture(*f[1])[0], "BRRG");
}

TEST(AnimatedGif, TruncatedFilesKeepCompleteFrames) {
    GifBytes g;
    g.header(8, 8, kPalette);
    std::vector<size_t> frameEnds;
    for (int i = 0; i < 4; ++i) {
        g.gce(1, 10).image(0, 0, 8, 8, fill(64, uint8_t(i % 4)));
        frameEnds.push_back(g.b.size());
    }
    g.trailer();
    ASSERT_EQ(load(g)->frameCount(), 4u);

    // Every cut: no crash; the count is the number of frames whose data is whole.
    for (size_t cut = 0; cut < g.b.size(); ++cut) {
        std::vector<uint8_t> d(g.b.begin(), g.b.begin() + cut);
        auto img = testing::openGif(d);
        size_t whole = 0;
        for (size_t e : frameEnds) whole += e <= cut;
        if (whole == 0) {
            EXPECT_EQ(img, nullptr) << cut;
            continue;
        }
        ASSERT_NE(img, nullptr) << cut;
        EXPECT_EQ(img->frameCount(), whole) << cut;
        auto f = composeAll(img);
        EXPECT_EQ(f.back()->pixel(7, 7), argb(kPalette[(whole - 1) % 4])) << cut;
    }
}

// What the scan left out, as a tool explaining a file reports it.
TEST(AnimatedGif, ScanReportSaysWhatWasLeftOut) {
    auto twoFrames = [](bool loop) {
        GifBytes g;
        g.header(4, 4, kPalette);
        if (loop) g.loop(0);
        g.gce(1, 10).image(0, 0, 4, 4, fill(16, 0));
        g.gce(1, 10).image(0, 0, 4, 4, fill(16, 1));
        return g;
    };
    GifBytes whole = twoFrames(true);
    whole.trailer();
    GifBytes cut = twoFrames(false);
    cut.b.resize(cut.b.size() - 4);  // inside the last frame's data
    GifBytes noTable;                // a frame with neither a local nor a global table
    noTable.header(4, 4);
    noTable.gce(1, 10).image(0, 0, 4, 4, fill(16, 0), kPalette);
    noTable.gce(1, 10).image(0, 0, 4, 4, fill(16, 0));
    noTable.trailer();
    GifBytes garbage = twoFrames(false);
    garbage.u8(0x99);
    const struct {
        const char* name;
        const GifBytes& gif;
        size_t frames, dropped;
        bool trailer, loop;
    } cases[] = {
        {"whole, with a loop count", whole, 2, 0, true, true},
        {"cut inside the last frame", cut, 1, 1, false, false},
        {"a frame without a colour table", noTable, 1, 1, true, false},
        {"a byte that is no block after the frames", garbage, 2, 0, false, false},
    };
    for (const auto& c : cases) {
        auto img = load(c.gif);
        ASSERT_NE(img, nullptr) << c.name;
        EXPECT_EQ(img->frameCount(), c.frames) << c.name;
        EXPECT_EQ(img->scanReport().droppedFrames, c.dropped) << c.name;
        EXPECT_EQ(img->scanReport().endsAtTrailer, c.trailer) << c.name;
        EXPECT_EQ(img->scanReport().loopExtension, c.loop) << c.name;
    }
}

TEST(AnimatedGif, CorruptFramesAreSteppedOverAtDecodeTime) {
    GifBytes g;
    g.header(2, 1, kPalette);
    g.gce(1, 10).image(0, 0, 2, 1, {0, 0});              // RR
    g.gce(2, 10).imageRaw(0, 0, 2, 1, 2, {0x3C, 0x00});  // clear, then a code beyond the table
    g.gce(1, 10).image(1, 0, 1, 1, {1});                 // RG: the corrupt frame's disposal never applies
    g.trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    ASSERT_EQ(img->frameCount(), 3u);  // only decoding shows frame 1 is corrupt
    EXPECT_FALSE(img->knownUndecodable(1));
    auto f = composeAll(img);
    EXPECT_EQ(f[1], nullptr);
    EXPECT_TRUE(img->knownUndecodable(1));
    EXPECT_EQ(picture(*f[2])[0], "RG");
}

TEST(AnimatedGif, ShortLzwDrawsWhatItHas) {
    // Four pixels promised, the stream ends after two: the rest shows the canvas.
    std::vector<uint8_t> two = testing::lzwLiterals({2, 2}, 2);
    GifBytes g;
    g.header(4, 1, kPalette).gce(1, 10).image(0, 0, 4, 1, fill(4, 0));
    g.u8(0x2C).u16(0).u16(0).u16(4).u16(1).u8(0).u8(2).raw(testing::subBlocks(two)).trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    auto f = composeAll(img);
    ASSERT_NE(f[1], nullptr);
    EXPECT_EQ(picture(*f[1])[0], "BBRR");
}

// Random access must give exactly what playing in order gives, whatever the
// keyframes and disposals; frames let go are drawn over in place, frames still
// held never change.
TEST(AnimatedGif, SeekingMatchesSequentialComposition) {
    std::mt19937 rng(7);
    GifBytes g;
    g.header(6, 5, kPalette);
    for (int i = 0; i < 40; ++i) {
        int disposal = int(rng() % 4);
        bool full = rng() % 5 == 0;
        int x = full ? 0 : int(rng() % 6), y = full ? 0 : int(rng() % 5);
        int w = full ? 6 : 1 + int(rng() % 4), h = full ? 5 : 1 + int(rng() % 3);
        int transparent = rng() % 2 ? 3 : -1;
        // Some frames code indices past the 4-entry table: those pixels draw nothing,
        // so such a frame is not opaque even without a transparent index.
        int minCode = rng() % 3 ? 2 : 3;
        std::vector<uint8_t> px;
        for (int k = 0; k < w * h; ++k) px.push_back(uint8_t(rng() % (minCode == 2 ? 4 : 6)));
        g.gce(disposal, 10, transparent).image(x, y, w, h, px, {}, false, minCode);
    }
    g.trailer();
    auto img = load(g);
    ASSERT_NE(img, nullptr);
    auto seq = composeAll(img);
    Compositor c(img);
    std::vector<std::pair<std::shared_ptr<const Frame>, std::vector<std::string>>> held;
    for (int n = 0; n < 200; ++n) {
        size_t i = rng() % img->frameCount();
        auto f = c.frame(i);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(picture(*f), picture(*seq[i])) << "frame " << i;
        if (n % 7 == 0) held.emplace_back(f, picture(*f));
        for (size_t k = i + 1; k < std::min(i + 4, img->frameCount()); ++k) {
            auto g = c.frame(k);  // stepping on with nothing held
            ASSERT_EQ(picture(*g), picture(*seq[k])) << "frame " << k;
        }
    }
    for (const auto& [frame, was] : held) EXPECT_EQ(picture(*frame), was) << "frame " << frame->index;
}

TEST(AnimatedGif, ReadsWhatTheWriterWrites) {
    std::vector<RGBAFrame> frames;
    for (int i = 0; i < 3; ++i) {
        RGBAFrame f{5, 4, {}, 4 + i * 10};
        for (int p = 0; p < 20; ++p) {
            bool clear = (p + i) % 7 == 0;
            f.rgba.insert(f.rgba.end(), {uint8_t(p * 12), uint8_t(i * 80), uint8_t(255 - p), uint8_t(clear ? 0 : 255)});
        }
        frames.push_back(f);
    }
    for (int loop : {-1, 0, 1, 3}) {
        auto img = testing::openGif(encodeGif(frames, {.loopCount = loop}).value());
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->loopCount(), loop < 0 ? 0 : loop);
        ASSERT_EQ(img->frameCount(), 3u);
        auto f = composeAll(img);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(img->delay(i), (4 + i * 10) / 100.0, 1e-9);
            for (int p = 0; p < 20; ++p) {
                const uint8_t* s = &frames[i].rgba[p * 4];
                uint32_t want = s[3] ? 0xFF000000u | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2] : 0;
                ASSERT_EQ(f[i]->pixel(p % 5, p / 5), want) << "frame " << i << " pixel " << p;
            }
        }
    }
}

}  // namespace
}  // namespace plat::gif

namespace plat::gif {
namespace {

// Many small frames over a larger canvas, partly transparent, every disposal.
GifBytes tinyFramesOnACanvas(int frames) {
    std::mt19937 rng(11);
    GifBytes g;
    g.header(40, 30, kPalette);
    for (int i = 0; i < frames; ++i) {
        const int w = 1 + int(rng() % 3), h = 1 + int(rng() % 3);
        std::vector<uint8_t> px;
        for (int k = 0; k < w * h; ++k) px.push_back(uint8_t(rng() % 4));
        g.gce(int(rng() % 4), 10, rng() % 2 ? 3 : -1).image(int(rng() % 38), int(rng() % 28), w, h, px);
    }
    g.trailer();
    return g;
}

TEST(AnimatedGif, EveryCanvasIsChargedAndSeekingBuildsNoneBetween) {
    const size_t canvas = 40 * 30 * 4, file = tinyFramesOnACanvas(64).b.size();
    MemoryBudget budget(64 * canvas);
    Limits limits;
    limits.budget = &budget;
    auto img = load(tinyFramesOnACanvas(64), limits);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(budget.used(), file + canvas) << "the image's copy of the file and its poster";
    auto plain = composeAll(load(tinyFramesOnACanvas(64)));
    {
        Compositor c(img);
        c.seedWithPoster();
        budget.resetPeak();
        // From the first frame to the last: the frames between are drawn in one canvas.
        auto last = c.frame(63);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(picture(*last), picture(*plain[63]));
        EXPECT_EQ(budget.peak(), file + 2 * canvas);
        // Held frames cost a canvas each; let go, they cost nothing.
        std::vector<std::shared_ptr<const Frame>> held;
        for (size_t i = 0; i < 10; ++i) held.push_back(c.frame(i));
        EXPECT_EQ(budget.used(), file + 12 * canvas) << "the poster, the last frame and ten";
        held.clear();
        last.reset();
    }
    EXPECT_EQ(budget.used(), file + canvas);
    img.reset();
    EXPECT_EQ(budget.used(), 0u);
}

TEST(AnimatedGif, ABudgetThatRefusesStopsCompositionWhereItIs) {
    const size_t canvas = 40 * 30 * 4;
    MemoryBudget budget(tinyFramesOnACanvas(12).b.size() + 3 * canvas);
    Limits limits;
    limits.budget = &budget;
    auto img = load(tinyFramesOnACanvas(12), limits);
    ASSERT_NE(img, nullptr);
    auto plain = composeAll(load(tinyFramesOnACanvas(12)));
    Compositor c(img);
    std::vector<std::shared_ptr<const Frame>> held;
    size_t i = 0;
    for (; i < 12; ++i) {
        auto f = c.frame(i);
        if (!f) break;
        held.push_back(f);
    }
    EXPECT_EQ(i, 2u) << "the poster and two canvases fill the budget";
    EXPECT_TRUE(c.starved());
    EXPECT_FALSE(img->knownUndecodable(i)) << "want of memory is no fault of the file";
    EXPECT_LE(budget.peak(), budget.capacity());
    // Given room, it goes on from where it stood, exactly.
    held.clear();
    for (; i < 12; ++i) {
        auto f = c.frame(i);
        ASSERT_NE(f, nullptr) << i;
        EXPECT_EQ(picture(*f), picture(*plain[i])) << "frame " << i;
    }
    EXPECT_FALSE(c.starved());
}

TEST(AnimatedGif, ABudgetRefusesCanvasesPastHalfOfItOrPastWhatIsLeft) {
    // One image is its copy of the file and its poster.
    const size_t image = tinyFramesOnACanvas(4).b.size() + 40 * 30 * 4;
    struct Case {
        const char* what;
        size_t capacity, alreadyUsed;
        bool opens;
    } cases[] = {
        {"room for it", 4 * image, 0, true},
        {"exactly half the budget", 2 * image, 0, true},
        {"past half the budget", 2 * image - 2, 0, false},
        {"past what is left", 4 * image, 3 * image + 4, false},
    };
    for (const auto& c : cases) {
        MemoryBudget budget(c.capacity);
        ASSERT_TRUE(budget.tryCharge(c.alreadyUsed));
        Limits limits;
        limits.budget = &budget;
        auto made = AnimatedGif::create(tinyFramesOnACanvas(4).b, limits);
        EXPECT_EQ(bool(made), c.opens) << c.what;
        EXPECT_EQ(budget.used(), c.alreadyUsed + (made ? image : 0)) << c.what;
    }
}

}  // namespace
}  // namespace plat::gif
