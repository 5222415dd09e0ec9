// Every icon's decoded pictures under one budget: stills and GIFs that do not fit
// do not load, one file is decoded once, players that share too little fall back
// to fewer frames without losing one, unseen views keep only their poster, and a
// memory warning shrinks every player at once.
#include <FLAnimatedImage/FLAnimatedImage.h>
#include <mvtest/TempDevice.h>
#include <plat/ImagePolicy.h>
#include <plat/animatedgif/Simulator.h>
#include <plat/foundation/Simulator.h>
#include <plat/gif/GifWriter.h>
#include <plat/render/Bitmap.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/ImageBudget.h>
#include <plat/ui/Render.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include <mvtest/GifBytes.h>

namespace {

using plat::ui::DisplayClock;
using plat::ui::imageBudget;

constexpr int kSide = 32;
constexpr size_t kCanvas = kSide * kSide * 4;

// `frames` opaque full frames, each a colour of its own (seeded by `tint`), 0.1 s each.
std::vector<uint8_t> gifBytes(int frames, int tint, int side = kSide) {
    std::vector<plat::gif::RGBAFrame> list;
    for (int i = 0; i < frames; ++i) {
        plat::gif::RGBAFrame f;
        f.width = f.height = side;
        f.delayCentiseconds = 10;
        for (int p = 0; p < side * side; ++p)
            f.rgba.insert(f.rgba.end(), {uint8_t(i * 20), uint8_t(tint * 30), uint8_t(p % side), 255});
        list.push_back(std::move(f));
    }
    return plat::gif::encodeGif(list).value();
}

std::vector<uint8_t> pngBytes(int w, int h) {
    auto path = std::filesystem::temp_directory_path() / ("mv-budget-" + std::to_string(getpid()) + ".png");
    plat::render::Bitmap::fromPixels(w, h, std::vector<uint32_t>(size_t(w) * h, 0xFF336699u))->savePNG(path);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

// The budget at `capacity` for one test, given back unbounded after it.
struct Budgeted : ::testing::Test {
    void* pool = nullptr;
    objc::strong<UIWindow> window;
    void SetUp() override {
        pool = objc_autoreleasePoolPush();
        DisplayClock::main().setRefreshRate(60);
        window = objc::make<UIWindow>();
    }
    void TearDown() override {
        window = nullptr;
        objc_autoreleasePoolPop(pool);
        imageBudget().setCapacity(plat::MemoryBudget::kUnbounded);
    }
    // Draws every view as the display pass would, and notes what each shows.
    static void draw(const std::vector<FLAnimatedImageViewRef>& views) {
        for (auto& v : views) (void)plat::ui::drawnContents(v->layer());
    }
};

TEST_F(Budgeted, FilesPastWhatTheBudgetGivesOneImageDoNotLoad) {
    TempDevice dev;
    imageBudget().setCapacity(64 * kCanvas);  // one image: at most 32 canvases of 32x32
    const size_t before = imageBudget().used();
    const struct {
        const char* what;
        std::string path;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"a GIF whose canvas fits", "/var/mobile/small.gif", gifBytes(3, 1), true},
        {"a GIF whose canvas is past half the budget", "/var/mobile/wide.gif", gifBytes(2, 1, 6 * kSide), false},
        {"a PNG that fits", "/var/mobile/small.png", pngBytes(kSide, kSide), true},
        {"a PNG past half the budget", "/var/mobile/wide.png", pngBytes(6 * kSide, 6 * kSide), false},
    };
    for (const auto& c : cases) {
        dev.writeBytes(c.path, c.bytes);
        const bool gif = c.path.ends_with(".gif");
        bool loaded =
            gif ? bool(FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str(c.path))))
                : bool(UIImage::imageWithContentsOfFile(ns::str(c.path)));
        EXPECT_EQ(loaded, c.loads) << c.what;
    }
    EXPECT_EQ(imageBudget().used(), before) << "every charge goes with its image";

    // Once the budget is spent, a file that fits alone is refused as well.
    std::vector<UIImageRef> held;
    for (int i = 0; i < 64; ++i) {
        const std::string path = "/var/mobile/s" + std::to_string(i) + ".png";
        dev.writeBytes(path, pngBytes(kSide, kSide));
        if (auto image = UIImage::imageWithContentsOfFile(ns::str(path))) held.push_back(image);
    }
    EXPECT_EQ(held.size(), 64u);
    dev.writeBytes("/var/mobile/one-more.png", pngBytes(kSide, kSide));
    EXPECT_EQ(UIImage::imageWithContentsOfFile(ns::str("/var/mobile/one-more.png")), nullptr);
    held.pop_back();
    EXPECT_NE(UIImage::imageWithContentsOfFile(ns::str("/var/mobile/one-more.png")), nullptr);
}

// What memory refuses is told: to an observer each time, with what the file would
// take, and in the platform log once per file, with why.
TEST_F(Budgeted, RefusalsAreToldWithTheirReasonOncePerFile) {
    TempDevice dev;
    imageBudget().setCapacity(64 * kCanvas);
    std::vector<plat::ui::ImageLoad> told;
    plat::ui::setImageLoadObserver([&](const plat::ui::ImageLoad& load) { told.push_back(load); });
    // A GIF whose header declares 5000x5000 over a frame of 32x32.
    auto declared = gifBytes(1, 1);
    declared[6] = declared[8] = 5000 & 255;
    declared[7] = declared[9] = 5000 >> 8;
    // Spends all but a few canvases of the budget, so that a file that fits alone does not.
    dev.writeBytes("/var/mobile/filler-a.png", pngBytes(kSide, 31 * kSide));
    dev.writeBytes("/var/mobile/filler-b.png", pngBytes(kSide, 31 * kSide + 1));
    std::vector<UIImageRef> fillers = {UIImage::imageWithContentsOfFile(ns::str("/var/mobile/filler-a.png")),
                                       UIImage::imageWithContentsOfFile(ns::str("/var/mobile/filler-b.png"))};
    ASSERT_TRUE(fillers[0] && fillers[1]);
    using Reason = plat::BudgetRefusal::Reason;
    const struct {
        const char* what;
        std::string path;
        std::vector<uint8_t> bytes;
        Reason reason;
        size_t needs;
        const char* says;
    } cases[] = {
        {"a GIF past one image", "/var/mobile/told-wide.gif", gifBytes(2, 1, 6 * kSide), Reason::OneImage,
         36 * kCanvas + gifBytes(2, 1, 6 * kSide).size(), "the image budget gives one image"},
        {"a PNG past one image", "/var/mobile/told-wide.png", pngBytes(6 * kSide, 6 * kSide), Reason::OneImage,
         36 * kCanvas, "192x192: it would take 0.1 MB, over the 0.1 MB the image budget gives one image"},
        {"a PNG past what is left", "/var/mobile/left.png", pngBytes(2 * kSide, 2 * kSide), Reason::NoRoom, 4 * kCanvas,
         "and the image budget has 0.0 MB left"},
        {"a GIF past what is left", "/var/mobile/left.gif", gifBytes(2, 1, 2 * kSide), Reason::NoRoom,
         4 * kCanvas + gifBytes(2, 1, 2 * kSide).size(), "and the image budget has"},
        {"a GIF declaring a canvas past the decoder's", "/var/mobile/declared.gif", declared, Reason::Header,
         size_t(5000) * 5000 * 4, "its header declares 5000x5000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dev.writeBytes(c.path, c.bytes);
        const size_t logged = plat::foundation::loggedLines().size();
        for (int attempt = 0; attempt < 2; ++attempt) {
            told.clear();
            const bool loaded =
                c.path.ends_with(".gif")
                    ? bool(FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str(c.path))))
                    : bool(UIImage::imageWithContentsOfFile(ns::str(c.path)));
            EXPECT_FALSE(loaded);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(told[0].path, c.path);
            EXPECT_FALSE(told[0].loaded);
            ASSERT_TRUE(told[0].refusal);
            EXPECT_EQ(told[0].refusal->reason, c.reason);
            EXPECT_EQ(told[0].bytes, c.needs);
        }
        const auto lines = plat::foundation::loggedLines();
        ASSERT_EQ(lines.size(), logged + 1) << "said once for the file";
        EXPECT_NE(lines.back().find(c.path + " not loaded: "), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.says), std::string::npos) << lines.back();
    }
    // A file that loads is told with what it took.
    told.clear();
    fillers.clear();
    dev.writeBytes("/var/mobile/fits.gif", gifBytes(3, 2));
    auto fits =
        FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str("/var/mobile/fits.gif")));
    ASSERT_TRUE(fits);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].loaded);
    EXPECT_EQ(told[0].bytes, kCanvas + gifBytes(3, 2).size()) << "its poster and its copy of the file";
    plat::ui::setImageLoadObserver(nullptr);
}

TEST_F(Budgeted, OneFileIsDecodedOnceWhileItIsTheSameFile) {
    TempDevice dev;
    dev.writeBytes("/var/mobile/a.png", pngBytes(kSide, kSide));
    dev.writeBytes("/var/mobile/a.gif", gifBytes(4, 2));
    const size_t before = imageBudget().used();

    auto s1 = UIImage::imageWithContentsOfFile(ns::str("/var/mobile/a.png"));
    auto s2 = UIImage::imageWithContentsOfFile(ns::str("/var/mobile/a.png"));
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(plat::ui::bitmapOf(s1.get()), plat::ui::bitmapOf(s2.get()));
    auto g1 = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str("/var/mobile/a.gif")));
    auto g2 = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str("/var/mobile/a.gif")));
    ASSERT_TRUE(g1 && g2);
    EXPECT_EQ(plat::animatedgif::coreImageOf(g1), plat::animatedgif::coreImageOf(g2));
    EXPECT_EQ(imageBudget().used() - before, 2 * kCanvas + gifBytes(4, 2).size())
        << "one still, one poster and the image's copy of its file";

    // A file put in its place (a new file, as every writer makes) is read afresh.
    dev.remove("/var/mobile/a.gif");
    dev.writeBytes("/var/mobile/a.gif", gifBytes(4, 3));
    auto g3 = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithContentsOfFile(ns::str("/var/mobile/a.gif")));
    ASSERT_TRUE(g3);
    EXPECT_NE(plat::animatedgif::coreImageOf(g3), plat::animatedgif::coreImageOf(g1));
    // Bytes that are not the file's (data made elsewhere) never pass for it.
    auto bytes = NSData::dataWithContentsOfFile(ns::str("/var/mobile/a.gif"));
    auto g4 = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(bytes->vec()));
    EXPECT_NE(plat::animatedgif::coreImageOf(g4), plat::animatedgif::coreImageOf(g3));
}

// Views each playing its own 12-frame GIF, drawn at every refresh; the index each
// shows, refresh by refresh.
std::vector<std::vector<unsigned long>> play(UIWindow* window, int views, int refreshes) {
    std::vector<FLAnimatedImageViewRef> list;
    for (int i = 0; i < views; ++i) {
        auto v = objc::make<FLAnimatedImageView>();
        window->addSubview(v);
        v->setAnimatedImage(FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(gifBytes(12, i))));
        list.push_back(v);
    }
    std::vector<std::vector<unsigned long>> shown{size_t(views)};
    for (int r = 0; r < refreshes; ++r) {
        DisplayClock::main().tick();
        for (auto& v : list) (void)plat::ui::drawnContents(v->layer());
        for (size_t i = 0; i < list.size(); ++i) shown[i].push_back(list[i]->currentFrameIndex());
    }
    for (auto& v : list) v->removeFromSuperview();
    return shown;
}

TEST_F(Budgeted, PlayersOverTheBudgetKeepEveryFrameAndItsTime) {
    const int views = 8, refreshes = 60 * 3;
    const size_t before = imageBudget().used();
    const auto unbounded = play(window, views, refreshes);
    ASSERT_EQ(imageBudget().used(), before);

    // Canvases per view: its poster, the frame shown and the next are the least
    // playback needs; more leaves some room for a cache.
    size_t files = 0;  // each image's copy of its file is charged as well
    for (int i = 0; i < views; ++i) files += gifBytes(12, i).size();
    for (size_t perView : {3, 4, 8}) {
        SCOPED_TRACE(perView);
        const size_t capacity = files + views * perView * kCanvas;
        imageBudget().setCapacity(capacity);
        imageBudget().resetPeak();
        auto bounded = play(window, views, refreshes);
        EXPECT_LE(imageBudget().peak(), capacity);
        // Frames appear as often and as long as they would with memory to spare.
        EXPECT_EQ(bounded, unbounded);
    }
    for (auto& seq : unbounded)
        for (size_t r = 1; r < seq.size(); ++r) EXPECT_TRUE(seq[r] == seq[r - 1] || seq[r] == (seq[r - 1] + 1) % 12);
}

TEST_F(Budgeted, AMemoryWarningShrinksEveryPlayerAtOnce) {
    std::vector<FLAnimatedImageViewRef> views;
    for (int i = 0; i < 4; ++i) {
        auto v = objc::make<FLAnimatedImageView>();
        window->addSubview(v);
        v->setAnimatedImage(FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(gifBytes(12, i))));
        views.push_back(v);
    }
    for (int r = 0; r < 60 * 2; ++r) {  // one whole loop and more: small animations keep every frame
        DisplayClock::main().tick();
        draw(views);
    }
    for (auto& v : views) EXPECT_GT(plat::animatedgif::bytesCachedBy(v), 4 * kCanvas);
    const unsigned long at = views[0]->currentFrameIndex();

    plat::ui::postMemoryWarning();
    for (auto& v : views) EXPECT_LE(plat::animatedgif::bytesCachedBy(v), kCanvas);
    EXPECT_EQ(views[0]->currentFrameIndex(), at) << "what shows stays";
    // And playback goes on, on what the current frame needs alone.
    for (int r = 0; r < 60 * 2; ++r) {
        DisplayClock::main().tick();
        draw(views);
        for (auto& v : views) ASSERT_LE(plat::animatedgif::bytesCachedBy(v), 2 * kCanvas);
    }
    EXPECT_NE(views[0]->currentFrameIndex(), at);
}

TEST_F(Budgeted, IconsOutOfTheWindowHoldOnlyTheirPoster) {
    auto v = objc::make<FLAnimatedImageView>();
    window->addSubview(v);
    auto image = FLAnimatedImage::animatedImageWithGIFData(NSData::dataWithVector(gifBytes(12, 5)));
    const size_t posterOnly = imageBudget().used();
    v->setAnimatedImage(image);
    for (int r = 0; r < 40; ++r) {
        DisplayClock::main().tick();
        draw({v});
    }
    const unsigned long at = v->currentFrameIndex();
    ASSERT_GT(at, 0u);
    ASSERT_GT(imageBudget().used(), posterOnly);

    const struct {
        const char* what;
        std::function<void()> leave, enter;
    } cases[] = {
        {"out of the window", [&] { v->removeFromSuperview(); }, [&] { window->addSubview(v); }},
        {"hidden", [&] { v->setHidden(true); }, [&] { v->setHidden(false); }},
    };
    for (const auto& c : cases) {
        const unsigned long before = v->currentFrameIndex();
        c.leave();
        DisplayClock::main().advance(1.0);
        EXPECT_EQ(imageBudget().used(), posterOnly) << c.what;
        c.enter();
        // It goes on where it stood, its frame composed again.
        EXPECT_EQ(v->currentFrameIndex(), before) << c.what;
        DisplayClock::main().tick();
        auto drawn = plat::ui::bitmapOf(plat::ui::drawnContents(v->layer()));
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->pixel(0, 0).r, v->currentFrameIndex() * 20) << c.what;
        EXPECT_GT(imageBudget().used(), posterOnly) << c.what;
        DisplayClock::main().advance(0.1);
        EXPECT_NE(v->currentFrameIndex(), before) << c.what;
    }
}

// What common encoders make of a 180 px icon of 60 frames, dithered: every pixel
// of every frame a colour of its own choosing, so the LZW data hardly shrinks
// (about 1.7 MB). A full first frame, then the 144 px middle that changes.
std::vector<uint8_t> ditheredIcon(uint32_t seed) {
    using plat::gif::testing::GifBytes;
    std::mt19937 rng(seed);
    std::vector<plat::gif::testing::Rgb> table;
    for (int i = 0; i < 256; ++i) table.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    GifBytes g;
    g.header(180, 180, table).loop(0);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> px(n);
        for (auto& p : px) p = uint8_t(rng());
        return px;
    };
    for (int f = 0; f < 60; ++f) {
        g.gce(1, 5);
        if (f == 0) g.image(0, 0, 180, 180, noise(180 * 180), {}, false, 8);
        else g.image(18, 18, 144, 144, noise(144 * 144), {}, false, 8);
    }
    return g.trailer().b;
}

// 24 such icons are more file than the home screen's whole budget; read as the
// engine reads them (mapped), every one plays, each frame in its turn, while the
// decoded frames stay within the budget and the files are charged nowhere.
TEST_F(Budgeted, ATheme24LargeDitheredIconsAllPlays) {
    TempDevice dev;
    const size_t capacity = plat::image_policy::kHomeScreenBudgetBytes;
    imageBudget().setCapacity(capacity);
    const size_t before = imageBudget().used();
    size_t fileBytes = 0;
    std::vector<FLAnimatedImageViewRef> views;
    for (int i = 0; i < 24; ++i) {
        const std::string path = "/var/mobile/Library/Morvane/Large.theme/Icons/app" + std::to_string(i) + ".gif";
        const auto bytes = ditheredIcon(uint32_t(i) + 1);
        fileBytes += bytes.size();
        dev.writeBytes(path, bytes);
        auto image = FLAnimatedImage::animatedImageWithGIFData(
            NSData::dataWithContentsOfFile(ns::str(path), NSDataReadingMappedIfSafe));
        ASSERT_NE(image, nullptr) << path;
        auto v = objc::make<FLAnimatedImageView>();
        window->addSubview(v);
        v->setAnimatedImage(image);
        views.push_back(v);
    }
    ASSERT_GT(fileBytes, capacity) << "the files alone are past the budget";
    EXPECT_LE(imageBudget().used() - before, 24 * size_t(180 * 180 * 4)) << "posters, and no file bytes";

    imageBudget().resetPeak();
    std::vector<std::set<unsigned long>> shown(views.size());
    for (int r = 0; r < 60 * 4; ++r) {  // 4 s at 60 Hz: more than one loop of 3 s
        DisplayClock::main().tick();
        draw(views);
        for (size_t i = 0; i < views.size(); ++i) shown[i].insert(views[i]->currentFrameIndex());
    }
    for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(shown[i].size(), 60u) << "icon " << i;
    EXPECT_LE(imageBudget().peak(), capacity);
}

}  // namespace
