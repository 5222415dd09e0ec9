// The engine on the home screen's own classes, for the suites beside it: a device
// of the test's own, a window, the hook table installed once for the process and
// every test's settings snapshot taken afresh.
#pragma once

#include "EngineDevice.h"

#include <morvane/engine/ClassSelection.h>
#include <morvane/engine/HookTable.h>
#include <morvane/engine/IconViews.h>
#include <morvane/engine/Previous.h>
#include <morvane/engine/Snapshot.h>

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <SpringBoard/SpringBoard.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace morvane::testing::engine_fixture {

using morvane::kThemeRootFirst;
using morvane::kThemeRootSecond;
using morvane::testing::Choice;
using morvane::testing::EngineDevice;
using morvane::testing::Settings;
namespace engine = morvane::engine;

inline const std::string kApp = "com.example.notes";
inline const std::string kCalendar = "com.apple.mobilecal";
inline const std::string kClock = "com.apple.mobiletimer";
inline constexpr long long kThemed = 3;

template <class T>
inline id obj(const objc::strong<T>& o) {
    return static_cast<id>(o.get());
}

inline objc::strong<SBApplicationInfo> appInfo(const std::string& bundle) {
    return SBApplicationInfo::infoWithBundleIdentifier(NSString::string(bundle), nullptr);
}

inline objc::strong<SBIcon> iconOf(Class cls, const std::string& bundle) {
    auto icon = objc::strong<SBIcon>::adopt(static_cast<SBIcon*>(objc::allocInit(cls)));
    icon->setIdentity(NSString::string(bundle), nullptr);
    return icon;
}

inline std::string className(Class cls) { return cls ? class_getName(cls) : "(none)"; }

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool installed = [] {
            engine::installHookTable();
            return true;
        }();
        (void)installed;
        pool_ = objc_autoreleasePoolPush();
        device = std::make_unique<EngineDevice>();
        window = objc::make<UIWindow>();
        window->setFrame(CGRectMake(0, 0, 390, 844));
    }
    void TearDown() override {
        window = nullptr;
        device.reset();
        objc_autoreleasePoolPop(pool_);
    }

    // A fresh view of the named class, in the window, given its frame as the home screen does.
    objc::strong<SBIconImageView> view(const char* cls = "SBMorvaneIconImageView") {
        auto v =
            objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(objc::allocInit(objc_getClass(cls))));
        window->addSubview(v);
        objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(0, 0, 60, 60));
        return v;
    }
    // Sets the icon on the view through the hooked message.
    static void setIcon(SBIconImageView* v, SBIcon* icon) {
        objc::send<void>(static_cast<id>(v), "setIcon:location:animated:"_sel, static_cast<id>(icon),
                         static_cast<id>(SBIconLocationRoot), false);
    }
    static FLAnimatedImageView* animatedView(SBIconImageView* v) {
        return objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(v), "briskenAnimatedIconView"_sel));
    }
    // What the view shows of a theme: the GIF's path, "still" for a PNG, "" when plain.
    static std::string shown(SBIconImageView* v) {
        auto* a = animatedView(v);
        if (!a) return "";
        if (NSString* path = plat::animatedgif::sourcePathOf(a->animatedImage())) return path->str();
        if (a->animatedImage()) return "(no path)";
        return a->image() ? "still" : "(empty)";
    }
    std::string updateAndShow(const std::string& bundle, const char* viewClass = "SBMorvaneIconImageView") {
        auto v = view(viewClass);
        setIcon(v, iconOf(SBApplicationIcon::class_(), bundle));
        return shown(v);
    }
    // Settings that enable `theme` alone and check it for `bundle`.
    static Settings checkedIn(const std::string& theme, const std::string& bundle = kApp) {
        Settings s;
        s.enabledThemes = {theme};
        s.choices[theme][bundle] = kThemed;
        return s;
    }
    static Class iconClassFor(const std::string& bundle) {
        return objc::send<Class>(obj(appInfo(bundle)), "iconClass"_sel);
    }

    std::unique_ptr<EngineDevice> device;
    objc::strong<UIWindow> window;

private:
    void* pool_ = nullptr;
};

}  // namespace morvane::testing::engine_fixture
