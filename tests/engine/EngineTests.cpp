// The engine on the home screen's own classes: what the installation adds, how a
// theme file is found, which apps are taken over, and what their views show.
// The hook table is installed once for the process; every test takes the settings
// snapshot afresh from its own device.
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

namespace {

using morvane::kThemeRootFirst;
using morvane::kThemeRootSecond;
using morvane::testing::Choice;
using morvane::testing::EngineDevice;
using morvane::testing::Settings;
namespace engine = morvane::engine;

// An app without special treatment; the calendar and clock identifiers below select icon and view
// classes of their own.
const std::string kApp = "com.example.notes";
const std::string kCalendar = "com.apple.mobilecal";
const std::string kClock = "com.apple.mobiletimer";
// The recorded number that counts as a checkmark. Other numbers refuse the app, and so does the
// text "3", so the type matters: this is a long long, like the Choice{3LL} in the tables below.
constexpr long long kThemed = 3;

// Hands out the plain pointer without adding a reference, so the strong pointer passed in must
// outlive the use of the result.
template <class T>
id obj(const objc::strong<T>& o) {
    return static_cast<id>(o.get());
}

objc::strong<SBApplicationInfo> appInfo(const std::string& bundle) {
    return SBApplicationInfo::infoWithBundleIdentifier(NSString::string(bundle), nullptr);
}

// The class and the bundle are chosen separately, so a test can pair a folder icon or a foreign
// class with the identifier of a themed app. allocInit returns a reference that the caller owns,
// which is why it is adopted and not retained again.
objc::strong<SBIcon> iconOf(Class cls, const std::string& bundle) {
    auto icon = objc::strong<SBIcon>::adopt(static_cast<SBIcon*>(objc::allocInit(cls)));
    icon->setIdentity(NSString::string(bundle), nullptr);
    return icon;
}

// A class that is not registered gives a readable text, so a comparison fails with a message
// instead of passing null to the runtime.
std::string className(Class cls) { return cls ? class_getName(cls) : "(none)"; }

// Holds what one test needs: an autorelease pool, a device with its own files and settings, and a
// window for the views. The helpers drive the engine by Objective-C messages, so that the hooked
// implementations run, and boil the outcome down to a string or a class that tables can compare.
class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        // A function-local static is initialized once, so whichever test runs first installs the
        // hooks, and a test that is run alone gets them too.
        static const bool installed = [] {
            engine::installHookTable();
            return true;
        }();
        (void)installed;
        // The pool is opened before the device and the window exist, so it also catches what their
        // construction autoreleases.
        pool_ = objc_autoreleasePoolPush();
        device = std::make_unique<EngineDevice>();
        window = objc::make<UIWindow>();
        window->setFrame(CGRectMake(0, 0, 390, 844));
    }
    void TearDown() override {
        // The order is the reverse of SetUp: the window lets go of its views while the device is
        // still there, and the pool is popped last so that it also drains what the teardown itself
        // autoreleased.
        window = nullptr;
        device.reset();
        objc_autoreleasePoolPop(pool_);
    }

    // A fresh view of the named class, in the window, given its frame as the home screen does.
    objc::strong<SBIconImageView> view(const char* cls = "SBMorvaneIconImageView") {
        auto v =
            objc::strong<SBIconImageView>::adopt(static_cast<SBIconImageView*>(objc::allocInit(objc_getClass(cls))));
        // The view goes into the window before anything is set on it, because the light or dark
        // style that the icon update sees is the one given to the window.
        window->addSubview(v);
        // Sent as a message, so the runtime picks the implementation installed for the view's
        // class, the engine's hook included.
        objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(0, 0, 60, 60));
        return v;
    }
    // Sets the icon on the view through the hooked message.
    static void setIcon(SBIconImageView* v, SBIcon* icon) {
        // The arguments stand for an icon placed in the root location without animation.
        objc::send<void>(static_cast<id>(v), "setIcon:location:animated:"_sel, static_cast<id>(icon),
                         static_cast<id>(SBIconLocationRoot), false);
    }
    static FLAnimatedImageView* animatedView(SBIconImageView* v) {
        // The property was added to SBIconImageView by the installation, so it can be read on a
        // view of whatever subclass. It answers null as long as no update has built an animated
        // view.
        return objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(v), "briskenAnimatedIconView"_sel));
    }
    // What the view shows of a theme: the GIF's path, "still" for a PNG, "" when plain.
    static std::string shown(SBIconImageView* v) {
        // The answers tell apart states that look alike on screen. No animated view at all gives
        // "", while a view that was built but has nothing to show, as after a broken file, gives
        // "(empty)".
        auto* a = animatedView(v);
        if (!a) return "";
        if (NSString* path = plat::animatedgif::sourcePathOf(a->animatedImage())) return path->str();
        // An animated image whose source path is not known gets a text of its own, so it cannot
        // pass for a still or for an expected path.
        if (a->animatedImage()) return "(no path)";
        return a->image() ? "still" : "(empty)";
    }
    // Each call uses a new view, so nothing from an earlier update can leak into the answer. The
    // icon is a plain SBApplicationIcon for any bundle, which makes the result depend on the
    // bundle, the files and the settings and not on the class decision.
    std::string updateAndShow(const std::string& bundle, const char* viewClass = "SBMorvaneIconImageView") {
        auto v = view(viewClass);
        setIcon(v, iconOf(SBApplicationIcon::class_(), bundle));
        return shown(v);
    }
    // Settings that enable `theme` alone and check it for `bundle`.
    static Settings checkedIn(const std::string& theme, const std::string& bundle = kApp) {
        // This only builds the value; it takes effect once the test hands it to device->settings.
        // The master and dark switches keep their defaults.
        Settings s;
        s.enabledThemes = {theme};
        s.choices[theme][bundle] = kThemed;
        return s;
    }
    static Class iconClassFor(const std::string& bundle) {
        return objc::send<Class>(obj(appInfo(bundle)), "iconClass"_sel);
    }

    // A pointer and not a plain member, so that a test can put a new device in place halfway
    // through, as the one for the dark file does.
    std::unique_ptr<EngineDevice> device;
    objc::strong<UIWindow> window;

private:
    // The token from the push, which the matching pop needs.
    void* pool_ = nullptr;
};

// ---- installation ------------------------------------------------------------------

TEST_F(Engine, InstallationAddsItsMethodsWithTheirEncodings) {
    // Each row is one method that the installation must have added. The type string reads return
    // value, self, selector, arguments: "@@:@@@" is the lookup, which takes three objects and
    // returns one, and "B@:@" takes one object and returns a bool.
    const struct {
        const char* cls;
        bool meta;
        const char* selector;
        const char* types;
    } rows[] = {
        {"SBIconImageView", false, "dateLabel", "@@:"},
        {"SBIconImageView", false, "setDateLabel:", "v@:@"},
        {"SBIconImageView", false, "dayLabel", "@@:"},
        {"SBIconImageView", false, "setDayLabel:", "v@:@"},
        {"SBIconImageView", false, "briskenAnimatedIconView", "@@:"},
        {"SBIconImageView", false, "setBriskenAnimatedIconView:", "v@:@"},
        {"SBIconImageView", false, "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:", "@@:@@@"},
        {"SBIconImageView", false, "createAnimatedIcon:", "v@:@"},
        {"SBIconImageView", false, "setCalendarFrameWithTheme:", "v@:@"},
        {"SBIconImageView", true, "iconEnabledForBundleIdentifier:", "B@:@"},
        {"SBIconImageView", false, "setAnimatedIcon:withCalendar:", "v@:@B"},
        {"SBIconImageView", false, "colorWithHex:", "@@:@"},
        {"SBIconImageView", false, "setCalendarIcon:withTheme:", "v@:@@"},
        {"SBApplicationInfo", false, "isEnabledWithEnabledTheme:bundleIdentifier:", "B@:@@"},
        {"SBApplicationInfo", false, "isEnabledBundle:withActivedTheme:", "B@:@@"},
        {"SBApplicationInfo", false, "getMorvaneClass", "#@:"},
    };
    for (const auto& r : rows) {
        Class cls = objc_getClass(r.cls);
        // The runtime keeps class methods on the metaclass, and asking a class object for its
        // class leads there. The one meta row would not be found otherwise.
        if (r.meta) cls = object_getClass(reinterpret_cast<id>(cls));
        Method m = class_getOwnMethod(cls, sel_registerName(r.selector));
        // Both names are printed because the same loop covers two classes; the test stops here as
        // there is no method left to inspect.
        ASSERT_NE(m, nullptr) << r.cls << " " << r.selector;
        EXPECT_STREQ(method_getTypeEncoding(m), r.types) << r.selector;
    }
    // The class method is the class's alone.
    EXPECT_FALSE(class_respondsToSelector(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel));
    // Every icon image view answers the added instance selectors, not only the engine's.
    for (Class cls :
         {SBIconImageView::class_(), SBFolderIconImageView::class_(), objc_getClass("SBMorvaneClockIconImageView")}) {
        for (const auto& r : rows) {
            // A view can only be asked for what was added to views, so rows of the other class are
            // skipped, and class methods too, which instances do not answer.
            if (std::string(r.cls) == "SBIconImageView" && !r.meta) {
                EXPECT_TRUE(class_respondsToSelector(cls, sel_registerName(r.selector)))
                    << className(cls) << r.selector;
            }
        }
    }

    // The attribute strings are compared whole: the object type with its class, & for retained and
    // N for nonatomic. A property declared with other ownership would fail here even if its
    // accessors existed.
    const struct {
        const char* name;
        const char* type;
    } properties[] = {{"dateLabel", "T@\"CATextLayer\",&,N"},
                      {"dayLabel", "T@\"CATextLayer\",&,N"},
                      {"briskenAnimatedIconView", "T@\"FLAnimatedImageView\",&,N"}};
    for (const auto& p : properties) {
        objc_property_t prop = class_getProperty(SBIconImageView::class_(), p.name);
        ASSERT_NE(prop, nullptr) << p.name;
        EXPECT_STREQ(property_getAttributes(prop), p.type);
    }
}

TEST_F(Engine, ASecondInstallationChangesNothing) {
    // Hooked again, a replacement would become its own previous implementation.
    using ViewSlots = engine::IconViewSlots<engine::ViewKind::Calendar>;
    // These are copies of the pointers that the hooks call to reach the code they replaced. They
    // sample the app info, a view class and an icon class; a second installation that stored its
    // own replacement in one of them would differ from its copy.
    const IMP before[] = {engine::ApplicationInfoSlots::iconClass, ViewSlots::setFrame,
                          ViewSlots::setIconLocationAnimated,
                          engine::IconSlots<engine::ViewKind::Clock>::iconImageViewClassForLocation};
    // Reads what a message to the class would find in its method table, as opposed to what a slot
    // remembers.
    auto impOf = [](Class cls, const char* sel) {
        return method_getImplementation(class_getOwnMethod(cls, sel_registerName(sel)));
    };
    // One method that the engine replaced and one that it added: neither entry may change when the
    // installation runs again.
    IMP iconClassImp = impOf(SBApplicationInfo::class_(), "iconClass");
    IMP lookupImp =
        impOf(SBIconImageView::class_(), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:");
    ::testing::internal::CaptureStderr();
    // SetUp has already installed the table for this process, so this is at least the second run.
    engine::installHookTable();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // not even a hook tried and refused
    const IMP after[] = {engine::ApplicationInfoSlots::iconClass, ViewSlots::setFrame,
                         ViewSlots::setIconLocationAnimated,
                         engine::IconSlots<engine::ViewKind::Clock>::iconImageViewClassForLocation};
    for (size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(impOf(SBApplicationInfo::class_(), "iconClass"), iconClassImp);
    EXPECT_EQ(impOf(SBIconImageView::class_(), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"),
              lookupImp);

    // Both answers of the decision still come back, the platform's included.
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    // The two questions take different ways through the hook. kApp is themed and answered by the
    // engine; the other app has no theme file and is answered by the stored platform
    // implementation, which would never return if the slot held the hook itself.
    EXPECT_EQ(iconClassFor(kApp), objc_getClass("SBMorvaneApplicationIcon"));
    EXPECT_EQ(iconClassFor("com.example.other"), SBApplicationIcon::class_());
    EXPECT_EQ(updateAndShow(kApp), EngineDevice::icon(kThemeRootFirst, "t.theme", kApp + ".gif"));
}

TEST_F(Engine, SubclassesDeriveFromTheirPlatformClasses) {
    const struct {
        const char* cls;
        Class superclass;
    } rows[] = {
        {"SBMorvaneIconImageView", SBIconImageView::class_()},
        {"SBMorvaneCalendarIconImageView", SBIconImageView::class_()},
        {"SBMorvaneClockIconImageView", SBClockApplicationIconImageView::class_()},
        {"SBMorvaneApplicationIcon", SBApplicationIcon::class_()},
        {"SBMorvaneCalendarApplicationIcon", SBCalendarApplicationIcon::class_()},
        {"SBMorvaneClockApplicationIcon", SBApplicationIcon::class_()},  // not from the clock icon class
    };
    // The superclass decides which platform behavior a class inherits where the engine does not
    // replace it, so a changed parent changes more than the name.
    for (const auto& r : rows) EXPECT_EQ(class_getSuperclass(objc_getClass(r.cls)), r.superclass) << r.cls;
}

TEST_F(Engine, PropertiesBelongToEachViewAndAreReleasedWithIt) {
    auto a = objc::make<SBIconImageView>(), b = objc::make<SBIconImageView>();
    // Nothing was set yet, and each getter has to answer nil for that.
    for (const char* getter : {"dateLabel", "dayLabel", "briskenAnimatedIconView"})
        EXPECT_EQ(objc::send<id>(obj(a), sel_registerName(getter)), nullptr) << getter;
    auto value = objc::make<FLAnimatedImageView>();
    auto label = CATextLayer::layer();
    objc::send<void>(obj(a), "setBriskenAnimatedIconView:"_sel, obj(value));
    objc::send<void>(obj(a), "setDateLabel:"_sel, obj(label));
    EXPECT_EQ(objc::send<id>(obj(a), "briskenAnimatedIconView"_sel), obj(value));
    EXPECT_EQ(objc::send<id>(obj(a), "dateLabel"_sel), obj(label));
    EXPECT_EQ(objc::send<id>(obj(a), "dayLabel"_sel), nullptr);  // one key per property
    // The values hang on the instance, so a second view of the same class does not see them.
    EXPECT_EQ(objc::send<id>(obj(b), "briskenAnimatedIconView"_sel), nullptr);
    // Setting nil clears the property again, and the getter must not go on answering the old
    // label.
    objc::send<void>(obj(a), "setDateLabel:"_sel, static_cast<id>(nullptr));
    EXPECT_EQ(objc::send<id>(obj(a), "dateLabel"_sel), nullptr);
    // The getters above may have left references in the pool, which is not drained before
    // TearDown. They count on both sides, so the drop of one is the reference that the view's
    // property held.
    uint32_t held = objc_retainCount(obj(value));
    a = nullptr;
    EXPECT_EQ(objc_retainCount(obj(value)), held - 1);
}

// ---- icon path lookup and enablement ---------------------------------------------------

TEST_F(Engine, LookupAnswersTheFirstExistingCandidate) {
    // Names the files that a case puts into its theme. The dark ones carry the suffix between
    // bundle and extension, as in com.example.notes-dark.gif, and the Second ones go under the
    // second theme root.
    enum File { DarkGif, Gif, DarkPng, Png, SecondGif, SecondDarkGif, SecondPng };
    // Returns the path of the file it wrote, so that a case can name its expected answer by the
    // position of the file in its list.
    auto write = [&](const std::string& theme, File f) {
        switch (f) {
            case DarkGif:
                return device->gif(theme, kApp + "-dark.gif");
            case Gif:
                return device->gif(theme, kApp + ".gif");
            case DarkPng:
                return device->png(theme, kApp + "-dark.png");
            case Png:
                return device->png(theme, kApp + ".png");
            case SecondGif:
                return device->gif(theme, kApp + ".gif", kThemeRootSecond);
            case SecondDarkGif:
                return device->gif(theme, kApp + "-dark.gif", kThemeRootSecond);
            case SecondPng:
                return device->png(theme, kApp + ".png", kThemeRootSecond);
        }
        // Reached by none of the enumerators, each of which returns above; it gives the lambda a
        // value on the way out of the switch.
        return std::string();
    };
    // Together the rows spell out the search order. With the suffix "-dark" it is dark GIF, plain
    // GIF, dark PNG, plain PNG in the first root, and then the plain GIF in the second. Without a
    // suffix the dark files are not candidates at all.
    const struct {
        const char* suffix;
        std::vector<File> files;
        int answered;  // index into files; -1: the second root's GIF path, which does not exist
    } cases[] = {
        {"-dark", {DarkGif, Gif}, 0},
        {"-dark", {Gif, DarkPng}, 0},  // a plain GIF beats a dark PNG
        {"-dark", {DarkPng, Png}, 0},
        {"-dark", {Png}, 0},
        {"", {Gif, Png}, 0},
        {"", {Png, SecondGif}, 0},
        {"", {SecondGif}, 0},
        {"", {Gif, SecondGif}, 0},     // the first root before the second
        {"", {DarkGif, DarkPng}, -1},  // no plain file and no suffix asked for
        {"", {}, -1},
        {"-dark", {SecondDarkGif, SecondPng}, -1},  // the second root serves plain GIFs only
    };
    // The lookup works from its arguments, so a bare view outside the window, without frame or
    // icon, is enough to ask.
    auto probe = objc::make<SBIconImageView>();
    int n = 0;
    for (const auto& c : cases) {
        // Each case has a theme folder of its own, so a file left by an earlier case cannot answer
        // for it.
        std::string theme = "case" + std::to_string(n++) + ".theme";
        std::vector<std::string> paths;
        for (File f : c.files) paths.push_back(write(theme, f));
        // With -1 no file was written that the lookup accepts, and the expected path is put
        // together by hand. The ninth case, for example, has only dark files and no suffix, and
        // expects the GIF path of case8.theme in the second root.
        std::string expected = c.answered < 0 ? EngineDevice::icon(kThemeRootSecond, theme, kApp + ".gif")
                                              : paths[static_cast<size_t>(c.answered)];
        auto* answer = objc::cast<NSArray>(objc::send<id>(
            obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
            static_cast<id>(ns::str(theme)), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(c.suffix))));
        ASSERT_NE(answer, nullptr);
        // The answer is a pair, the path first and then the theme as it was passed in; two
        // elements are required before either is read.
        ASSERT_EQ(answer->count(), 2u) << theme;
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), expected) << theme;
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(1))->str(), theme);
    }
}

TEST_F(Engine, EnablementNeedsAPlainFileAndNoChoiceOtherThanThree) {
    // Which files a case's theme provides. DarkOnly writes both dark files, so that a refusal
    // cannot be due to the kind of file.
    enum Files { FirstGif, FirstPng, SecondGif, DarkOnly, NoFile };
    // Two things must hold: a plain file exists, and the choice is either missing or the integer
    // 3. So a first-root GIF with 7 is refused, and with no file a recorded 3 does not help.
    const struct {
        Files files;
        std::optional<Choice> choice;
        bool enabled;
    } cases[] = {
        {FirstGif, std::nullopt, true},  {FirstGif, Choice{3LL}, true},   {FirstGif, Choice{0LL}, false},
        {FirstGif, Choice{7LL}, false},  {FirstGif, Choice{"3"}, false},  {FirstPng, std::nullopt, true},
        {SecondGif, std::nullopt, true}, {SecondGif, Choice{0LL}, false}, {DarkOnly, std::nullopt, false},
        {NoFile, std::nullopt, false},   {NoFile, Choice{3LL}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string theme = "enable" + std::to_string(n++) + ".theme";
        switch (c.files) {
            case FirstGif:
                device->gif(theme, kApp + ".gif");
                break;
            case FirstPng:
                device->png(theme, kApp + ".png");
                break;
            case SecondGif:
                device->gif(theme, kApp + ".gif", kThemeRootSecond);
                break;
            case DarkOnly:
                device->gif(theme, kApp + "-dark.gif");
                device->png(theme, kApp + "-dark.png");
                break;
            case NoFile:
                break;
        }
        // The list of enabled themes is not filled in, because the method gets the theme as an
        // argument and is asked about that one alone.
        Settings s;
        // A case without a choice leaves no entry at all, which is not the same as a recorded 0.
        if (c.choice) s.choices[theme][kApp] = *c.choice;
        device->settings(s);
        bool enabled = objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                        static_cast<id>(ns::str(theme)), static_cast<id>(ns::str(kApp)));
        EXPECT_EQ(enabled, c.enabled) << theme;
    }
    // Without any settings file an existing file enables the app.
    device->remove(morvane::kSettingsPath);
    // enable0.theme belongs to the first row, and its GIF is still on the device. With the
    // settings file gone its choice can only be missing, which counts as enabled.
    EXPECT_TRUE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                 static_cast<id>(ns::str("enable0.theme")), static_cast<id>(ns::str(kApp))));
}

TEST_F(Engine, AThemeNameThatIsNotOneFolderProvidesNothing) {
    // A file reachable through each name, were it joined into a path.
    device->gif("real.theme", kApp + ".gif");
    // The folder x exists, so "x/" is refused for its slash and not for want of a file.
    device->gif("x", kApp + ".gif");
    // Joined under the first root, both "." and "" would lead to this file.
    device->writeBytes(std::string(kThemeRootFirst) + "Icons/" + kApp + ".gif", morvane::testing::tinyGif());
    // This one lies a level higher, where ".." would lead.
    device->writeBytes(std::string("/var/mobile/Library/Icons/") + kApp + ".gif", morvane::testing::tinyGif());
    auto probe = objc::make<SBIconImageView>();
    for (const char* name : {"sub/../real.theme", "../Morvane/real.theme", "x/", ".", "..", ""}) {
        // The name is listed as enabled and has a recorded 3, so nothing but the name itself can
        // be the reason for a refusal.
        Settings s;
        s.enabledThemes = {name};
        s.choices[name][kApp] = kThemed;
        device->settings(s);
        EXPECT_FALSE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                      static_cast<id>(ns::str(name)), static_cast<id>(ns::str(kApp))))
            << name;
        // With the name refused, the class decision falls back to the platform's answer.
        EXPECT_EQ(iconClassFor(kApp), SBApplicationIcon::class_()) << name;
        EXPECT_FALSE(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                      static_cast<id>(ns::str(kApp))))
            << name;
        auto* answer = objc::cast<NSArray>(objc::send<id>(
            obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
            static_cast<id>(ns::str(name)), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(""))));
        ASSERT_NE(answer, nullptr);
        // The path is empty here. A well-formed name without files would get the GIF path in the
        // second root instead, so the two cases can be told apart.
        EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), "") << name;
        // The empty string means that no animated view was built at all, not one that is blank.
        EXPECT_EQ(updateAndShow(kApp), "") << name;
    }
    // A NUL would end the path early at the file system, before "/Icons/...".
    NSString* withNul = ns::str(std::string_view("real.theme\0", 11));
    EXPECT_FALSE(objc::send<bool>(obj(appInfo(kApp)), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                                  static_cast<id>(withNul), static_cast<id>(ns::str(kApp))));
    auto* answer = objc::cast<NSArray>(
        objc::send<id>(obj(probe), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                       static_cast<id>(withNul), static_cast<id>(ns::str(kApp)), static_cast<id>(ns::str(""))));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(objc::cast<NSString>(answer->objectAtIndex(0))->str(), "");
}

TEST_F(Engine, TheIconUpdateTestsAPathTheLookupDidNotMake) {
    // A hook on the lookup may answer paths of its own: only the lookup's own answer
    // carries its test of the file, any other path is tested.
    std::string own = device->gif("t.theme", kApp + ".gif");
    // This theme has a file but is not enabled, so its picture can show only when the replaced
    // lookup names its path.
    std::string other = device->gif("other.theme", kApp + ".gif");
    device->settings(checkedIn("t.theme"));
    Method lookup = class_getInstanceMethod(SBIconImageView::class_(),
                                            "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel);
    // Both variables are static because a lambda that is turned into a plain function pointer
    // cannot capture anything.
    static IMP original;
    static std::optional<std::string> substitute;  // nothing: the lookup's own answer
    // Assigned and not initialized in the declaration: a static initializer would run once per
    // process, and a repeated run of the test should read the method afresh.
    original = method_getImplementation(lookup);
    method_setImplementation(lookup, reinterpret_cast<IMP>(+[](id self, SEL cmd, id theme, id bundle, id suffix) {
                                 id answer = objc::call<id>(original, self, cmd, theme, bundle, suffix);
                                 if (!substitute) return answer;
                                 // The replacement keeps the shape of the real answer, path and
                                 // then theme, and returns it autoreleased because the caller does
                                 // not own the result.
                                 return static_cast<id>(objc::autoreleased(NSArray::of(ns::str(*substitute), theme)));
                             }));
    // An existing path is shown whoever supplied it, even from a theme that is not enabled. The
    // third path points into the right theme but at a file that was not written, so the update
    // must find that out by itself and show nothing.
    const struct {
        std::optional<std::string> answered;
        std::string shows;
    } cases[] = {
        {std::nullopt, own},
        {other, other},
        {EngineDevice::icon(kThemeRootFirst, "t.theme", "com.example.none.gif"), ""},
        {own, own},
    };
    for (const auto& c : cases) {
        substitute = c.answered;
        EXPECT_EQ(updateAndShow(kApp), c.shows) << c.answered.value_or("(the lookup's)");
    }
    // The method belongs to a class shared by the whole process, so a replacement left in place
    // would answer in the tests that follow.
    method_setImplementation(lookup, original);
}

// ---- the readers of a per-app choice ------------------------------------------------------

TEST_F(Engine, EachReaderGivesAMissingChoiceItsOwnMeaning) {
    // The icon update counts a missing choice as the checkmark the icon list shows,
    // as the class decision does; only iconEnabledForBundleIdentifier: counts it as no.
    const struct {
        // The three flags are the answers of three readers of the same setting: iconClass,
        // iconEnabledForBundleIdentifier: and the icon update. They agree on each recorded value
        // and part only in the first row, where nothing is recorded.
        const char* label;
        std::optional<Choice> choice;
        bool engineClass, iconEnabled, themedView;
    } cases[] = {
        {"missing", std::nullopt, true, false, true},     {"3", Choice{3LL}, true, true, true},
        {"0", Choice{0LL}, false, false, false},          {"5", Choice{5LL}, false, false, false},
        {"the text 3", Choice{"3"}, false, false, false},
    };
    std::string path = device->gif("one.theme", kApp + ".gif");
    for (const auto& c : cases) {
        Settings s;
        s.enabledThemes = {"one.theme"};
        // For the missing case no entry is made, though the theme stays enabled.
        if (c.choice) s.choices["one.theme"][kApp] = *c.choice;
        device->settings(s);
        const std::string label = c.label;
        EXPECT_EQ(iconClassFor(kApp) == objc_getClass("SBMorvaneApplicationIcon"), c.engineClass) << label;
        EXPECT_EQ(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                   static_cast<id>(ns::str(kApp))),
                  c.iconEnabled)
            << label;
        // A refusal is expected as "", which means that no animated view was built.
        EXPECT_EQ(updateAndShow(kApp), c.themedView ? path : "") << label;
    }
}

TEST_F(Engine, TheLaterStoredThemeIsConsultedFirst) {
    // Stored A then B: the order is B, A.
    const std::string both = "com.example.both", onlyA = "com.example.onlya", neither = "com.example.none",
                      bOff = "com.example.boff", bMissing = "com.example.bmissing";
    // both has a GIF in each theme and a recorded 3 in each, so the path that shows tells which
    // theme was asked first.
    std::string bothInB = device->gif("B.theme", both + ".gif");
    device->gif("A.theme", both + ".gif");
    std::string onlyInA = device->gif("A.theme", onlyA + ".gif");
    // These two have files in both themes as well. If the update fell back to A after B's answer,
    // A's picture would appear and give it away.
    for (const auto& app : {bOff, bMissing}) {
        device->gif("A.theme", app + ".gif");
        device->gif("B.theme", app + ".gif");
    }
    Settings s;
    s.enabledThemes = {"A.theme", "B.theme"};
    // A records a 3 for all five apps. B then records 3 for one and 0 for another and nothing for
    // the rest, so a differing result has to come from B's files or choices.
    for (const auto& app : {both, onlyA, neither, bOff, bMissing}) s.choices["A.theme"][app] = kThemed;
    s.choices["B.theme"][both] = kThemed;
    s.choices["B.theme"][bOff] = 0LL;
    device->settings(s);

    // The first theme in the order B, A that has a file decides. For onlyA that is A, since B has
    // no file for it. For bOff and bMissing it is B, whose 0 or missing entry settles the answer
    // without a look at A.
    const struct {
        std::string app;
        std::string shows;
        bool iconEnabled;
    } cases[] = {
        {both, bothInB, true},
        {onlyA, onlyInA, true},
        {neither, "", false},
        {bOff, "", false},  // B decides the picture, and B says no
        // B decides, and B has no choice: the checkmark, though only A records a 3.
        {bMissing, EngineDevice::icon(kThemeRootFirst, "B.theme", bMissing + ".gif"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(updateAndShow(c.app), c.shows) << c.app;
        EXPECT_EQ(objc::send<bool>(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel,
                                   static_cast<id>(ns::str(c.app))),
                  c.iconEnabled)
            << c.app;
    }
    // The class decision walks on: A enables the app that B refuses.
    EXPECT_EQ(iconClassFor(bOff), objc_getClass("SBMorvaneApplicationIcon"));
    // A's recorded 3 is not enough here, because neither theme has a file for the app.
    EXPECT_EQ(iconClassFor(neither), SBApplicationIcon::class_());
}

TEST_F(Engine, ChoicesAreReadAfreshButTheSnapshotIsNot) {
    std::string path = device->gif("t.theme", kApp + ".gif");
    Settings s;
    s.enabledThemes = {"t.theme"};
    s.choices["t.theme"][kApp] = 0LL;
    device->settings(s);
    // The recorded 0 refuses the app, although its file exists and its theme is enabled.
    EXPECT_EQ(updateAndShow(kApp), "");
    s.choices["t.theme"][kApp] = kThemed;
    s.master = false;  // not seen until the next load
    // The file now holds two changes, but no new snapshot is taken. The choice of 3 is picked up
    // by the next update, while the master switch counts as it stood at the last load, so the
    // picture appears.
    device->settings(s, /*takeSnapshot=*/false);
    EXPECT_EQ(updateAndShow(kApp), path);
}

// ---- class selection -----------------------------------------------------------------

TEST_F(Engine, ThemedAppsGetTheMatchingIconAndViewClasses) {
    Settings s;
    s.enabledThemes = {"t.theme"};
    // No choices are recorded for the three apps; the file in an enabled theme is enough, since
    // the class decision counts a missing choice as yes.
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
        // The test stops on a wrong class, because the icon made from it next would answer for
        // something else.
        ASSERT_EQ(className(cls), c.iconClass);
        auto icon = iconOf(cls, c.app);
        // The view class does not depend on where the icon sits, and a nil location gets the same
        // answer as the named ones.
        for (id location : {static_cast<id>(SBIconLocationRoot), static_cast<id>(SBIconLocationDock),
                            static_cast<id>(SBIconLocationFolder), static_cast<id>(nullptr)})
            EXPECT_EQ(className(objc::send<Class>(obj(icon), "iconImageViewClassForLocation:"_sel, location)),
                      c.viewClass);
    }
    // Unthemed apps keep the platform's answers.
    device->remove(EngineDevice::icon(kThemeRootFirst, "t.theme", kCalendar + ".gif"));
    // The GIF is gone but the settings were not taken again, so the decision looks for the file
    // when it is asked. The calendar falls back to its own platform class, not to the general one.
    EXPECT_EQ(iconClassFor(kCalendar), SBCalendarApplicationIcon::class_());
    EXPECT_EQ(iconClassFor("com.example.other"), SBApplicationIcon::class_());
}

// ---- the master switch, and icons the engine leaves alone ----------------------------------

TEST_F(Engine, MasterSwitchOffLeavesEverythingToThePlatform) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    // This view is themed while the switch is still on, to see below what becomes of it
    // afterwards.
    auto themed = view();
    setIcon(themed, iconOf(SBApplicationIcon::class_(), kApp));
    CALayer* mask = animatedView(themed)->layer()->mask();
    ASSERT_NE(mask, nullptr);

    s.master = false;
    // Takes a new snapshot as well, which is what makes the switched-off state visible to the
    // hooks.
    device->settings(s);
    EXPECT_EQ(iconClassFor(kApp), SBApplicationIcon::class_());
    auto plain = view();
    setIcon(plain, iconOf(SBApplicationIcon::class_(), kApp));
    // A view made after the switch went off never gets an animated view, although the file and the
    // choice are still there.
    EXPECT_EQ(animatedView(plain), nullptr);
    EXPECT_NE(plain->layer()->contents(), nullptr);  // the platform's picture stays
    // setFrame: only runs the platform's implementation.
    objc::send<void>(obj(themed), "setFrame:"_sel, CGRectMake(0, 0, 80, 80));
    // The view itself grows to 80, but the animated view built earlier stays at 60 with the same
    // mask: with the switch off the hook neither resizes nor removes what is there.
    EXPECT_EQ(themed->bounds().size.width, 80);
    EXPECT_EQ(animatedView(themed)->frame().size.width, 60);
    EXPECT_EQ(animatedView(themed)->layer()->mask(), mask);
}

TEST_F(Engine, FolderIconsAndAnotherPartysIconsAreLeftAlone) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    // Sends the icon update directly and not through setIcon:location:animated:, so the result is
    // the engine's decision about this icon alone. The view is new each time, so an animated view
    // can only come from this call.
    auto update = [&](SBIcon* icon) {
        auto v = view();
        objc::send<void>(obj(v), "setAnimatedIcon:withCalendar:"_sel, static_cast<id>(icon), false);
        return animatedView(v) != nullptr;
    };
    // The folder icon carries the identifier of a themed app, so its class is the reason for the
    // refusal.
    EXPECT_FALSE(update(iconOf(SBFolderIcon::class_(), kApp)));
    // Until the other party's class exists, nothing matches it; once it does, it and
    // its subclasses are left alone.
    Class seng = objc_getClass("SengSBIcon");
    // A registered class stays for the life of the process. On a repeated run it is already there,
    // the state before it can no longer be tested, and a second class of that name could not be
    // made.
    if (!seng) {
        EXPECT_TRUE(update(iconOf(SBApplicationIcon::class_(), kApp)));
        // It derives from SBApplicationIcon, an icon class that the engine does theme, so the
        // refusal below must come from recognizing this class in particular.
        seng = objc_allocateClassPair(SBApplicationIcon::class_(), "SengSBIcon", 0);
        objc_registerClassPair(seng);
        Class sub = objc_allocateClassPair(seng, "SengSBIconSub", 0);
        objc_registerClassPair(sub);
    }
    EXPECT_FALSE(update(iconOf(seng, kApp)));
    EXPECT_FALSE(update(iconOf(objc_getClass("SengSBIconSub"), kApp)));
    // The control: an ordinary app icon is still themed once the other class exists.
    EXPECT_TRUE(update(iconOf(SBApplicationIcon::class_(), kApp)));
}

// ---- the animated icon view --------------------------------------------------------------

TEST_F(Engine, APngShowsStillAndAGifPlays) {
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
    // The animated view has one place for a still and another for a playing image. A PNG fills the
    // first and leaves the second empty.
    EXPECT_NE(animatedView(v)->image(), nullptr);
    EXPECT_EQ(animatedView(v)->animatedImage(), nullptr);
    EXPECT_EQ(v->layer()->contents(), nullptr);  // the platform's picture is cleared
    EXPECT_EQ(updateAndShow("com.example.moving"), gif);
}

TEST_F(Engine, AnIconFileThatDoesNotLoadLeavesThePlatformsImage) {
    // A GIF with a single frame, so that cutting its end leaves no complete frame to fall back on.
    std::vector<uint8_t> truncated = morvane::testing::tinyGif(1);
    truncated.resize(truncated.size() - 3);  // into the only frame's data
    // The extension only names the file; what is in it may disagree, as with the GIF bytes under a
    // PNG name. None of the rows can be loaded, yet a file or folder does exist at the path.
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
    device->settings(s);  // no recorded choice: the checkmark
    const std::string bundles[] = {kApp, kCalendar};
    for (const auto& c : cases) {
        // The calendar runs through the same steps because its view also lays out labels, which
        // have to disappear along with the picture.
        for (const std::string& bundle : bundles) {
            SCOPED_TRACE(std::string(c.what) + " for " + bundle);
            const bool calendar = bundle == kCalendar;
            const std::string path = EngineDevice::icon(kThemeRootFirst, "t.theme", bundle + "." + c.extension);
            // Whatever is at the path is removed first: it may be a folder from the last step,
            // which cannot be overwritten with a file, or a file where a folder is to be made.
            auto breakFile = [&] {
                std::filesystem::remove_all(device->host(path));
                if (c.bytes) device->writeBytes(path, *c.bytes);
                else std::filesystem::create_directories(device->host(path));
            };
            // Puts a loadable file at the same path, so that a later step can theme the view and
            // then lose the picture again.
            auto mendFile = [&] {
                std::filesystem::remove_all(device->host(path));
                if (std::string(c.extension) == "gif") device->gif("t.theme", bundle + ".gif");
                else device->png("t.theme", bundle + ".png");
            };
            auto icon = iconOf(calendar ? SBCalendarApplicationIcon::class_() : SBApplicationIcon::class_(), bundle);
            auto v = view(calendar ? "SBMorvaneCalendarIconImageView" : "SBMorvaneIconImageView");
            auto platformPicture = [&] { return static_cast<id>(v->contentsImage()->CGImage()); };
            // The state after a failed load: the layer shows the platform's image, and the
            // animated view exists but is empty and hidden. The ASSERT in here leaves only the
            // lambda, not the whole test.
            auto expectPlatformPicture = [&] {
                EXPECT_NE(v->layer()->contents(), nullptr);
                EXPECT_EQ(v->layer()->contents(), platformPicture());
                FLAnimatedImageView* a = animatedView(v);
                ASSERT_NE(a, nullptr);
                EXPECT_EQ(a->image(), nullptr);  // the report's "shows": "nothing"
                EXPECT_EQ(a->animatedImage(), nullptr);
                EXPECT_TRUE(a->isHidden());  // nor an earlier layout's labels over the picture
            };

            // A plain view keeps the platform's picture.
            breakFile();
            // The first update of this view already fails, so there is no themed state to undo
            // yet.
            setIcon(v, icon);
            expectPlatformPicture();

            // A themed view gets it back: through the platform's setIcon, and by the
            // icon update alone, which does not redraw the platform's image.
            mendFile();
            setIcon(v, icon);
            // A loadable file takes the platform's picture off the layer and shows the animated
            // view again, which the failed load before had hidden.
            EXPECT_EQ(v->layer()->contents(), nullptr);
            EXPECT_FALSE(animatedView(v)->isHidden());
            EXPECT_NE(shown(v), "(empty)");
            if (calendar) {
                // The labels now exist, so the next failure has something to hide.
                EXPECT_NE(objc::send<id>(obj(v), "dateLabel"_sel), nullptr);
            }
            breakFile();
            setIcon(v, icon);
            expectPlatformPicture();
            mendFile();
            // Themed a second time, because the next step needs a cleared layer to start from.
            setIcon(v, icon);
            breakFile();
            // This bypasses the platform's setIcon, so nobody but the engine can put the picture
            // back on the layer.
            objc::send<void>(obj(v), "setAnimatedIcon:withCalendar:"_sel, obj(icon), calendar);
            expectPlatformPicture();
            // What is left would disturb the next case: a GIF path is preferred to a PNG, so a
            // remaining GIF could answer in the PNG rows.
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
    // Added before the first update, so that there is a subview for the animated view to be placed
    // behind.
    v->addSubview(other);
    auto icon = iconOf(SBApplicationIcon::class_(), kApp);
    setIcon(v, icon);
    FLAnimatedImageView* first = animatedView(v);
    ASSERT_NE(first, nullptr);
    // The first entry in the list of subviews is the rearmost one.
    EXPECT_EQ(v->subviews().front().get(), first);
    EXPECT_TRUE(CGRectEqualToRect(first->frame(), v->bounds()));
    // Touches have to pass on to the icon view, so the added view must not take them.
    EXPECT_FALSE(first->isUserInteractionEnabled());
    EXPECT_TRUE(first->layer()->masksToBounds());
    CALayer* mask = first->layer()->mask();
    ASSERT_NE(mask, nullptr);
    EXPECT_TRUE(CGRectEqualToRect(mask->frame(), first->bounds()));
    // The mask uses the platform's own picture, which cuts the themed image to the shape of the
    // normal icon.
    EXPECT_EQ(mask->contents(), static_cast<id>(v->contentsImage()->CGImage()));

    // A second update replaces what it shows and keeps the view, its frame and mask.
    device->remove(gif);
    // The GIF had to go first, since it would win over the PNG and the content would not change.
    device->png("t.theme", kApp + ".png");
    setIcon(v, icon);
    EXPECT_EQ(animatedView(v), first);
    EXPECT_EQ(shown(v), "still");
    EXPECT_EQ(first->layer()->mask(), mask);
    // Two subviews are the test's own and the one animated view; a third would mean that the
    // update had built another.
    EXPECT_EQ(v->subviews().size(), 2u);
}

TEST_F(Engine, SetFrameRebuildsTheMaskOnlyWhenTheBoundsChange) {
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    auto v = view();
    setIcon(v, iconOf(SBApplicationIcon::class_(), kApp));
    FLAnimatedImageView* a = animatedView(v);
    CALayer* mask = a->layer()->mask();

    // The mask is compared by identity here and below, so a rebuilt mask of the same size would be
    // noticed.
    objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(100, 200, 60, 60));  // moved, same bounds
    EXPECT_EQ(a->layer()->mask(), mask);
    objc::send<void>(obj(v), "setFrame:"_sel, CGRectMake(100, 200, 76, 76));
    // The animated view follows the bounds and not the frame: the icon view sits at 100, 200,
    // while the view inside starts at 0, 0 and takes on the new size of 76.
    EXPECT_TRUE(CGRectEqualToRect(a->frame(), CGRectMake(0, 0, 76, 76)));
    ASSERT_NE(a->layer()->mask(), mask);
    EXPECT_TRUE(CGRectEqualToRect(a->layer()->mask()->frame(), CGRectMake(0, 0, 76, 76)));
}

TEST_F(Engine, TheDarkFileNeedsTheSystemTheSwitchAndTheDarkStyle) {
    // The dark file is used only when all three conditions hold. The last three rows each fail one
    // of them: the light style, the switch turned off, and a system of 12.4, below the 13.0 that
    // is accepted.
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
        // The old device is destroyed before the next is built, so the two never exist side by
        // side; assigning the new one directly would construct it first.
        device.reset();
        device = std::make_unique<EngineDevice>();  // the system version is read once per device
        device->setSystemVersion(c.version);
        // Both files are there in each row, so a plain result is a decision and not a missing
        // file.
        std::string plain = device->gif("t.theme", kApp + ".gif"), dark = device->gif("t.theme", kApp + "-dark.gif");
        Settings s;
        s.enabledThemes = {"t.theme"};
        s.dark = c.darkSwitch;
        s.choices["t.theme"][kApp] = kThemed;
        device->settings(s);
        // Set before updateAndShow builds its view, which then finds the style of its window. It
        // is set in each row because the window outlives the device.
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
    // The dark switch is on but the window has not been given the dark style, so the plain file
    // shows first.
    EXPECT_EQ(shown(v), plain);

    // Watch the platform's implementations behind the hooks while the appearance changes.
    using Slots = engine::IconViewSlots<engine::ViewKind::Generic>;
    static int traitCalls;
    static std::vector<bool> setIconAnimated;
    static IMP realSetIcon;
    // The statics survive a repeated run of the test and are cleared by hand.
    traitCalls = 0;
    setIconAnimated.clear();
    realSetIcon = Slots::setIconLocationAnimated;
    IMP realTrait = Slots::traitCollectionDidChange;
    // The slot is replaced and not the method, so the hook stays in place and only the call it
    // would make to the platform is watched.
    Slots::traitCollectionDidChange = reinterpret_cast<IMP>(+[](id, SEL, id) { ++traitCalls; });
    // Records the flag and then passes the call on, because the platform's part is needed for the
    // icon to be set.
    Slots::setIconLocationAnimated = reinterpret_cast<IMP>(+[](id self, SEL cmd, id i, id l, bool animated) {
        setIconAnimated.push_back(animated);
        objc::call<void>(realSetIcon, self, cmd, i, l, animated);
    });

    window->setUserInterfaceStyle(UIUserInterfaceStyleDark);
    // No icon is set by the test here; the change of style alone has to bring up the other file,
    // and the next change has to bring back the first.
    EXPECT_EQ(shown(v), dark);
    window->setUserInterfaceStyle(UIUserInterfaceStyleLight);
    EXPECT_EQ(shown(v), plain);

    // The slots are shared by the whole process, so they are restored before the results are
    // checked.
    Slots::traitCollectionDidChange = realTrait;
    Slots::setIconLocationAnimated = realSetIcon;
    // The hook does not hand the trait change to the platform's implementation; it answers by
    // setting the icon again.
    EXPECT_EQ(traitCalls, 0);
    // Two changes of style give two calls, both without animation. The first setIcon came before
    // the slot was replaced and is not among them.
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
    // These views get the same calendar icon with the same themed file, so the class of the view
    // is what decides about the labels.
    for (const char* cls : {"SBMorvaneIconImageView", "SBMorvaneClockIconImageView"}) {
        auto v = view(cls);
        setIcon(v, iconOf(SBCalendarApplicationIcon::class_(), kCalendar));
        // The picture is still themed; only the labels are missing.
        EXPECT_NE(animatedView(v), nullptr) << cls;
        EXPECT_EQ(objc::send<id>(obj(v), "dateLabel"_sel), nullptr) << cls;
    }
}

// ---- misuse -------------------------------------------------------------------------------

#if MV_CHECK_THREADS
using EngineDeathTest = Engine;

// Compiled only when the thread checks are, since without them nothing would stop the calls. The
// suite name ends in DeathTest, which makes GoogleTest run it ahead of the others.
TEST_F(EngineDeathTest, MainThreadOnlyCodeRefusesOtherThreads) {
    // In this style the child process starts the program again and runs the test up to the checked
    // call, instead of continuing from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The objects are made on the main thread beforehand, so the call under test is the one thing
    // that runs on the other thread.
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
        // The thread is started and joined inside the checked statement, so the process has to end
        // within the call; a call that returned normally would be reported as a failure.
        EXPECT_DEATH(std::thread(c.call).join(), "must run on the main thread");
    }
}
#endif

}  // namespace
