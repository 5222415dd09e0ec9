// Renders the sample page light and dark (PNGs in the build tree) and checks the
// picture where the Settings app's look is unambiguous.
#include "SamplePage.h"

#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>

#include <gtest/gtest.h>

namespace {

struct Screen {
    void* pool = objc_autoreleasePoolPush();
    objc::strong<UIWindow> window;
    objc::strong<sample::SamplePage> page = objc::make<sample::SamplePage>();
    explicit Screen(UIUserInterfaceStyle style) {
        window = plat::ui::makeWindow(style);
        objc::send<void>(static_cast<id>(page.get()), "setTitle:"_sel, static_cast<id>(ns::str("Sample")));
        auto nav = objc::strong<UINavigationController>::adopt(static_cast<UINavigationController*>(
            objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel),
                           "initWithRootViewController:"_sel, static_cast<id>(page.get()))));
        objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nav.get()));
    }
    ~Screen() { objc_autoreleasePoolPop(pool); }
};

}  // namespace

TEST(Screenshot, SamplePageLightAndDark) {
    for (auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
        Screen s(style);
        const bool dark = style == UIUserInterfaceStyleDark;
        std::string out = std::string(SCREENSHOT_DIR) + (dark ? "/sample-dark.png" : "/sample-light.png");
        ASSERT_TRUE(plat::ui::writeScreenPNG(s.window.get(), out, 2).ok());
        auto bmp = plat::ui::renderScreen(s.window.get(), 1);
        ASSERT_TRUE(bmp);
        // The grouped background at the screen's edge, below the bar.
        auto bg = bmp->pixel(4, 400);
        if (dark) EXPECT_LT(bg.r + bg.g + bg.b, 30);
        else EXPECT_EQ(bg.r, 242);
    }
}
