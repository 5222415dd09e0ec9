// Which apps the engine takes over: the matching icon and view classes, the master switch, icons it leaves alone.
#include "EngineFixture.h"

namespace {

using namespace morvane::testing::engine_fixture;

// ---- class selection -----------------------------------------------------------------

TEST_F(Engine, ThemedAppsGetTheMatchingIconAndViewClasses) {
    Settings s;
    s.enabledThemes = {"t.theme"};
    // No choice is recorded for the three apps: an enabled theme that has a file for the app is
    // enough to take it over.
    for (const auto& app : {kApp, kCalendar, kClock}) device->gif("t.theme", app + ".gif");
    device->settings(s);
    const struct {
        std::string app;
        const char* iconClass;
        const char* viewClass;
    } cases[] = {
        {kClock, "SBMorvaneClockApplicationIcon", "SBMorvaneClockIconImageView"},
        {kCalendar, "SBMorvaneCalendarApplicationIcon", "SBMorvaneCalendarIconImageView"},
        {kApp, "SBMorvaneApplicationIcon", "SBMorvaneIconImageView"},
    };
    for (const auto& c : cases) {
        Class cls = iconClassFor(c.app);
        // Asserted, because the next line allocates an icon of this class and the loop sends it
        // messages that depend on it.
        ASSERT_EQ(className(cls), c.iconClass);
        auto icon = iconOf(cls, c.app);
        // The view class must be the same at each location, and also when no location is given.
        for (id location : {static_cast<id>(SBIconLocationRoot), static_cast<id>(SBIconLocationDock),
                            static_cast<id>(SBIconLocationFolder), static_cast<id>(nullptr)})
            EXPECT_EQ(className(objc::send<Class>(obj(icon), "iconImageViewClassForLocation:"_sel, location)),
                      c.viewClass);
    }
    // Unthemed apps keep the platform's answers.
    device->remove(EngineDevice::icon(kThemeRootFirst, "t.theme", kCalendar + ".gif"));
    // The snapshot is not taken again after the removal, so the missing file alone gives the app
    // back to the platform.
    EXPECT_EQ(iconClassFor(kCalendar), SBCalendarApplicationIcon::class_());
    EXPECT_EQ(iconClassFor("com.example.other"), SBApplicationIcon::class_());
}

// ---- the master switch, and icons the engine leaves alone ----------------------------------

TEST_F(Engine, MasterSwitchOffLeavesEverythingToThePlatform) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    auto themed = view();
    setIcon(themed, iconOf(SBApplicationIcon::class_(), kApp));
    // Remembered while the switch is on, to show later that a view themed earlier is left as it
    // was.
    CALayer* mask = animatedView(themed)->layer()->mask();
    ASSERT_NE(mask, nullptr);

    s.master = false;
    // Writes the file and takes a new snapshot; changing the struct alone would not reach the
    // engine.
    device->settings(s);
    EXPECT_EQ(iconClassFor(kApp), SBApplicationIcon::class_());
    auto plain = view();
    setIcon(plain, iconOf(SBApplicationIcon::class_(), kApp));
    EXPECT_EQ(animatedView(plain), nullptr);
    EXPECT_NE(plain->layer()->contents(), nullptr);  // the platform's picture stays
    // setFrame: only runs the platform's implementation.
    objc::send<void>(obj(themed), "setFrame:"_sel, CGRectMake(0, 0, 80, 80));
    EXPECT_EQ(themed->bounds().size.width, 80);
    // The outer view grew to 80, while its animated view keeps the 60 given by view(), since the
    // engine's part of setFrame: did not run.
    EXPECT_EQ(animatedView(themed)->frame().size.width, 60);
    EXPECT_EQ(animatedView(themed)->layer()->mask(), mask);
}

TEST_F(Engine, FolderIconsAndAnotherPartysIconsAreLeftAlone) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    // Sends the engine's own update directly, without the platform's setIcon, and tells by the
    // presence of the animated view whether the engine accepted the icon.
    auto update = [&](SBIcon* icon) {
        auto v = view();
        objc::send<void>(obj(v), "setAnimatedIcon:withCalendar:"_sel, static_cast<id>(icon), false);
        return animatedView(v) != nullptr;
    };
    EXPECT_FALSE(update(iconOf(SBFolderIcon::class_(), kApp)));
    // Until the other party's class exists, nothing matches it; once it does, it and
    // its subclasses are left alone.
    Class seng = objc_getClass("SengSBIcon");
    // Classes stay registered for the life of the process and a name can be registered only once,
    // so on a repeated run this block is skipped and the existing pair is used.
    if (!seng) {
        EXPECT_TRUE(update(iconOf(SBApplicationIcon::class_(), kApp)));
        seng = objc_allocateClassPair(SBApplicationIcon::class_(), "SengSBIcon", 0);
        objc_registerClassPair(seng);
        // The superclass has to be registered before a subclass can be allocated from it.
        Class sub = objc_allocateClassPair(seng, "SengSBIconSub", 0);
        objc_registerClassPair(sub);
    }
    EXPECT_FALSE(update(iconOf(seng, kApp)));
    EXPECT_FALSE(update(iconOf(objc_getClass("SengSBIconSub"), kApp)));
    // Ordinary icons are still accepted now that the other class exists, although it derives from
    // the same SBApplicationIcon.
    EXPECT_TRUE(update(iconOf(SBApplicationIcon::class_(), kApp)));
}

}  // namespace
