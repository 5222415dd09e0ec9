// A home screen of thousands of apps costs each icon the same as a small one: the
// caches of animated and still images and the notification centre do work that
// grows with the icons added, never with their square.
#include "EngineDevice.h"

#include <morvane/engine/HookTable.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <SpringBoard/SpringBoard.h>
#include <plat/foundation/Simulator.h>
#include <plat/ui/ImageBudget.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using morvane::testing::EngineDevice;
using morvane::testing::Settings;

std::string bundle(int app) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "com.large.app%04d", app);
    return buf;
}

TEST(LargeScreen, FiveThousandAppsBuildWithoutASweepPerImage) {
    morvane::engine::installHookTable();
    void* pool = objc_autoreleasePoolPush();
    constexpr int kApps = 5000;
    EngineDevice device;
    Settings settings;
    settings.enabledThemes = {"Large.theme"};
    // Every app its own file (a GIF for even apps, a PNG for odd), so that no
    // image is shared and every one enters its cache.
    for (int app = 0; app < kApps; ++app) {
        if (app % 2 == 0) device.gif("Large.theme", bundle(app) + ".gif");
        else device.png("Large.theme", bundle(app) + ".png");
        settings.choices["Large.theme"][bundle(app)] = 3LL;
    }
    device.settings(settings);

    const uint64_t gifSwept = plat::animatedgif::imageCacheSweptEntries();
    const uint64_t stillSwept = plat::ui::stillCacheSweptEntries();
    const uint64_t observersVisited = plat::foundation::observerEntriesVisited();
    Class viewClass = objc_getClass("SBMorvaneIconImageView");
    size_t animated = 0, still = 0;
    {
        std::vector<objc::strong<SBIconImageView>> views;
        for (int app = 0; app < kApps; ++app) {
            auto application = SBApplication::applicationWithBundleIdentifier(NSString::string(bundle(app)),
                                                                              NSString::string(bundle(app)), nullptr);
            Class cls = objc::send<Class>(static_cast<id>(application->info()), "iconClass"_sel);
            ASSERT_EQ(cls, objc_getClass("SBMorvaneApplicationIcon")) << bundle(app);
            auto icon = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::send<id>(
                objc::send<id>(cls, "alloc"_sel), "initWithApplication:"_sel, static_cast<id>(application.get()))));
            auto v = objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(objc::allocInit(viewClass)));
            objc::send<void>(static_cast<id>(v.get()), "setAnimatedIcon:withCalendar:"_sel, static_cast<id>(icon.get()),
                             false);
            objc::send<void>(static_cast<id>(v.get()), "setFrame:"_sel, CGRectMake(0, 0, 60, 60));
            auto* shown = objc::cast<FLAnimatedImageView>(
                objc::send<id>(static_cast<id>(v.get()), "briskenAnimatedIconView"_sel));
            ASSERT_NE(shown, nullptr) << bundle(app);
            animated += shown->animatedImage() != nullptr;
            still += shown->image() != nullptr && !shown->animatedImage();
            views.push_back(v);
        }
    }  // every view goes, and with it its observation of the memory warning
    objc_autoreleasePoolPop(pool);
    EXPECT_EQ(animated, size_t(kApps / 2));
    EXPECT_EQ(still, size_t(kApps / 2));

    // Sweeping after every insertion looks at n^2/2 entries (6 million here);
    // sweeping as the cache doubles, at most twice the entries added.
    const uint64_t slack = 64;
    EXPECT_LE(plat::animatedgif::imageCacheSweptEntries() - gifSwept, 2 * animated + slack);
    EXPECT_LE(plat::ui::stillCacheSweptEntries() - stillSwept, 2 * still + slack);
    // Each view removes its own observation, looking at nothing else.
    EXPECT_LE(plat::foundation::observerEntriesVisited() - observersVisited, size_t(kApps) + slack);
}

}  // namespace
