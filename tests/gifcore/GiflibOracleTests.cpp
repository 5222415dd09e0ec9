// Every frame of the corpus composed by the GIF core against giflib's own decoder
// composing into one canvas.
#include <gtest/gtest.h>

#include <cstring>

#include <mvtest/GifBytes.h>
#include <plat/gif/AnimatedGif.h>
#include <plat/gif/Compositor.h>
#include "GifCorpus.h"
#include "GiflibCanvas.h"

namespace plat::gif {
namespace {

// First frame and pixel where the two differ, or an empty string.
std::string compare(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint32_t>> oracle;
    std::vector<uint32_t> canvas;
    const int n = giflib::compose(bytes.data(), bytes.size(), canvas,
                                  [&](const std::vector<uint32_t>& c, int, int) { oracle.push_back(c); });
    if (n <= 0) return "giflib refused the file";
    auto img = testing::openGif(bytes);
    if (!img) return "the GIF core refused the file";
    if (img->frameCount() != oracle.size())
        return std::to_string(img->frameCount()) + " frames, giflib " + std::to_string(oracle.size());
    Compositor c(img);
    for (size_t i = 0; i < oracle.size(); ++i) {
        auto f = c.frame(i);
        if (!f) return "frame " + std::to_string(i) + " undecodable";
        for (size_t p = 0; p < oracle[i].size(); ++p)
            if (f->data()[p] != oracle[i][p])
                return "frame " + std::to_string(i) + " pixel (" + std::to_string(p % f->width) + ", " +
                       std::to_string(p / f->width) + ")";
    }
    return "";
}

TEST(GiflibOracle, CorpusComposesAsGiflibDoes) {
    const auto entries = corpus::make(0.2);
    ASSERT_GE(entries.size(), 10u);
    for (const auto& e : entries) EXPECT_EQ(compare(e.bytes), "") << e.name;
}

// Hand-made files with what the writer never produces: frames hanging off the
// canvas, restore-to-previous chains, a frame without a GCE after a transparent one.
TEST(GiflibOracle, HandMadeDisposalsAndClipping) {
    using testing::fill;
    const std::vector<testing::Rgb> pal{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    testing::GifBytes g;
    g.header(7, 5, pal);
    g.gce(1, 5).image(0, 0, 7, 5, fill(35, 0));
    g.gce(3, 5, 3).image(2, 1, 4, 3, {3, 1, 1, 3, 1, 2, 2, 1, 3, 1, 1, 3});
    g.gce(3, 5).image(5, 3, 4, 4, fill(16, 2));  // hangs off the bottom right
    g.gce(2, 5).image(1, 1, 2, 2, fill(4, 1));
    g.image(0, 0, 3, 1, {2, 2, 2}, {}, /*interlaced=*/false);
    g.gce(0, 5, 0).image(0, 0, 7, 5, fill(35, 0), {}, /*interlaced=*/true);
    g.trailer();
    EXPECT_EQ(compare(g.b), "");
}

}  // namespace
}  // namespace plat::gif
