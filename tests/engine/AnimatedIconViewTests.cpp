// What a themed icon's view shows (a still, a GIF, the platform's image), its build, mask, dark file and calendar
// labels; and main-thread-only code refusing other threads.
#include "EngineFixture.h"

namespace {

using namespace morvane::testing::engine_fixture;

// ---- the animated icon view --------------------------------------------------------------

TEST_F(Engine, APngShowsStillAndAGifPlays) {
    // Both bundles are themed, one by a PNG and one by a GIF, so a single snapshot covers the
    // still and the animated path.
    device->png("t.theme", kApp + ".png");
    std::string gif = device->gif("t.theme", "com.example.moving.gif");
    Settings s;
    s.enabledThemes = {"t.theme"};
    s.choices["t.theme"][kApp] = kThemed;
    s.choices["t.theme"]["com.example.moving"] = kThemed;
    device->settings(s);
    auto v = view();
    setIcon(v, iconOf(SBApplicationIcon::class_(), kApp));
    ASSERT_NE(animatedView(v), nullptr);
    EXPECT_NE(animatedView(v)->image(), nullptr);
    // A PNG must come through as a plain image; shown() looks at the animated image first, so one
    // set here would no longer be reported as "still".
    EXPECT_EQ(animatedView(v)->animatedImage(), nullptr);
    EXPECT_EQ(v->layer()->contents(), nullptr);  // the platform's picture is cleared
    // This goes through a fresh view, and shown() gives the source path of the animated image, so
    // equality proves that this very file is playing.
    EXPECT_EQ(updateAndShow("com.example.moving"), gif);
}

// Runs each of the seven broken files for an ordinary app and for the calendar. Each pass takes
// one view from plain to themed and back by two routes, because falling back on a view that
// already shows a theme must undo what the theme changed.
TEST_F(Engine, AnIconFileThatDoesNotLoadLeavesThePlatformsImage) {
    // One frame, because with tinyGif's default of two the first would stay whole after the cut
    // and could still load.
    std::vector<uint8_t> truncated = morvane::testing::tinyGif(1);
    truncated.resize(truncated.size() - 3);  // into the only frame's data
    const struct {
        const char* what;
        const char* extension;
        std::optional<std::vector<uint8_t>> bytes;  // nothing: a folder at the icon's path
    } cases[] = {
        {"truncated GIF", "gif", truncated},
        {"empty GIF", "gif", std::vector<uint8_t>{}},
        {"text as GIF", "gif", std::vector<uint8_t>{'n', 'o', 't'}},
        {"folder as GIF", "gif", std::nullopt},
        {"empty PNG", "png", std::vector<uint8_t>{}},
        {"GIF as PNG", "png", morvane::testing::tinyGif(1)},
        {"folder as PNG", "png", std::nullopt},
    };
    Settings s;
    s.enabledThemes = {"t.theme"};
    // The snapshot is taken once, before any icon file exists. The loop then changes only files,
    // so each update has to find the file as it is at that moment.
    device->settings(s);  // no recorded choice: the checkmark
    const std::string bundles[] = {kApp, kCalendar};
    for (const auto& c : cases) {
        for (const std::string& bundle : bundles) {
            SCOPED_TRACE(std::string(c.what) + " for " + bundle);
            const bool calendar = bundle == kCalendar;
            const std::string path = EngineDevice::icon(kThemeRootFirst, "t.theme", bundle + "." + c.extension);
            // The path may hold a file or a folder from an earlier step, so it is cleared first:
            // create_directories fails over a regular file, and bytes cannot be written over a
            // folder.
            auto breakFile = [&] {
                std::filesystem::remove_all(device->host(path));
                if (c.bytes) device->writeBytes(path, *c.bytes);
                else std::filesystem::create_directories(device->host(path));
            };
            // Writes a loadable file of the same extension, hence at the same path that breakFile
            // spoils. Without the removal a folder left there would block the write.
            auto mendFile = [&] {
                std::filesystem::remove_all(device->host(path));
                if (std::string(c.extension) == "gif") device->gif("t.theme", bundle + ".gif");
                else device->png("t.theme", bundle + ".png");
            };
            auto icon = iconOf(calendar ? SBCalendarApplicationIcon::class_() : SBApplicationIcon::class_(), bundle);
            auto v = view(calendar ? "SBMorvaneCalendarIconImageView" : "SBMorvaneIconImageView");
            // Asked anew at each check, since a setIcon in between may have given the view another
            // image.
            auto platformPicture = [&] { return static_cast<id>(v->contentsImage()->CGImage()); };
            auto expectPlatformPicture = [&] {
                EXPECT_NE(v->layer()->contents(), nullptr);
                EXPECT_EQ(v->layer()->contents(), platformPicture());
                FLAnimatedImageView* a = animatedView(v);
                // The view must exist even though nothing loaded. A failed ASSERT returns from
                // this lambda only, so the remaining steps of the case still run.
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->image(), nullptr);  // the report's "shows": "nothing"
                EXPECT_EQ(a->animatedImage(), nullptr);
                EXPECT_TRUE(a->isHidden());  // nor an earlier layout's labels over the picture
            };

            // A plain view keeps the platform's picture.
            breakFile();
            setIcon(v, icon);
            expectPlatformPicture();

            // A themed view gets it back: through the platform's setIcon, and by the
            // icon update alone, which does not redraw the platform's image.
            mendFile();
            setIcon(v, icon);
            EXPECT_EQ(v->layer()->contents(), nullptr);
            EXPECT_FALSE(animatedView(v)->isHidden());
            // shown() gives "(empty)" when the view exists with neither kind of image, so this
            // accepts both the GIF's path and "still".
            EXPECT_NE(shown(v), "(empty)");
            if (calendar) {
                EXPECT_NE(objc::send<id>(obj(v), "dateLabel"_sel), nullptr);
            }
            breakFile();
            setIcon(v, icon);
            expectPlatformPicture();
            // Themes the view again before the second route. Without it the layer would still hold
            // the platform's picture from the check above, and the next one would pass without
            // anything being restored.
            mendFile();
            setIcon(v, icon);
            breakFile();
            objc::send<void>(obj(v), "setAnimatedIcon:withCalendar:"_sel, obj(icon), calendar);
            expectPlatformPicture();
            // Cases share the bundle but not the extension, so a .gif left here would lie beside
            // the .png of a later case and could decide its result.
            std::filesystem::remove_all(device->host(path));
        }
    }
}

TEST_F(Engine, TheAnimatedIconViewIsBuiltOnceAndSitsBehindTheRest) {
    std::string gif = device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    auto v = view();
    auto other = objc::make<UIView>();
    // Added before the icon is set, so that being first in subviews, which is the back, shows the
    // animated view was inserted behind a view already there and not merely added first.
    v->addSubview(other);
    auto icon = iconOf(SBApplicationIcon::class_(), kApp);
    setIcon(v, icon);
    FLAnimatedImageView* first = animatedView(v);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(v->subviews().front().get(), first);
    EXPECT_TRUE(CGRectEqualToRect(first->frame(), v->bounds()));
    EXPECT_FALSE(first->isUserInteractionEnabled());
    EXPECT_TRUE(first->layer()->masksToBounds());
    CALayer* mask = first->layer()->mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(CGRectEqualToRect(mask->frame(), first->bounds()));
    // A layer mask works by its alpha, so using the platform's own picture as contents cuts the
    // themed image to the shape of the platform's icon.
    EXPECT_EQ(mask->contents(), static_cast<id>(v->contentsImage()->CGImage()));

    // A second update replaces what it shows and keeps the view, its frame and mask.
    device->remove(gif);
    // The GIF is gone by now, so the still is the only file to find, and the update has to switch
    // kinds within the same view.
    device->png("t.theme", kApp + ".png");
    setIcon(v, icon);
    EXPECT_EQ(animatedView(v), first);
    EXPECT_EQ(shown(v), "still");
    EXPECT_EQ(first->layer()->mask(), mask);
    // The count is `other` plus the animated view; a second animated view added by the update
    // would make it three.
    EXPECT_EQ(v->subviews().size(), 2u);
}

TEST_F(Engine, SetFrameRebuildsTheMaskOnlyWhenTheBoundsChange) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    auto v = view();
    // view() gave the frame (0, 0, 60, 60), so the mask remembered below belongs to 60 by 60
    // bounds.
    setIcon(v, iconOf(SBApplicationIcon::class_(), kApp));
    FLAnimatedImageView* a = animatedView(v);
    CALayer* mask = a->layer()->mask();

    objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(100, 200, 60, 60));  // moved, same bounds
    EXPECT_EQ(a->layer()->mask(), mask);
    objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(100, 200, 76, 76));
    // The animated view lives in its parent's bounds, so it takes the new size but stays at 0, 0
    // while the parent sits at 100, 200.
    EXPECT_TRUE(CGRectEqualToRect(a->frame(), CGRectMake(0, 0, 76, 76)));
    ASSERT_NE(a->layer()->mask(), mask);
    EXPECT_TRUE(CGRectEqualToRect(a->layer()->mask()->frame(), CGRectMake(0, 0, 76, 76)));
}

// Each row that expects the plain file lacks exactly one of the three conditions: the light style,
// the switch off, or system 12.4. A condition the engine ignored would therefore show up in its
// own row.
TEST_F(Engine, TheDarkFileNeedsTheSystemTheSwitchAndTheDarkStyle) {
    const struct {
        const char* version;
        bool darkSwitch;
        UIUserInterfaceStyle style;
        bool dark;
    } cases[] = {
        {"13.0", true, UIUserInterfaceStyleDark, true},   {"14.2.1", true, UIUserInterfaceStyleDark, true},
        {"13.0", true, UIUserInterfaceStyleLight, false}, {"13.0", false, UIUserInterfaceStyleDark, false},
        {"12.4", true, UIUserInterfaceStyleDark, false},
    };
    for (const auto& c : cases) {
        // Reset first, because plain assignment would construct the new device while the old one
        // still exists and destroy the old one afterwards.
        device.reset();
        device = std::make_unique<EngineDevice>();  // the system version is read once per device
        // Replaces the 13.0 set by the constructor, and must come before settings() takes the
        // snapshot, ahead of any engine work on this device.
        device->setSystemVersion(c.version);
        std::string plain = device->gif("t.theme", kApp + ".gif"), dark = device->gif("t.theme", kApp + "-dark.gif");
        Settings s;
        s.enabledThemes = {"t.theme"};
        s.dark = c.darkSwitch;
        s.choices["t.theme"][kApp] = kThemed;
        device->settings(s);
        // Set on the window before updateAndShow adds its view, so the view is in the wanted style
        // from its first icon.
        window->setUserInterfaceStyle(c.style);
        EXPECT_EQ(updateAndShow(kApp), c.dark ? dark : plain) << c.version << " " << c.darkSwitch << " " << c.style;
    }
}

TEST_F(Engine, ATraitChangeSetsTheIconAgainForTheNewAppearance) {
    std::string plain = device->gif("t.theme", kApp + ".gif"), dark = device->gif("t.theme", kApp + "-dark.gif");
    Settings s;
    s.enabledThemes = {"t.theme"};
    s.dark = true;
    s.choices["t.theme"][kApp] = kThemed;
    device->settings(s);
    auto v = view();
    auto icon = iconOf(SBApplicationIcon::class_(), kApp);
    setIcon(v, icon);
    EXPECT_EQ(shown(v), plain);

    // Watch the platform's implementations behind the hooks while the appearance changes.
    using Slots = engine::IconViewSlots<engine::ViewKind::Generic>;
    // The replacements below are converted to plain function pointers and so cannot capture; what
    // they record has to be static. Statics outlive one run of the test, hence the resets before
    // use.
    static int traitCalls;
    static std::vector<bool> setIconAnimated;
    static IMP realSetIcon;
    traitCalls = 0;
    setIconAnimated.clear();
    realSetIcon = Slots::setIconLocationAnimated;
    IMP realTrait = Slots::traitCollectionDidChange;
    Slots::traitCollectionDidChange = reinterpret_cast<IMP>(+[](id, SEL, id) { ++traitCalls; });
    // Records the flag and passes the call on to the saved implementation, so the icon is still
    // set and the shown file can be checked.
    Slots::setIconLocationAnimated = reinterpret_cast<IMP>(+[](id self, SEL cmd, id i, id l, bool animated) {
        setIconAnimated.push_back(animated);
        objc::call<void>(realSetIcon, self, cmd, i, l, animated);
    });

    window->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    EXPECT_EQ(shown(v), dark);
    window->setUserInterfaceStyle(UIUserInterfaceStyleLight);
    EXPECT_EQ(shown(v), plain);

    // The slots are shared by the whole process, so they are put back before the remaining checks.
    // The expectations above do not return early, so this is reached even when they fail.
    Slots::traitCollectionDidChange = realTrait;
    Slots::setIconLocationAnimated = realSetIcon;
    // The hook handles the change itself and does not pass it on to the platform's
    // traitCollectionDidChange.
    EXPECT_EQ(traitCalls, 0);
    // Two changes of style, to dark and back to light, give two calls, both without animation.
    EXPECT_EQ(setIconAnimated, (std::vector<bool>{false, false}));
    EXPECT_EQ(objc::send<id>(obj(v), "icon"_sel), obj(icon));
}

TEST_F(Engine, OnlyTheCalendarViewLaysOutTheCalendarLabels) {
    device->gif("t.theme", kCalendar + ".gif");
    Settings s;
    s.enabledThemes = {"t.theme"};
    s.choices["t.theme"][kCalendar] = kThemed;
    device->settings(s);
    auto calendarView = view("SBMorvaneCalendarIconImageView");
    setIcon(calendarView, iconOf(SBCalendarApplicationIcon::class_(), kCalendar));
    EXPECT_NE(animatedView(calendarView), nullptr);
    EXPECT_NE(objc::send<id>(obj(calendarView), "dateLabel"_sel), nullptr);
    // The same calendar icon and theme as above, so the view's class is the only difference and
    // must be what decides on the labels.
    for (const char* cls : {"SBMorvaneIconImageView", "SBMorvaneClockIconImageView"}) {
        auto v = view(cls);
        setIcon(v, iconOf(SBCalendarApplicationIcon::class_(), kCalendar));
        EXPECT_NE(animatedView(v), nullptr) << cls;
        EXPECT_EQ(objc::send<id>(obj(v), "dateLabel"_sel), nullptr) << cls;
    }
}

// ---- misuse -------------------------------------------------------------------------------

#if MV_CHECK_THREADS
using EngineDeathTest = Engine;

TEST_F(EngineDeathTest, MainThreadOnlyCodeRefusesOtherThreads) {
    // This style runs the test again from its start in a new process for each death check, instead
    // of going on in a forked copy, which is unreliable once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Built here on the main thread, so that the message sent in each case is the only thing that
    // happens on the other thread.
    auto info = appInfo(kApp);
    auto v = view();
    auto icon = iconOf(SBApplicationIcon::class_(), kApp);
    const struct {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"installHookTable", [] { engine::installHookTable(); }},
        {"takeSnapshot", [] { engine::takeSnapshot(); }},
        {"iconClass", [&] { objc::send<Class>(obj(info), "iconClass"_sel); }},
        {"setIcon:location:animated:", [&] { setIcon(v, icon); }},
        {"setAnimatedIcon:withCalendar:",
         [&] { objc::send<void>(obj(v), "setAnimatedIcon:withCalendar:"_sel, obj(icon), false); }},
        {"setCalendarIcon:withTheme:",
         [&] { objc::send<void>(obj(v), "setCalendarIcon:withTheme:"_sel, obj(icon), static_cast<id>(nullptr)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The join keeps the statement from ending before the thread has made its call; the check
        // ends the whole process, and its message is matched on stderr.
        EXPECT_DEATH(std::thread(c.call).join(), "must run on the main thread");
    }
}
#endif

}  // namespace
