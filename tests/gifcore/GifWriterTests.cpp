// The writer checked against giflib's own decoder, independently of ours.
#include <plat/gif/GifWriter.h>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "GiflibCanvas.h"

namespace plat::gif {
namespace {

// A read cursor over a byte vector it borrows, so the vector has to outlive it. Whoever advances
// pos keeps it at or below the vector's size, which readMem relies on when it subtracts.
struct Reader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
};

// The input callback given to giflib, which finds its Reader again through UserData. The length is
// clamped to the bytes left, so a stream that ends early yields a short count and then 0, which
// giflib takes as a read failure, instead of running past the vector.
int readMem(GifFileType* g, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(g->UserData);
    size_t n = std::min(size_t(len), r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, n);
    r->pos += n;
    return int(n);
}

// Decodes a whole GIF in the constructor and owns the giflib handle until destruction. A failed
// open or decode leaves gif null, and the other members dereference it unchecked, so a test must
// assert it is not null before calling them.
struct Slurped {
    Reader reader;
    GifFileType* gif = nullptr;
    explicit Slurped(const std::vector<uint8_t>& d) : reader{&d} {
        int err = 0;
        gif = DGifOpen(&reader, readMem, &err);
        if (gif && DGifSlurp(gif) != GIF_OK) {
            // A failed decode still leaves an open handle. It is closed here and then nulled so
            // that the destructor does not close it a second time.
            DGifCloseFile(gif, &err);
            gif = nullptr;
        }
    }
    ~Slurped() {
        int err = 0;
        if (gif) DGifCloseFile(gif, &err);
    }
    // Straight RGBA of frame i's pixel, alpha 0 for the transparent index.
    std::array<int, 4> pixel(int i, int x, int y) const {
        // x and y count from the corner of this image's own rectangle, and the row stride is the
        // image's width, not the screen's. They match screen coordinates only for an image that
        // covers the full screen.
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // giflib reports -1 as the transparent index when the frame names none. No raster byte
        // equals -1, so such a frame reads as fully opaque.
        DGifSavedExtensionToGCB(gif, i, &gcb);
        int idx = im.RasterBits[y * im.ImageDesc.Width + x];
        if (idx == gcb.TransparentColor) return {0, 0, 0, 0};
        // A frame's own colour table takes precedence over the global one, as the format requires.
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        const GifColorType& c = map->Colors[idx];
        return {c.Red, c.Green, c.Blue, 255};
    }
    int loopBlock() const {  // -1 when absent
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& im = gif->SavedImages[i];
            // The loop count sits in the block after the application header, so the search stops
            // one short of the end to keep e + 1 in range.
            for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
                const ExtensionBlock& b = im.ExtensionBlocks[e];
                if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                    std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                    const ExtensionBlock& d = im.ExtensionBlocks[e + 1];
                    // Byte 0 is the sub-block's id, and the count follows with its low byte first:
                    // bytes 3, 0 give 3 | 0 << 8 = 3.
                    return d.Bytes[1] | d.Bytes[2] << 8;
                }
            }
        }
        return -1;
    }
};

RGBAFrame solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a, int delay) {
    RGBAFrame f{w, h, {}, delay};
    for (int i = 0; i < w * h; ++i) f.rgba.insert(f.rgba.end(), {r, g, b, a});
    return f;
}

// Each call breaks one rule: no frames at all, a frame with no size, a buffer of 63 bytes where 4
// x 4 x 4 = 64 are needed, frames of different heights, and loop counts on either side of the
// valid range. 70000 cannot fit the format's two-byte count.
TEST(GifWriter, RejectsBadInput) {
    EXPECT_FALSE(encodeGif({}, {.loopCount = 0}).ok());
    EXPECT_FALSE(encodeGif({RGBAFrame{}}, {.loopCount = 0}).ok());
    RGBAFrame shortBuffer = solid(4, 4, 1, 2, 3, 255, 10);
    shortBuffer.rgba.pop_back();
    EXPECT_FALSE(encodeGif({shortBuffer}, {.loopCount = 0}).ok());
    EXPECT_FALSE(encodeGif({solid(4, 4, 1, 2, 3, 255, 10), solid(4, 5, 1, 2, 3, 255, 10)}, {.loopCount = 0}).ok());
    EXPECT_FALSE(encodeGif({solid(4, 4, 1, 2, 3, 255, 10)}, {.loopCount = -2}).ok());
    EXPECT_FALSE(encodeGif({solid(4, 4, 1, 2, 3, 255, 10)}, {.loopCount = 70000}).ok());
}

TEST(GifWriter, FramesDelaysLoopAndExactColours) {
    RGBAFrame a = solid(5, 3, 200, 10, 30, 255, 7);
    RGBAFrame b = solid(5, 3, 0, 0, 255, 255, 250);
    // A few distinct colours and a transparent pixel must survive exactly.
    uint8_t* p = b.rgba.data();
    // Four bytes per pixel, so offsets 0, 4, 8 and 12 are the pixels x = 0 to 3 of the top row.
    // Those are the coordinates read back at the end of the loop.
    p[0] = 1, p[1] = 2, p[2] = 3;
    p[4 + 3] = 0;     // transparent
    p[8 + 3] = 127;   // below half: transparent
    p[12 + 3] = 128;  // half and above: opaque
    // -1 means no loop block is written, which loopBlock also reports as -1, so one comparison
    // covers the three cases.
    for (int loop : {-1, 0, 3}) {
        // Cropping is off so that both images span the 5 x 3 screen and pixel() can be given
        // screen coordinates.
        std::vector<uint8_t> gifData = encodeGif({a, b}, {.loopCount = loop, .cropToChanges = false}).value();
        ASSERT_FALSE(gifData.empty());
        EXPECT_EQ(std::memcmp(gifData.data(), "GIF89a", 6), 0);
        Slurped s(gifData);
        ASSERT_NE(s.gif, nullptr);
        EXPECT_EQ(s.gif->SWidth, 5);
        EXPECT_EQ(s.gif->SHeight, 3);
        ASSERT_EQ(s.gif->ImageCount, 2);
        EXPECT_EQ(s.loopBlock(), loop);
        GraphicsControlBlock g0{}, g1{};
        DGifSavedExtensionToGCB(s.gif, 0, &g0);
        DGifSavedExtensionToGCB(s.gif, 1, &g1);
        EXPECT_EQ(g0.DelayTime, 7);
        EXPECT_EQ(g1.DelayTime, 250);
        EXPECT_EQ(g1.DisposalMode, DISPOSE_BACKGROUND);  // the animation has transparency
        EXPECT_EQ(s.pixel(0, 4, 2), (std::array<int, 4>{200, 10, 30, 255}));
        EXPECT_EQ(s.pixel(1, 0, 0), (std::array<int, 4>{1, 2, 3, 255}));
        EXPECT_EQ(s.pixel(1, 1, 0), (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(s.pixel(1, 2, 0), (std::array<int, 4>{0, 0, 0, 0}));
        // Alpha 128 comes back as 255, because a GIF pixel is either fully opaque or transparent.
        EXPECT_EQ(s.pixel(1, 3, 0), (std::array<int, 4>{0, 0, 255, 255}));
    }
}

// A smooth two-axis gradient has far more than 256 colours: the median cut must
// still keep every pixel close to its source.
TEST(GifWriter, QuantisesGradientsClosely) {
    const int w = 128, h = 96;
    RGBAFrame f{w, h, {}, 10};
    // Each pixel gets a colour of its own: x fixes red and blue, and y fixes green, whose step is
    // above 2 per row. That makes 128 x 96 = 12288 colours to squeeze into a table of at most 256.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.rgba.insert(f.rgba.end(), {uint8_t(x * 2), uint8_t(y * 255 / (h - 1)), uint8_t(255 - x), 255});
    std::vector<uint8_t> gifData = encodeGif({f}).value();
    Slurped s(gifData);
    ASSERT_NE(s.gif, nullptr);
    double sq = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto px = s.pixel(0, x, y);
            const uint8_t* src = &f.rgba[(y * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                int d = px[c] - src[c];
                sq += d * d;
                worst = std::max(worst, std::abs(d));
            }
        }
    // The error is averaged over the three channels of every pixel. 34 dB corresponds to a mean
    // square error of about 26, or roughly 5 levels per channel; the separate bound on worst
    // catches a few bad pixels that the average would hide.
    double psnr = 10 * std::log10(255.0 * 255.0 / (sq / (w * h * 3)));
    EXPECT_GT(psnr, 34.0);
    EXPECT_LT(worst, 32);
}

// Small flat animations whose every frame must come back exactly, composed by
// giflib, whatever the writer cuts, clears or restores.
struct Scene {
    const char* name;
    int w, h;
    // Frame f: a background (0: transparent, else opaque grey) and boxes of colour.
    std::vector<std::vector<std::array<int, 7>>> boxes;  // x0, y0, x1, y1, r, g, b
    // Since 0 stands for transparent, an opaque black ground cannot be expressed here; black has
    // to be drawn as a box.
    int background;
};

// Boxes are painted in list order, so a later one covers an earlier one. Their x1 and y1 are
// exclusive, and they must lie inside the scene because nothing clips them.
RGBAFrame draw(const Scene& s, size_t f) {
    RGBAFrame out =
        solid(s.w, s.h, uint8_t(s.background), uint8_t(s.background), uint8_t(s.background), s.background ? 255 : 0, 5);
    for (const auto& b : s.boxes[f])
        for (int y = b[1]; y < b[3]; ++y)
            for (int x = b[0]; x < b[2]; ++x) {
                uint8_t* p = &out.rgba[(size_t(y) * s.w + x) * 4];
                p[0] = uint8_t(b[4]), p[1] = uint8_t(b[5]), p[2] = uint8_t(b[6]), p[3] = 255;
            }
    return out;
}

// Packs a pixel the way the composed canvas holds it, so {1, 2, 3, 255} becomes 0xFF010203. Alpha
// is cut at the writer's own threshold of 128, and a transparent pixel becomes 0 whatever colour
// it carried, so hidden colours cannot cause a mismatch.
uint32_t premultiplied(const uint8_t* p) {
    return p[3] < 128 ? 0 : 0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

const std::vector<Scene>& writerScenes() {
    static const std::array<int, 7> bar{0, 0, 12, 2, 10, 20, 200};
    static const std::vector<Scene> scenes = {
        {"square moving over opaque ground",
         16,
         12,
         {{{2, 2, 6, 6, 255, 0, 0}}, {{4, 3, 8, 7, 255, 0, 0}}, {{9, 5, 13, 9, 255, 0, 0}}},
         90},
        {"dot appearing and vanishing on transparency",
         12,
         10,
         {{bar}, {bar, {4, 4, 7, 7, 0, 255, 0}}, {bar}, {bar, {8, 6, 11, 9, 0, 255, 0}}, {}},
         0},
        {"overlay flashing over a scene",
         14,
         10,
         {{bar, {2, 4, 5, 8, 255, 255, 0}},
          {bar, {2, 4, 5, 8, 255, 255, 0}, {6, 3, 12, 9, 255, 255, 255}},
          {bar, {2, 4, 5, 8, 255, 255, 0}},
          {bar, {2, 4, 5, 8, 255, 255, 0}, {7, 2, 13, 8, 255, 255, 255}}},
         70},
        {"nothing changes", 8, 8, {{{1, 1, 3, 3, 9, 9, 9}}, {{1, 1, 3, 3, 9, 9, 9}}, {{1, 1, 3, 3, 9, 9, 9}}}, 40},
        {"everything vanishes, then returns", 9, 9, {{{0, 0, 9, 9, 1, 2, 3}}, {}, {{0, 0, 9, 9, 1, 2, 3}}}, 0},
    };
    return scenes;
}

TEST(GifWriter, EveryFrameComposesToItsSource) {
    const std::vector<Scene>& scenes = writerScenes();
    const struct {
        const char* name;
        GifWriteOptions options;
    } variants[] = {
        {"cropped", {}},
        {"cropped, global table", {.globalPalette = true}},
        {"cropped, interlaced", {.interlaced = true}},
        {"full frames", {.cropToChanges = false}},
    };
    std::set<int> disposalsUsed;
    for (const auto& v : variants) {
        for (const Scene& sc : scenes) {
            std::vector<RGBAFrame> frames;
            for (size_t f = 0; f < sc.boxes.size(); ++f) frames.push_back(draw(sc, f));
            auto bytes = encodeGif(frames, v.options);
            ASSERT_TRUE(bytes.ok()) << bytes.error();
            size_t f = 0;
            std::vector<uint32_t> canvas;
            giflib::compose(bytes->data(), bytes->size(), canvas, [&](const std::vector<uint32_t>& c, int w, int h) {
                // A failed ASSERT inside this lambda leaves only the lambda, not the test. f is
                // then not advanced, so the count check after compose fails as well.
                ASSERT_LT(f, frames.size());
                for (int p = 0; p < w * h; ++p)
                    ASSERT_EQ(c[p], premultiplied(&frames[f].rgba[size_t(p) * 4]))
                        << v.name << ", " << sc.name << ": frame " << f << " pixel " << p;
                ++f;
            });
            // Catches frames that were dropped or merged, and a decode that stopped early, in
            // which case the pixel checks would not have run for the rest.
            EXPECT_EQ(f, frames.size()) << v.name << ", " << sc.name;

            Slurped s(*bytes);
            ASSERT_NE(s.gif, nullptr);
            for (int i = 0; i < s.gif->ImageCount; ++i) {
                GraphicsControlBlock gcb{};
                DGifSavedExtensionToGCB(s.gif, i, &gcb);
                // The last image is left out because no later frame in the sequence depends on its
                // disposal.
                if (v.options.cropToChanges && i + 1 < s.gif->ImageCount) disposalsUsed.insert(gcb.DisposalMode);
                const GifImageDesc& d = s.gif->SavedImages[i].ImageDesc;
                // The first image must fill the screen even when cropping, as there is no earlier
                // picture for it to build on.
                if (!v.options.cropToChanges || i == 0) {
                    EXPECT_EQ(d.Width * d.Height, sc.w * sc.h);
                }
            }
            // Scenes are picked by name, so renaming one in writerScenes silently drops its check.
            if (v.options.cropToChanges && std::string(sc.name) == "square moving over opaque ground") {
                const GifImageDesc& d = s.gif->SavedImages[1].ImageDesc;
                // The square goes from (2,2)-(6,6) to (4,3)-(8,7). The box around both the
                // uncovered and the newly covered pixels is (2,2)-(8,7), hence 6 wide and 5 high.
                EXPECT_EQ((std::array<int, 4>{d.Left, d.Top, d.Width, d.Height}), (std::array<int, 4>{2, 2, 6, 5}));
            }
            if (v.options.cropToChanges && std::string(sc.name) == "nothing changes") {
                // An unchanged frame still needs an image to carry its delay, so it shrinks to a
                // single pixel instead of disappearing.
                EXPECT_EQ(s.gif->SavedImages[2].ImageDesc.Width * s.gif->SavedImages[2].ImageDesc.Height, 1);
            }
        }
    }
    // Keep, clear and restore-to-previous each win somewhere.
    EXPECT_EQ(disposalsUsed, (std::set<int>{DISPOSE_DO_NOT, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS}));
}

// Frames handed over one at a time: cropped, the very bytes encodeGif writes;
// full frames, the same pictures (cleared only before a frame with transparency).
TEST(GifWriter, StreamingWritesFramesAsTheyCome) {
    for (bool crop : {true, false}) {
        for (const Scene& sc : writerScenes()) {
            std::vector<RGBAFrame> frames;
            for (size_t f = 0; f < sc.boxes.size(); ++f) frames.push_back(draw(sc, f));
            std::vector<uint8_t> streamed;
            // The sink appends to streamed by reference, so streamed is declared first and
            // outlives the writer.
            auto writer = GifStreamWriter::create(sc.w, sc.h,
                                                  [&](const uint8_t* b, size_t n) {
                                                      streamed.insert(streamed.end(), b, b + n);
                                                      return true;
                                                  },
                                                  {.cropToChanges = crop});
            ASSERT_TRUE(writer.ok()) << writer.error();
            size_t written = 0;
            for (const RGBAFrame& f : frames) {
                ASSERT_TRUE((*writer)->add(f).ok());
                // Only the frame just added waits.
                EXPECT_GT(streamed.size(), written) << sc.name;
                written = streamed.size();
            }
            ASSERT_TRUE((*writer)->finish().ok());
            if (crop) {
                // Compared only when cropping, since the two paths may clear differently for full
                // frames; the composed pictures are checked in both cases.
                EXPECT_EQ(streamed, encodeGif(frames).value()) << sc.name;
            }
            size_t f = 0;
            std::vector<uint32_t> canvas;
            giflib::compose(streamed.data(), streamed.size(), canvas,
                            [&](const std::vector<uint32_t>& c, int w, int h) {
                                ASSERT_LT(f, frames.size());
                                for (int p = 0; p < w * h; ++p)
                                    ASSERT_EQ(c[p], premultiplied(&frames[f].rgba[size_t(p) * 4]))
                                        << sc.name << ": frame " << f << " pixel " << p;
                                ++f;
                            });
            EXPECT_EQ(f, frames.size()) << sc.name;
        }
    }
}

TEST(GifWriter, StreamingRefusesMisuse) {
    auto keep = [](const uint8_t*, size_t) { return true; };
    // A global table precedes the frames in the file, so it cannot be gathered from frames that
    // have yet to arrive.
    EXPECT_FALSE(GifStreamWriter::create(4, 4, keep, {.globalPalette = true}).ok());
    EXPECT_FALSE(GifStreamWriter::create(0, 4, keep).ok());
    EXPECT_FALSE(GifStreamWriter::create(4, 4, nullptr).ok());

    auto writer = GifStreamWriter::create(4, 4, keep).value();
    // Neither this refusal nor the wrong-sized frame after it spoils the writer: the valid add and
    // finish below must still succeed. After that finish, both calls are refused.
    EXPECT_FALSE(writer->finish().ok());  // no frames yet
    EXPECT_FALSE(writer->add(solid(5, 4, 1, 2, 3, 255, 5)).ok());
    ASSERT_TRUE(writer->add(solid(4, 4, 1, 2, 3, 255, 5)).ok());
    ASSERT_TRUE(writer->finish().ok());
    EXPECT_FALSE(writer->add(solid(4, 4, 1, 2, 3, 255, 5)).ok());
    EXPECT_FALSE(writer->finish().ok());

    // A sink that fails (a full disk) fails the frame that needed it.
    int calls = 0;
    // The sink accepts its first call and refuses the second. The test thus relies on the first
    // add making at most one sink call, and on the second add needing another.
    auto failing = GifStreamWriter::create(4, 4, [&](const uint8_t*, size_t) { return ++calls < 2; }).value();
    EXPECT_TRUE(failing->add(solid(4, 4, 1, 2, 3, 255, 5)).ok());
    EXPECT_FALSE(failing->add(solid(4, 4, 9, 2, 3, 255, 5)).ok());
}

// A noisy still with one small moving mark: cut frames cost a small part of full ones.
TEST(GifWriter, CroppedFramesCostWhatChanged) {
    const int w = 160, h = 120;
    std::vector<RGBAFrame> frames;
    for (int f = 0; f < 8; ++f) {
        RGBAFrame fr{w, h, {}, 5};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The mark is 7 x 7 pixels and moves 15 to the right per frame, from centre x = 20
                // to 125, so it stays inside the picture. Old and new positions together span 22 x
                // 7 = 154 of 19200 pixels.
                const bool mark = std::abs(x - 20 - 15 * f) < 4 && std::abs(y - 60) < 4;
                // The noise depends on x and y but not on f, so it is identical in every frame and
                // the mark is the sole change. A random generator running on across frames would
                // make every pixel differ and leave nothing to crop.
                const uint32_t hash = (uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u) * 2654435761u;
                // n is 0 to 60, so the brightest channel reaches 120 + 60 = 180 and does not wrap
                // in a byte.
                const uint8_t n = uint8_t((hash >> 24) % 61);
                fr.rgba.insert(fr.rgba.end(), {uint8_t(mark ? 255 : 60 + n), uint8_t(mark ? 0 : 90 + n),
                                               uint8_t(mark ? 0 : 120 + n), 255});
            }
        frames.push_back(std::move(fr));
    }
    const size_t cropped = encodeGif(frames).value().size();
    const size_t full = encodeGif(frames, {.cropToChanges = false}).value().size();
    // Both files hold one full first frame; the other seven are small in one and full in the
    // other. A factor of 3 therefore leaves ample room below the eightfold gap that free cropped
    // frames would approach.
    EXPECT_LT(cropped * 3, full) << cropped << " vs " << full;
}

}  // namespace
}  // namespace plat::gif
