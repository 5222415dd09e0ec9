// The writer checked against giflib's own decoder, independently of ours.
#include "GifWriter.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace plat::gif {
namespace {

struct Reader {
    const std::vector<uint8_t>* data;
    size_t pos = 0;
};

int readMem(GifFileType* g, GifByteType* buf, int len) {
    auto* r = static_cast<Reader*>(g->UserData);
    size_t n = std::min(size_t(len), r->data->size() - r->pos);
    std::memcpy(buf, r->data->data() + r->pos, n);
    r->pos += n;
    return int(n);
}

struct Slurped {
    Reader reader;
    GifFileType* gif = nullptr;
    explicit Slurped(const std::vector<uint8_t>& d) : reader{&d} {
        int err = 0;
        gif = DGifOpen(&reader, readMem, &err);
        if (gif && DGifSlurp(gif) != GIF_OK) {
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
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        int idx = im.RasterBits[y * im.ImageDesc.Width + x];
        if (idx == gcb.TransparentColor) return {0, 0, 0, 0};
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        const GifColorType& c = map->Colors[idx];
        return {c.Red, c.Green, c.Blue, 255};
    }
    int loopBlock() const {  // -1 when absent
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& im = gif->SavedImages[i];
            for (int e = 0; e + 1 < im.ExtensionBlockCount; ++e) {
                const ExtensionBlock& b = im.ExtensionBlocks[e];
                if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                    std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0) {
                    const ExtensionBlock& d = im.ExtensionBlocks[e + 1];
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
    p[0] = 1, p[1] = 2, p[2] = 3;
    p[4 + 3] = 0;     // transparent
    p[8 + 3] = 127;   // below half: transparent
    p[12 + 3] = 128;  // half and above: opaque
    for (int loop : {-1, 0, 3}) {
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
        EXPECT_EQ(s.pixel(1, 3, 0), (std::array<int, 4>{0, 0, 255, 255}));
    }
}

// A smooth two-axis gradient has far more than 256 colours: the median cut must
// still keep every pixel close to its source.
TEST(GifWriter, QuantisesGradientsClosely) {
    const int w = 128, h = 96;
    RGBAFrame f{w, h, {}, 10};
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
    double psnr = 10 * std::log10(255.0 * 255.0 / (sq / (w * h * 3)));
    EXPECT_GT(psnr, 34.0);
    EXPECT_LT(worst, 32);
}

}  // namespace
}  // namespace plat::gif
