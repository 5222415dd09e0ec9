// Playback timing, loops, image changes, visibility and the frame cache.
#include <plat/gif/Player.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <mvtest/GifBytes.h>
#include <plat/gif/FrameCache.h>

namespace plat::gif {
namespace {

using testing::fill;
using testing::GifBytes;
using testing::Rgb;

// Frame i is filled with entry i % 4, so neighbouring frames always differ in colour, and a test
// can tell from a pixel which frame it was given.
const std::vector<Rgb> kPalette{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// Full-canvas frames with the given delays (centiseconds), colour cycling.
std::shared_ptr<const AnimatedGif> animation(const std::vector<int>& delays, int loop = -1, int size = 4) {
    GifBytes g;
    g.header(size, size, kPalette);
    // With -1 the file carries no loop extension at all, which is a different file from one that
    // says 0, though both play forever.
    if (loop >= 0) g.loop(loop);
    for (size_t i = 0; i < delays.size(); ++i)
        g.gce(1, delays[i]).image(0, 0, size, size, fill(size_t(size) * size, uint8_t(i % 4)));
    g.trailer();
    return testing::openGif(g.b);
}

// Refresh durations in seconds. A delay of 10 centiseconds is six ticks of k60.
constexpr double k60 = 1.0 / 60, k120 = 1.0 / 120;

TEST(Player, LoopCountPlaysExactlyNTimesAndStopsOnTheLastFrame) {
    const struct {
        int loop;   // -1: no loop extension
        int plays;  // 0: forever
    } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 3}};
    // A play lasts 0.3 s, so three plays are over by 0.9 s, well inside the 10 s ticked below. An
    // endless one gets through 33 whole plays and enters frame 0 34 times, hence the looser floor
    // of 30.
    for (const auto& c : cases) {
        auto img = animation({10, 10, 10}, c.loop);
        ASSERT_NE(img, nullptr);
        Player p;
        p.setImage(img);
        int entriesToFirst = 1;  // the first play starts on frame 0
        size_t prev = p.currentFrameIndex();
        double stoppedAt = -1;
        for (int t = 1; t <= 60 * 10; ++t) {
            p.tick(k60, true);
            // Each frame lasts six ticks, so no tick can jump across frame 0 and leave an entry
            // uncounted.
            if (p.currentFrameIndex() != prev && p.currentFrameIndex() == 0) ++entriesToFirst;
            prev = p.currentFrameIndex();
            if (!p.isAnimating() && stoppedAt < 0) stoppedAt = t * k60;
        }
        if (c.plays == 0) {
            EXPECT_TRUE(p.isAnimating()) << c.loop;
            EXPECT_EQ(p.loopsRemaining(), -1);
            EXPECT_GE(entriesToFirst, 30) << c.loop;
        } else {
            EXPECT_FALSE(p.isAnimating()) << c.loop;
            // The last play ends resting on frame 2 and does not wrap, so entries to frame 0 equal
            // the plays.
            EXPECT_EQ(entriesToFirst, c.plays) << c.loop;
            EXPECT_EQ(p.loopsCompleted(), uint64_t(c.plays));
            EXPECT_EQ(p.loopsRemaining(), 0);
            EXPECT_EQ(p.currentFrameIndex(), 2u);
            EXPECT_NEAR(stoppedAt, 0.3 * c.plays, k60 + 1e-9) << c.loop;
            // Stopped means stopped: more time changes nothing.
            p.tick(100.0, true);
            EXPECT_EQ(p.currentFrameIndex(), 2u);
        }
    }
}

// Each frame change lands within one refresh after the frame's nominal start,
// and one whole play lasts its declared total.
TEST(Player, TimingFollowsDelaysAtDisplayRates) {
    const std::vector<int> delays{7, 3, 12, 5, 2, 40};
    double total = 0;
    std::vector<double> starts;
    // The start is pushed before the delay is added: 0, 0.07, 0.10, 0.22, 0.27, 0.29, with a total
    // of 0.69 s.
    for (int d : delays) starts.push_back(total), total += d / 100.0;
    for (double dt : {k60, k120}) {
        auto img = animation(delays, 0);
        Player p;
        p.setImage(img);
        size_t prev = 0;
        int ticks = 0;
        double loopEnd = -1;
        // The tick limit ends the loop for a player that never wraps; loopEnd then stays -1 and
        // the check against the total fails.
        while (loopEnd < 0 && ticks < 10000) {
            p.tick(dt, true);
            ++ticks;
            // Multiplied rather than summed, so the test's own clock gathers no rounding error;
            // the 1e-9 below allows for what a summed one may gather.
            double now = ticks * dt;
            if (p.currentFrameIndex() != prev) {
                size_t i = p.currentFrameIndex();
                if (i == 0) {
                    loopEnd = now;
                } else {
                    // Short frames may be passed within one refresh; what shows is never early.
                    EXPECT_GE(now + 1e-9, starts[i]) << "dt " << dt << " frame " << i;
                    // At 60 Hz frame 1 is due at 0.07 s: the fourth tick is at 0.067 s, too early,
                    // and the fifth at 0.083 s, inside the limit of 0.087 s.
                    EXPECT_LT(now, starts[i] + dt + 1e-9) << "dt " << dt << " frame " << i;
                }
                prev = i;
            }
        }
        EXPECT_EQ(p.loopsCompleted(), 1u);
        EXPECT_GE(loopEnd + 1e-9, total) << dt;
        EXPECT_LT(loopEnd, total + dt + 1e-9) << dt;
    }
}

TEST(Player, SameImageKeepsPositionOtherImageResets) {
    auto a = animation({10, 10, 10, 10}, 0);
    auto b = animation({10, 10}, 0);
    Player p;
    EXPECT_EQ(p.currentFrame(), nullptr);
    p.setImage(a);
    ASSERT_NE(p.currentFrame(), nullptr);
    EXPECT_EQ(p.currentFrame(), a->posterFrame());   // shown at once, nothing to wait for
    for (int i = 0; i < 14; ++i) p.tick(k60, true);  // 0.233 s: frame 2
    ASSERT_EQ(p.currentFrameIndex(), 2u);
    auto shown = p.currentFrame();

    // Frame 2 has already shown for 0.033 s. If setting the same image dropped that, the five
    // refreshes below would add up to 0.083 s of its 0.1 s and the index would stay at 2.
    p.setImage(a);
    EXPECT_EQ(p.currentFrameIndex(), 2u);
    EXPECT_EQ(p.currentFrame(), shown);
    p.tick(k60 * 5, true);  // the partial frame time survived too: 0.316 s is frame 3
    EXPECT_EQ(p.currentFrameIndex(), 3u);

    p.setImage(b);
    EXPECT_EQ(p.currentFrameIndex(), 0u);
    EXPECT_EQ(p.currentFrame(), b->posterFrame());
    EXPECT_EQ(p.loopsCompleted(), 0u);

    // Without an image there is no frame, not even a poster, and a tick must cope with that and
    // leave nothing cached.
    p.setImage(nullptr);
    EXPECT_EQ(p.currentFrame(), nullptr);
    EXPECT_FALSE(p.isAnimating());
    p.tick(k60, true);
    EXPECT_EQ(p.bytesCached(), 0u);
}

TEST(Player, HiddenTicksNeitherAdvanceNorDecode) {
    auto img = animation({10, 10, 10, 10, 10}, 0);
    const uint64_t afterCreate = img->framesDecoded();
    EXPECT_EQ(afterCreate, 1u);  // the poster only
    Player p;
    p.setImage(img);
    // Nearly 17 s of ticks, enough for over thirty plays had they counted.
    for (int i = 0; i < 1000; ++i) p.tick(k60, false);
    EXPECT_EQ(img->framesDecoded(), afterCreate);
    EXPECT_EQ(p.currentFrameIndex(), 0u);
    p.tick(k60, true);
    EXPECT_LE(img->framesDecoded(), afterCreate + 1);  // at most the look-ahead
}

TEST(Player, DecodesOnlyWhatShowsPlusLookAhead) {
    std::vector<int> delays(20, 10);
    auto img = animation(delays, 0);
    Player p;
    p.setImage(img);
    // Frames 0..current plus the look-ahead (the rest of the window), no further.
    const size_t lookAhead = CachePolicy{}.windowFrames - 1;
    for (int t = 0; t < 6 * 6; ++t) {  // 0.6 s: frame 6
        p.tick(k60, true);
        EXPECT_LE(img->framesDecoded(), p.currentFrameIndex() + 1 + lookAhead) << t;
    }
    // Small enough to keep everything: a second play decodes nothing new.
    for (int t = 0; t < 14 * 6 + 3; ++t) p.tick(k60, true);
    ASSERT_EQ(p.loopsCompleted(), 1u);
    const uint64_t afterOnePlay = img->framesDecoded();
    // The poster decoded on opening counts as frame 0, so a whole play costs 20 decodes, not 21.
    EXPECT_EQ(afterOnePlay, 20u);
    for (int t = 0; t < 20 * 6; ++t) p.tick(k60, true);
    EXPECT_EQ(img->framesDecoded(), afterOnePlay);
    EXPECT_EQ(p.cache()->mode(), CacheMode::All);
}

TEST(Player, CachePolicyBoundsMemoryAndNotThePicture) {
    // 20 frames of 10x10: 400 bytes each, 8000 for the whole animation.
    std::vector<int> delays(20, 10);
    auto img = animation(delays, 0, 10);
    ASSERT_EQ(img->animationBytes(), 8000u);
    Compositor reference(img);
    // A limit of 7999 is one byte short of the animation and rules out keeping it all. The 8000
    // window bytes would hold all 20 frames, so the frame count is what binds: five by default, or
    // three. Ten bytes hold no frame, yet the one on show must stay, hence 400.
    const struct {
        CachePolicy policy;
        CacheMode mode;
        size_t maxBytes;
    } cases[] = {
        {{}, CacheMode::All, 8000},
        {{.keepAllBytes = 7999, .windowBytes = 8000}, CacheMode::Window, 5 * 400},
        {{.keepAllBytes = 7999, .windowBytes = 8000, .windowFrames = 3}, CacheMode::Window, 3 * 400},
        {{.keepAllBytes = 10, .windowBytes = 10}, CacheMode::Single, 400},
    };
    for (const auto& c : cases) {
        Player p(c.policy);
        p.setImage(img);
        ASSERT_EQ(p.cache()->mode(), c.mode);
        size_t peak = 0;
        // Five seconds are two and a half plays, so the window also has to pass from frame 19 back
        // to frame 0.
        for (int t = 0; t < 60 * 5; ++t) {
            p.tick(k60, true);
            peak = std::max(peak, p.bytesCached());
            auto want = reference.frame(p.currentFrameIndex());
            ASSERT_EQ(std::memcmp(p.currentFrame()->data(), want->data(), want->byteSize()), 0) << t;
        }
        EXPECT_LE(peak, c.maxBytes) << int(c.mode);
        // Keeps the upper bound from passing merely because nothing was counted.
        EXPECT_GT(peak, 0u);
    }
}

TEST(Player, StepsOverFramesThatFailToDecode) {
    GifBytes g;
    g.header(2, 1, kPalette);
    g.gce(1, 10).image(0, 0, 2, 1, {0, 0});
    g.gce(1, 10).imageRaw(0, 0, 2, 1, 2, {0x3C, 0x00});  // corrupt LZW
    g.gce(1, 10).image(0, 0, 2, 1, {1, 1});
    g.trailer();
    auto img = testing::openGif(g.b);
    ASSERT_NE(img, nullptr);
    Player p;
    p.setImage(img);
    std::vector<size_t> seen;
    for (int t = 0; t < 60 * 2; ++t) {
        p.tick(k60, true);
        // Repeats are dropped, so the list holds changes of frame only: 0, 2, 0, 2 and so on.
        if (seen.empty() || seen.back() != p.currentFrameIndex()) seen.push_back(p.currentFrameIndex());
        ASSERT_NE(p.currentFrame(), nullptr);
    }
    for (size_t i : seen) EXPECT_NE(i, 1u);
    // Five entries need the player to get past the bad frame in more than one play.
    EXPECT_GE(seen.size(), 5u);
}

TEST(Player, LongStallsAreBounded) {
    auto forever = animation({10, 20, 30}, 0);
    Player p;
    p.setImage(forever);
    p.tick(1e12, true);  // also: no loop of 1e13 iterations
    EXPECT_TRUE(p.isAnimating());
    EXPECT_GT(p.loopsCompleted(), 1000000u);
    EXPECT_LT(p.currentFrameIndex(), 3u);

    auto thrice = animation({10, 20, 30}, 3);
    Player q;
    q.setImage(thrice);
    q.tick(0.75, true);  // one play, then frame 0 and into frame 1
    EXPECT_EQ(q.loopsCompleted(), 1u);
    EXPECT_EQ(q.currentFrameIndex(), 1u);
    // Far more time than the two plays left need: the count must stop at 3, not follow the elapsed
    // time.
    q.tick(1e6, true);
    EXPECT_FALSE(q.isAnimating());
    EXPECT_EQ(q.loopsCompleted(), 3u);
    EXPECT_EQ(q.currentFrameIndex(), 2u);

    // Nonsense refresh durations are ignored.
    Player r;
    r.setImage(forever);
    r.tick(-1, true);
    r.tick(std::numeric_limits<double>::quiet_NaN(), true);
    r.tick(std::numeric_limits<double>::infinity(), true);
    // Unlike the finite 1e12 above, an infinite duration does not count as time.
    EXPECT_EQ(r.currentFrameIndex(), 0u);
}

TEST(Player, SingleFrameImagesDoNotAnimate) {
    // No loop extension would mean playing forever, but one frame has nothing to change to.
    auto still = animation({10});
    Player p;
    p.setImage(still);
    EXPECT_FALSE(p.isAnimating());
    p.tick(5, true);
    EXPECT_EQ(p.currentFrame(), still->posterFrame());
    EXPECT_EQ(still->framesDecoded(), 1u);
}

}  // namespace
}  // namespace plat::gif

namespace plat::gif {
namespace {

// An unseen player lets its frames go; seen again, it shows the frame it stood on,
// playing or stopped.
TEST(Player, ReleasedFramesComeBackWhereItStood) {
    // Frame 2 shows from 0.2 to 0.3 s, so 0.25 s stands inside it, with room for the extra visible
    // tick below. A single play of 0.4 s is long over after 1 s and rests on frame 3.
    const struct {
        const char* what;
        int loop;
        double played;
        size_t at;
    } cases[] = {
        {"playing", 0, 0.25, 2},
        {"stopped on its last frame", 1, 1.0, 3},
    };
    for (const auto& c : cases) {
        auto img = animation({10, 10, 10, 10}, c.loop);
        ASSERT_NE(img, nullptr);
        Player p;
        p.setImage(img);
        for (double t = 0; t < c.played; t += k60) p.tick(k60, true);
        ASSERT_EQ(p.currentFrameIndex(), c.at) << c.what;
        p.releaseFrames();
        EXPECT_EQ(p.currentFrame(), img->posterFrame()) << c.what;
        EXPECT_LE(p.bytesCached(), img->frameBytes()) << c.what << ": the poster alone";
        p.tick(k60, false);  // still unseen: nothing comes back
        EXPECT_EQ(p.currentFrame(), img->posterFrame()) << c.what;
        p.tick(k60, true);
        ASSERT_NE(p.currentFrame(), nullptr);
        // Asks the frame itself: the player's index would read the same with the poster still
        // standing in.
        EXPECT_EQ(p.currentFrame()->index, c.at) << c.what;
        EXPECT_EQ(p.currentFrame()->pixel(0, 0), testing::argb(kPalette[c.at % 4])) << c.what;
    }
}

}  // namespace
}  // namespace plat::gif
