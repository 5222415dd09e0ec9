// A canvas held as its differences from another: every pixel reads back, and only
// the tiles that differ and are not clear take room.
#include <plat/gif/CanvasDelta.h>

#include <gtest/gtest.h>

#include <random>

namespace plat::gif {
namespace {

struct DeltaCase {
    const char* name;
    int w, h;
    // Pixels of the held canvas that differ from the reference: a rectangle, made
    // clear or noise.
    int x0, y0, x1, y1;
    bool clear;
    size_t storedTiles;
};

class Delta : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(Delta, EveryPixelReadsBackAndOnlyChangedTilesAreStored) {
    const DeltaCase& c = GetParam();
    std::mt19937 rng(3);
    std::vector<uint32_t> ref(size_t(c.w) * c.h), held(ref.size());
    for (auto& v : ref) v = rng() | 0xFF000000u;
    held = ref;
    for (int y = c.y0; y < c.y1; ++y)
        for (int x = c.x0; x < c.x1; ++x) held[size_t(y) * c.w + x] = c.clear ? 0 : (rng() | 0xFF000000u);
    CanvasDelta d;
    d.build(c.w, c.h, ref.data(), [&](size_t i, int, int) { return held[i]; });
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const size_t i = size_t(y) * c.w + x;
            ASSERT_EQ(d.at(x, y, ref[i]), held[i]) << x << "," << y;
        }
    const size_t tiles = size_t((c.w + 15) / 16) * size_t((c.h + 15) / 16);
    EXPECT_EQ(d.bytes(), tiles * 4 + c.storedTiles * CanvasDelta::kTile * CanvasDelta::kTile * 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, Delta,
                         ::testing::Values(DeltaCase{"same", 50, 37, 0, 0, 0, 0, false, 0},
                                           DeltaCase{"one_pixel_in_a_partial_edge_tile", 50, 37, 49, 36, 50, 37, false,
                                                     1},
                                           DeltaCase{"across_four_tiles", 50, 37, 15, 15, 17, 17, false, 4},
                                           DeltaCase{"cleared_tiles_take_no_room", 64, 64, 0, 0, 32, 32, true, 0},
                                           DeltaCase{"cleared_part_of_a_tile_is_stored", 64, 64, 0, 0, 8, 8, true, 1},
                                           DeltaCase{"everything", 33, 17, 0, 0, 33, 17, false, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace plat::gif
