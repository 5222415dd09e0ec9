/*
 * Checks view and layer trees, the passing on of appearance changes, layer masks, display link
 * timing, the main thread rule and label alignment. A test builds a small tree, changes it, and
 * then reads the state back or renders it at scale 1 and inspects pixels. Messages are observed
 * through classes registered at run time, whose methods write to a static of the test because a
 * plain function pointer can't capture. The main display clock is shared by the whole process, so
 * tests that use it put its rate back or invalidate their links.
 */
#include <UIKit/UIKit.h>
#include <mvtest/CheckedFunctionName.h>
#include <plat/render/Bitmap.h>
#include <plat/render/Node.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/Render.h>

#include <gtest/gtest.h>
#include <mvtest/TempDevice.h>

#include <functional>
#include <thread>

namespace {

struct Pool {
    void* p = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(p); }
};

// An image of one colour, with alpha in the top byte of argb. Widening w first makes the product a
// size_t rather than an int.
objc::strong<CGImage> solid(int w, int h, uint32_t argb) {
    return plat::ui::imageWithBitmap(
        plat::render::Bitmap::fromPixels(w, h, std::vector<uint32_t>(size_t(w) * h, argb)));
}

}  // namespace

TEST(Views, SubviewOrderFollowsTheLayers) {
    Pool pool;
    auto parent = objc::make<UIView>();
    auto a = objc::make<UIView>(), b = objc::make<UIView>(), c = objc::make<UIView>();
    parent->addSubview(a);
    parent->addSubview(b);
    parent->addSubview(c);
    // Index 0 is the back: a, b, c becomes c, a, b, and the layer list has to show the same order.
    parent->sendSubviewToBack(c);
    ASSERT_EQ(parent->subviews().size(), 3u);
    EXPECT_EQ(parent->subviews()[0].get(), c.get());
    EXPECT_EQ(parent->layer()->sublayerList()[0].get(), c->layer());
    EXPECT_EQ(c->superview(), parent.get());
    b->removeFromSuperview();
    EXPECT_EQ(parent->subviews().size(), 2u);
    EXPECT_EQ(b->superview(), nullptr);
    EXPECT_EQ(b->layer()->superlayer(), nullptr);
}

TEST(Views, WindowAndTraitsReachEveryView) {
    Pool pool;
    static int changes = 0;
    // The runtime returns Nil for a name already registered, so each class made this way needs a
    // name of its own in the process.
    Class counting = objc_allocateClassPair(UIView::class_(), "TraitCountingView", 0);
    objc_registerClassPair(counting);
    // The unary plus turns the lambda into a function pointer that can be cast to IMP. "v@:@"
    // stands for a void return, self, the selector and one object argument.
    class_addMethod(counting, "traitCollectionDidChange:"_sel, reinterpret_cast<IMP>(+[](id, SEL, id) { ++changes; }),
                    "v@:@");
    auto window = objc::make<UIWindow>();
    auto mid = objc::make<UIView>();
    auto leaf = objc::strong<UIView>::adopt(static_cast<UIView*>(objc::allocInit(counting)));
    window->addSubview(mid);
    mid->addSubview(leaf);
    EXPECT_EQ(leaf->window(), window.get());
    EXPECT_EQ(leaf->traitCollection()->userInterfaceStyle(), UIUserInterfaceStyleLight);
    window->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    // The leaf is two levels below the window, so the message has to pass through mid, and it has
    // to arrive once only.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(leaf->traitCollection()->userInterfaceStyle(), UIUserInterfaceStyleDark);
    window->setUserInterfaceStyle(UIUserInterfaceStyleDark);  // no change, no message
    EXPECT_EQ(changes, 1);
}

// An override decides the appearance of the view and the views below it, in a
// window or not; changing it tells those whose appearance changes, and a change
// of the window's no longer reaches them.
TEST(Views, AnOverrideDecidesTheAppearanceBelowIt) {
    Pool pool;
    static std::vector<UIView*> told;
    Class recording = objc_allocateClassPair(UIView::class_(), "TraitRecordingView", 0);
    objc_registerClassPair(recording);
    class_addMethod(recording, "traitCollectionDidChange:"_sel,
                    reinterpret_cast<IMP>(+[](id self, SEL, id) { told.push_back(static_cast<UIView*>(self)); }),
                    "v@:@");
    auto make = [&] { return objc::strong<UIView>::adopt(static_cast<UIView*>(objc::allocInit(recording))); };
    auto styleOf = [](UIView* v) { return v->traitCollection()->userInterfaceStyle(); };

    // A shelf outside any window, with a view below it and one that keeps its own light.
    auto shelf = make(), inner = make(), ownLight = make(), belowOwn = make();
    shelf->addSubview(inner);
    shelf->addSubview(ownLight);
    ownLight->addSubview(belowOwn);
    ownLight->setOverrideUserInterfaceStyle(UIUserInterfaceStyleLight);
    // Building the tree and setting ownLight's override may have told views already; only the next
    // change is to be counted.
    told.clear();
    shelf->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark);
    // The parent is told before its child. ownLight and belowOwn are missing because their
    // appearance stays light.
    EXPECT_EQ(told, (std::vector<UIView*>{shelf.get(), inner.get()}));
    EXPECT_EQ(styleOf(inner), UIUserInterfaceStyleDark);
    EXPECT_EQ(styleOf(belowOwn), UIUserInterfaceStyleLight);
    told.clear();
    shelf->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark);  // no change, no message
    EXPECT_TRUE(told.empty());

    // In a window: the window's change passes over the views under an override.
    auto window = objc::make<UIWindow>();
    auto plain = make();
    window->addSubview(plain);
    window->addSubview(shelf);
    // Joining the window may itself change traits, so the record starts afresh before the window's
    // style is set.
    told.clear();
    window->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    EXPECT_EQ(told, (std::vector<UIView*>{plain.get()}));
    EXPECT_EQ(styleOf(plain), UIUserInterfaceStyleDark);
    // Back to unspecified: the shelf follows the window again.
    window->setUserInterfaceStyle(UIUserInterfaceStyleLight);
    told.clear();
    // The window was made light first so that lifting the override is a real change, dark to
    // light. Under a dark window the shelf would stay dark and no one would be told.
    shelf->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified);
    EXPECT_EQ(told, (std::vector<UIView*>{shelf.get(), inner.get()}));
    EXPECT_EQ(styleOf(inner), UIUserInterfaceStyleLight);
}

TEST(Layers, MaskHonoursItsContentsAlpha) {
    Pool pool;
    auto root = CALayer::layer();
    root->setFrame(CGRectMake(0, 0, 20, 10));
    root->setContents(solid(20, 10, 0xffff0000u));  // opaque red
    // Left half fully transparent, right half at half alpha (premultiplied).
    std::vector<uint32_t> px(20 * 10);
    // Premultiplied, 0x80808080 is white at half alpha: alpha 128 and each channel 128.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) px[y * 20 + x] = x < 10 ? 0u : 0x80808080u;
    auto mask = CALayer::layer();
    mask->setFrame(CGRectMake(0, 0, 20, 10));
    mask->setContents(plat::ui::imageWithBitmap(plat::render::Bitmap::fromPixels(20, 10, px)));
    root->setMask(mask);
    auto bmp = plat::render::render(*plat::ui::renderTree(root), 1);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->pixel(3, 5).a, 0);
    // Opaque red under a mask alpha of 128 gives 255 * 128 / 255 = 128, give or take rounding. Red
    // still reads 255 below, so the mask changes the alpha and not the colour.
    EXPECT_NEAR(bmp->pixel(15, 5).a, 128, 2);
    EXPECT_EQ(bmp->pixel(15, 5).r, 255);
}

TEST(DisplayClock, VirtualTimeIsExact) {
    Pool pool;
    static int ticks = 0;
    Class target = objc_allocateClassPair(NSObject::class_(), "TickTarget", 0);
    objc_registerClassPair(target);
    class_addMethod(target, "tick:"_sel, reinterpret_cast<IMP>(+[](id, SEL, id) { ++ticks; }), "v@:@");
    auto t = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(target)));
    auto& clock = plat::ui::DisplayClock::main();
    for (double hz : {60.0, 120.0}) {
        clock.setRefreshRate(hz);
        // The counter is static and outlives the loop's first round, so each rate starts from
        // zero.
        ticks = 0;
        auto link = CADisplayLink::displayLinkWithTarget(t, "tick:"_sel);
        link->addToRunLoop();
        double start = clock.now();
        clock.advance(1.25);
        // 1.25 s is 75 ticks at 60 Hz and 150 at 120 Hz, both whole, so the cast drops nothing.
        EXPECT_EQ(ticks, static_cast<int>(1.25 * hz)) << hz;
        EXPECT_NEAR(clock.now() - start, 1.25, 1e-9) << hz;
        EXPECT_NEAR(link->duration(), 1 / hz, 1e-12);
        link->invalidate();
        // Time goes on after the link is invalidated, and the count must stay where it was.
        clock.advance(0.5);
        EXPECT_EQ(ticks, static_cast<int>(1.25 * hz)) << hz;
    }
    // Later users of the shared clock would otherwise run at 120 Hz.
    clock.setRefreshRate(60);
}

// Views, display links and the display clock are main thread only: a debug build
// stops a call from another thread, naming it, before it touches anything.
TEST(MainThreadDeathTest, ViewsAndTheDisplayRefuseOtherThreads) {
#ifdef NDEBUG
    GTEST_SKIP() << "checked in debug builds only";
#endif
    // This style runs the test program afresh for each death test instead of going on from a bare
    // fork, which suits statements that start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Pool pool;
    auto window = objc::make<UIWindow>();
    auto view = objc::make<UIView>();
    auto link = CADisplayLink::displayLinkWithTarget(view, "layer"_sel);
    const struct {
        const char* call;
        std::function<void()> misuse;
    } cases[] = {
        {"UIView::setFrame", [&] { view->setFrame(CGRectMake(0, 0, 1, 1)); }},
        {"UIView::insertSubviewAtIndex", [&] { window->addSubview(view); }},
        {"UIView::removeFromSuperview", [&] { view->removeFromSuperview(); }},
        {"UIView::setOverrideUserInterfaceStyle",
         [&] { view->setOverrideUserInterfaceStyle(UIUserInterfaceStyleDark); }},
        {"UIWindow::setUserInterfaceStyle", [&] { window->setUserInterfaceStyle(UIUserInterfaceStyleDark); }},
        {"DisplayClock::tick", [] { plat::ui::DisplayClock::main().tick(); }},
        {"CADisplayLink::addToRunLoop", [&] { link->addToRunLoop(); }},
    };
    for (const auto& c : cases) {
        // The failing call happens in a child process, so the objects here are untouched by it.
        // The join keeps the child waiting until the thread has made its call.
        EXPECT_DEATH(std::thread(c.misuse).join(),
                     mvtest::checkedFunctionName(c.call) + ".* must run on the main thread")
            << c.call;
        // The order of the cases matters here: the view is added to the window before the case
        // that removes it.
        c.misuse();  // and on the main thread it is fine
    }
    link->invalidate();
}

// A label's natural alignment is the app's language's: left in English whatever
// the script of its text, right in a language written right to left.
TEST(Labels, NaturalAlignmentFollowsTheAppsLanguageNotTheText) {
    struct Case {
        const char* locale;
        const char* text;
        bool right;
    } cases[] = {
        {"en_US", "Neon", false},
        {"en_US", "\xd9\x84\xd9\x8a\xd9\x84 \xd8\xa7\xd9\x84\xd8\xb5\xd8\xad\xd8\xb1\xd8\xa7\xd8\xa1", false},
        {"de_DE", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", false},
        {"ar_SA", "Neon", true},
        {"he_IL", "\xd9\x84\xd9\x8a\xd9\x84", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        TempDevice device;  // a device of its own: an app's language is taken once per device
        device.write("/.simulator/device.plist", std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>") +
                                                     "<key>locale</key><string>" + c.locale +
                                                     "</string></dict></plist>");
        // Declared after the device, so autoreleased objects are drained while the device still
        // exists.
        Pool pool;
        auto label = objc::make<UILabel>();
        label->setFont(UIFont::systemFontOfSize(17));
        label->setTextColor(UIColor::blackColor());
        label->setText(ns::str(c.text));
        label->setFrame(CGRectMake(0, 0, 300, 30));
        label->layoutIfNeeded();
        auto out = plat::ui::renderView(label.get(), 1);
        ASSERT_TRUE(out);
        // The leftmost and rightmost columns holding a pixel of alpha above 60, which leaves out
        // faint glyph edges. One such pixel settles a column, hence the break.
        int first = -1, last = -1;
        for (int x = 0; x < out->width(); ++x)
            for (int y = 0; y < out->height(); ++y)
                if (out->pixel(x, y).a > 60) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        // With nothing drawn both stay -1, which would pass the left-aligned checks below.
        ASSERT_GE(first, 0);
        if (c.right) {
            // The label is 300 pixels wide, so 150 is its middle. Text 40 wide set to the right
            // would cover about 260 to 300 and pass; centred, it would start near 130 and fail
            // either branch.
            EXPECT_GT(first, 150);
            EXPECT_GT(last, 290);
        } else {
            EXPECT_LT(first, 4);
            EXPECT_LT(last, 150);
        }
    }
}
