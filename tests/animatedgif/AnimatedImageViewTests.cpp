// The animated image view as a view: what it shows, when time passes for it, and
// what it costs while nobody looks. The GIF core's own rules have their own suite.
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <mvtest/CheckedFunctionName.h>
#include <mvtest/TempDevice.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/gif/GifWriter.h>
#include <plat/render/Bitmap.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/Render.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using plat::ui::DisplayClock;

// gifBytes wraps around this table, so a fifth frame would look like the first; the tests keep to
// four frames or fewer, and a colour therefore names one frame.
const uint8_t kColours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};

// `frames` opaque 4x4 frames of distinct colours, `delayCs` each; loop -1 writes no loop block.
std::vector<uint8_t> gifBytes(int frames, int delayCs = 10, int loop = 0) {
    std::vector<plat::gif::RGBAFrame> list;
    for (int i = 0; i < frames; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = 4;
        f.delayCentiseconds = delayCs;
        // Sixteen pixels of four bytes fill the 4x4 canvas with one flat colour, so reading a
        // single pixel is enough to tell which frame is drawn.
        for (int p = 0; p < 16; ++p)
            f.rgba.insert(f.rgba.end(), {kColours[i % 4][0], kColours[i % 4][1], kColours[i % 4][2], 255});
        list.push_back(std::move(f));
    }
    return plat::gif::encodeGif(list, {.loopCount = loop}).value();
}

// Each call makes an image object of its own from bytes in memory, so two calls with equal
// arguments give equal pictures but different images.
FLAnimatedImageRef animation(int frames, int delayCs = 10, int loop = 0) {
    auto bytes = gifBytes(frames, delayCs, loop);
    return FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(bytes));
}

// Opaque mid-grey, which is none of the frame colours.
UIImageRef still() {
    return UIImage::imageWithCGImage(
        plat::ui::imageWithBitmap(plat::render::Bitmap::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF808080u))), 1);
}

// The colour the view's layer would draw now.
plat::render::RGBA8 drawnColour(FLAnimatedImageView* v) {
    // A layer without a provider gives a default pixel instead of being asked for contents. Past
    // this check, asking for the contents is what makes the view decode a frame it does not hold,
    // so tests that count decodes read their counter before calling this.
    if (!plat::ui::hasContentsProvider(v->layer())) return {};
    auto bitmap = plat::ui::bitmapOf(plat::ui::drawnContents(v->layer()));
    return bitmap ? bitmap->pixel(0, 0) : plat::render::RGBA8{};
}

// A running total for the image, meaningful only as a difference from a reading taken earlier.
uint64_t framesDecoded(const FLAnimatedImage* image) { return plat::animatedgif::coreImageOf(image)->framesDecoded(); }

// Unlike gifBytes this does not wrap: `i` must be 0 to 3.
plat::render::RGBA8 colour(int i) { return {kColours[i][0], kColours[i][1], kColours[i][2], 255}; }

// A window with a container, and a fresh animated image view inside it.
struct OnScreen : ::testing::Test {
    void* pool = nullptr;
    objc::strong<UIWindow> window;
    UIViewRef container;
    FLAnimatedImageViewRef view;

    void SetUp() override {
        pool = objc_autoreleasePoolPush();
        // The clock is shared by the whole process, so the rate is set again for each test. At 60
        // Hz a frame of 0.1 s lasts six refreshes.
        DisplayClock::main().setRefreshRate(60);
        window = objc::make<UIWindow>();
        container = objc::make<UIView>();
        view = objc::make<FLAnimatedImageView>();
        window->addSubview(container);
        container->addSubview(view);
    }
    void TearDown() override {
        // Dropped by hand, innermost first, because the fixture's members would otherwise live
        // until its destructor, after the pool is popped.
        view = nullptr;
        container = nullptr;
        window = nullptr;
        objc_autoreleasePoolPop(pool);
    }
};

TEST(FLAnimatedImage, RefusesWhatIsNotAPlayableGif) {
    void* pool = objc_autoreleasePoolPush();
    // At four bytes a pixel this canvas alone would take about 17 GB, from a file of a few dozen
    // bytes.
    std::vector<uint8_t> bomb = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};  // 65535 x 65535
    bomb.insert(bomb.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B});
    const struct {
        const char* what;
        NSDataRef data;
    } cases[] = {
        {"nothing", nullptr},
        {"empty", NSData::dataWithBytes(nullptr, 0)},
        {"a PNG", NSData::dataWithBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"a header alone", NSData::dataWithBytes("GIF89a\4\0\4\0\0\0\0", 13)},
        {"a logical screen past the limits", NSData::dataWithVector(bomb)},
    };
    for (const auto& c : cases) EXPECT_EQ(FLAnimatedImage::animatedImageWithGIFData(c.data), nullptr) << c.what;

    auto image = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(gifBytes(3, 10, 2)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->frameCount(), 3u);
    EXPECT_EQ(image->loopCount(), 2u);
    EXPECT_EQ(image->size().width, 4);
    EXPECT_EQ(plat::animatedgif::sourcePathOf(image), nullptr);  // the bytes came from no file
    // The same answers by selector, the way a caller without the C++ type reaches them. The return
    // type given to send has to match the method's own.
    EXPECT_EQ(objc::send<unsigned long>(image.get(), "frameCount"_sel), 3u);
    EXPECT_EQ(objc::send<id>(FLAnimatedImage::class_(), "animatedImageWithGIFData:"_sel, static_cast<id>(nullptr)),
              nullptr);
    objc_autoreleasePoolPop(pool);
}

TEST(FLAnimatedImage, KnowsTheFileItsDataCameFrom) {
    TempDevice dev;
    dev.writeBytes("/var/mobile/a.gif", gifBytes(2));
    auto data = NSData::dataWithContentsOfFile(ns::str("/var/mobile/a.gif"));
    auto image = FLAnimatedImage::animatedImageWithGIFData(data);
    ASSERT_NE(image, nullptr);
    // The path comes back as the device names it, not as the place in the temporary folder where
    // the bytes really lie.
    NSString* path = plat::animatedgif::sourcePathOf(image);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->str(), "/var/mobile/a.gif");
}

TEST_F(OnScreen, TimePassesOnlyWhileTheViewIsVisible) {
    // Each row changes one condition of a view that is otherwise in a window.
    const struct {
        const char* what;
        bool inWindow, hasSuperview, hidden;
        double alpha;
        bool advances;
    } cases[] = {
        {"visible", true, true, false, 1, true},
        {"faint but visible", true, true, false, 0.01, true},
        {"in a superview outside any window", false, true, false, 1, false},
        {"without a superview", false, false, false, 1, false},
        {"hidden", true, true, true, 1, false},
        {"alpha 0", true, true, false, 0, false},
    };
    for (const auto& c : cases) {
        auto v = objc::make<FLAnimatedImageView>();
        // `inWindow` is read only when there is a superview; the row without one leaves the view
        // on its own.
        if (c.hasSuperview) (c.inWindow ? container : objc::make<UIView>())->addSubview(v);
        v->setHidden(c.hidden);
        v->setAlpha(c.alpha);
        auto image = animation(3);
        v->setAnimatedImage(image);
        // Read after the image is set, so that whatever creating and attaching it decoded is not
        // held against the view.
        uint64_t decodedBefore = framesDecoded(image);
        // With frames of 0.1 s, 0.15 s ends in the middle of the second one, 0.05 s from either
        // edge, so rounding of refresh times cannot change the index.
        DisplayClock::main().advance(0.15);
        EXPECT_EQ(v->currentFrameIndex(), c.advances ? 1u : 0u) << c.what;
        // This draws before the decode count is compared, so for an unseen view even showing its
        // first frame must cost no new decode.
        EXPECT_EQ(drawnColour(v), colour(c.advances ? 1 : 0)) << c.what;
        if (!c.advances) {
            EXPECT_EQ(framesDecoded(image), decodedBefore) << c.what << ": decoded while unseen";
        }
        v->removeFromSuperview();
    }
}

TEST_F(OnScreen, HiddenTimeIsNotMadeUpLater) {
    view->setAnimatedImage(animation(4));
    DisplayClock::main().advance(0.15);
    EXPECT_EQ(view->currentFrameIndex(), 1u);
    view->setHidden(true);
    DisplayClock::main().advance(1.0);
    view->setHidden(false);
    EXPECT_EQ(view->currentFrameIndex(), 1u);
    // Visible time is now 0.15 + 0.1 = 0.25 s, inside the third frame. Had the hidden second
    // counted, 1.25 s into a loop of 0.4 s would be 0.05 s, the first frame.
    DisplayClock::main().advance(0.1);
    EXPECT_EQ(view->currentFrameIndex(), 2u);
}

TEST_F(OnScreen, NothingIsDecodedUntilTheViewIsDrawn) {
    auto image = animation(4);
    view->setAnimatedImage(image);
    uint64_t decoded = framesDecoded(image);
    DisplayClock::main().advance(2.15);  // twenty-one frame changes
    // Checked before drawnColour, whose call decodes. The frame index follows the clock alone: 21
    // changes over four frames leave it at 1.
    EXPECT_EQ(framesDecoded(image), decoded);
    EXPECT_EQ(drawnColour(view), colour(1));  // five plays of four frames, then into the second
    // The frame drawn and the player's one-frame look-ahead, not the twenty passed over.
    EXPECT_LE(framesDecoded(image), decoded + 2);
}

TEST_F(OnScreen, TheSameImageChangesNothingAndAnotherStartsAtItsFirstFrame) {
    auto image = animation(3);
    view->setAnimatedImage(image);
    EXPECT_EQ(drawnColour(view), colour(0));  // at once, before any refresh
    DisplayClock::main().advance(0.15);
    // A theme may set the same image repeatedly; a restart here would put the index back to 0.
    view->setAnimatedImage(image);
    EXPECT_EQ(view->currentFrameIndex(), 1u);
    EXPECT_EQ(view->animatedImage(), image.get());

    auto other = animation(3);
    view->setAnimatedImage(other);
    EXPECT_EQ(view->currentFrameIndex(), 0u);
    EXPECT_EQ(drawnColour(view), colour(0));
    // Time counts from the swap. If the 0.05 s already spent in the old image's frame carried
    // over, this would reach 0.2 s, the edge of the third frame.
    DisplayClock::main().advance(0.15);
    EXPECT_EQ(drawnColour(view), colour(1));
}

TEST_F(OnScreen, AStillImageAndAnAnimatedImageReplaceEachOther) {
    // Compared as a difference, since other users of the shared clock may be scheduled too.
    size_t linksBefore = DisplayClock::main().scheduledCount();
    auto picture = still();
    view->setAnimatedImage(animation(3));
    EXPECT_EQ(DisplayClock::main().scheduledCount(), linksBefore + 1);

    objc::send<void>(view.get(), "setImage:"_sel, static_cast<id>(picture.get()));
    EXPECT_EQ(view->animatedImage(), nullptr);
    EXPECT_EQ(view->image(), picture.get());
    // A still image sits in the layer's plain contents while an animation is drawn through a
    // provider, so each switch has to clear the other's route or the layer would have two sources.
    EXPECT_FALSE(plat::ui::hasContentsProvider(view->layer()));
    EXPECT_EQ(view->layer()->contents(), picture->CGImage());
    EXPECT_EQ(DisplayClock::main().scheduledCount(), linksBefore);  // no refreshes for a still image

    auto image = animation(2);
    objc::send<void>(view.get(), "setAnimatedImage:"_sel, static_cast<id>(image.get()));
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_EQ(view->layer()->contents(), nullptr);
    EXPECT_EQ(objc::send<id>(view.get(), "animatedImage"_sel), image.get());
    EXPECT_EQ(drawnColour(view), colour(0));
}

TEST_F(OnScreen, GivingNothingClearsOnlyThatKind) {
    auto picture = still();
    view->setImage(picture);
    // Null removes only an image of the setter's own kind, whereas a real image replaces either
    // kind.
    view->setAnimatedImage(nullptr);  // a GIF that did not load
    EXPECT_EQ(view->image(), picture.get());
    EXPECT_EQ(view->layer()->contents(), picture->CGImage());

    view->setAnimatedImage(animation(2));
    view->setImage(nullptr);  // a PNG that did not load
    EXPECT_NE(view->animatedImage(), nullptr);
    view->setAnimatedImage(nullptr);
    EXPECT_EQ(view->animatedImage(), nullptr);
    EXPECT_FALSE(plat::ui::hasContentsProvider(view->layer()));
}

TEST_F(OnScreen, LoopCountPlaysThatManyTimesThenStopsOnTheLastFrame) {
    const struct {
        int loop;  // -1: the GIF has no loop block
        bool stops;
    } cases[] = {{1, true}, {2, true}, {0, false}, {-1, false}};
    for (const auto& c : cases) {
        auto v = objc::make<FLAnimatedImageView>();
        container->addSubview(v);
        v->setAnimatedImage(animation(3, 10, c.loop));
        // Three frames of 0.1 s: one play takes 0.3 s.
        DisplayClock::main().advance(0.3 * (c.loop > 0 ? c.loop : 1) - 0.05);
        // For a loop count of 2 the clock stands at 0.6 - 0.05 = 0.55 s, in the last frame of the
        // second play.
        EXPECT_TRUE(v->isAnimating()) << c.loop;
        EXPECT_EQ(v->currentFrameIndex(), 2u) << c.loop;
        // Now 0.05 s past the end of the play: a finished view keeps index 2, an endless one has
        // wrapped to 0. A count of 0 and a missing loop block both play without end.
        DisplayClock::main().advance(0.1);
        EXPECT_EQ(v->isAnimating(), !c.stops) << c.loop;
        EXPECT_EQ(v->currentFrameIndex(), c.stops ? 2u : 0u) << c.loop;
        DisplayClock::main().advance(5);
        EXPECT_EQ(v->isAnimating(), !c.stops) << c.loop;
        // A player that has stopped must still be able to supply its last frame when the layer is
        // drawn.
        if (c.stops) {
            EXPECT_EQ(drawnColour(v), colour(2)) << c.loop;
        }
        v->removeFromSuperview();
    }
}

TEST_F(OnScreen, AReleasedViewLeavesTheDisplayClock) {
    size_t before = DisplayClock::main().scheduledCount();
    {
        auto v = objc::make<FLAnimatedImageView>();
        container->addSubview(v);
        v->setAnimatedImage(animation(3));
        EXPECT_EQ(DisplayClock::main().scheduledCount(), before + 1);
        // The container holds the view as well; without this it would outlive the block and the
        // count below would not fall.
        v->removeFromSuperview();
    }
    EXPECT_EQ(DisplayClock::main().scheduledCount(), before);
    DisplayClock::main().advance(0.5);  // and no refresh reaches it
}

}  // namespace

namespace {

TEST(FLAnimatedImageViewDeathTest, PlaybackRefusesOtherThreads) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#endif
    // This style runs the test binary afresh for each death statement instead of only forking,
    // which suits statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* pool = objc_autoreleasePoolPush();
    auto view = objc::make<FLAnimatedImageView>();
    auto image = animation(2);
    // The death happens in a child process, so this process's view stays as it was. Joining
    // matters: destroying a joinable thread would end the child by itself, without the expected
    // message.
    EXPECT_DEATH(
        std::thread([&] { view->setAnimatedImage(image); }).join(),
        mvtest::checkedFunctionName("FLAnimatedImageView::setAnimatedImage") + ".* must run on the main thread");
    EXPECT_DEATH(std::thread([&] { view->setImage(still()); }).join(),
                 mvtest::checkedFunctionName("FLAnimatedImageView::setImage") + ".* must run on the main thread");
    // The same call on the main thread goes through, which shows that the thread was the reason
    // for the refusal.
    view->setAnimatedImage(image);
    EXPECT_EQ(view->animatedImage(), image.get());
    objc_autoreleasePoolPop(pool);
}

}  // namespace
