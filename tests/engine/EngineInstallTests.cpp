// The engine's installation on the home screen's classes: what it adds, once.
#include "EngineFixture.h"

namespace {

using namespace morvane::testing::engine_fixture;

// ---- installation ------------------------------------------------------------------

TEST_F(Engine, InstallationAddsItsMethodsWithTheirEncodings) {
    // The encoding gives the return type first, then self and the selector, then the arguments:
    // "v@:@B" is a void method that takes an object and a bool, and "#@:" returns a class. A
    // method whose signature changes needs its row changed with it.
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
        // Class methods are stored on the metaclass, which is the class of the class object.
        // Without this step the search for iconEnabledForBundleIdentifier: would go through the
        // instance methods and find nothing.
        if (r.meta) cls = object_getClass(reinterpret_cast<id>(cls));
        Method m = class_getOwnMethod(cls, sel_registerName(r.selector));
        // A missing method ends the test here, because the next check would have no encoding to
        // read.
        ASSERT_NE(m, nullptr) << r.cls << " " << r.selector;
        EXPECT_STREQ(method_getTypeEncoding(m), r.types) << r.selector;
    }
    // The class method is the class's alone.
    EXPECT_FALSE(class_respondsToSelector(SBIconImageView::class_(), "iconEnabledForBundleIdentifier:"_sel));
    // Every icon image view answers the added instance selectors, not only the engine's.
    for (Class cls :
         {SBIconImageView::class_(), SBFolderIconImageView::class_(), objc_getClass("SBMorvaneClockIconImageView")}) {
        for (const auto& r : rows) {
            // The SBApplicationInfo rows are passed over because these classes are views, and the
            // meta rows because an instance does not answer a class method.
            if (std::string(r.cls) == "SBIconImageView" && !r.meta) {
                EXPECT_TRUE(class_respondsToSelector(cls, sel_registerName(r.selector)))
                    << className(cls) << r.selector;
            }
        }
    }

    // In an attribute string T introduces the type with its class name, & marks a retained value
    // and N a nonatomic one. The retain is what lets a view own its labels and its animated view.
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
    // The slots hold the implementations that the hooks fall back on. The array copies the
    // pointers, so a slot overwritten by the second call shows up as a difference from this copy.
    const IMP before[] = {engine::ApplicationInfoSlots::iconClass, ViewSlots::setFrame,
                          ViewSlots::setIconLocationAnimated,
                          engine::IconSlots<engine::ViewKind::Clock>::iconImageViewClassForLocation};
    auto impOf = [](Class cls, const char* sel) {
        return method_getImplementation(class_getOwnMethod(cls, sel_registerName(sel)));
    };
    // These two come from the classes' method tables instead of the slots. iconClass is a platform
    // method that was replaced and the lookup is a method that was added, so both kinds of
    // installation are checked.
    IMP iconClassImp = impOf(SBApplicationInfo::class_(), "iconClass");
    IMP lookupImp =
        impOf(SBIconImageView::class_(), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:");
    ::testing::internal::CaptureStderr();
    engine::installHookTable();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // not even a hook tried and refused
    const IMP after[] = {engine::ApplicationInfoSlots::iconClass, ViewSlots::setFrame,
                         ViewSlots::setIconLocationAnimated,
                         engine::IconSlots<engine::ViewKind::Clock>::iconImageViewClassForLocation};
    // The index goes into the failure message because the two arrays list the same slots in the
    // same order: a failure at 0 means iconClass, one at 3 the clock icon's view class.
    for (size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_EQ(impOf(SBApplicationInfo::class_(), "iconClass"), iconClassImp);
    EXPECT_EQ(impOf(SBIconImageView::class_(), "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"),
              lookupImp);

    // Both answers of the decision still come back, the platform's included.
    device->gif("t.theme", kApp + ".gif");
    Settings s = checkedIn("t.theme");
    device->settings(s);
    // kApp has a GIF and a recorded 3, so the engine answers for it. The other app has no file, so
    // its answer comes from the platform's iconClass by way of the slot; a slot that pointed at
    // the replacement would call itself without end.
    EXPECT_EQ(iconClassFor(kApp), objc_getClass("SBMorvaneApplicationIcon"));
    EXPECT_EQ(iconClassFor("com.example.other"), SBApplicationIcon::class_());
    // This goes the whole way through the hooked icon message, the lookup and the animated view,
    // and so covers the view slots as well.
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
    // The class name is printed with a failure because the pointers compared here say nothing to a
    // reader.
    for (const auto& r : rows) EXPECT_EQ(class_getSuperclass(objc_getClass(r.cls)), r.superclass) << r.cls;
}

TEST_F(Engine, PropertiesBelongToEachViewAndAreReleasedWithIt) {
    auto a = objc::make<SBIconImageView>(), b = objc::make<SBIconImageView>();
    // A getter must answer nil before anything was set, not fail.
    for (const char* getter : {"dateLabel", "dayLabel", "briskenAnimatedIconView"})
        EXPECT_EQ(objc::send<id>(obj(a), sel_registerName(getter)), nullptr) << getter;
    auto value = objc::make<FLAnimatedImageView>();
    auto label = CATextLayer::layer();
    objc::send<void>(obj(a), "setBriskenAnimatedIconView:"_sel, obj(value));
    objc::send<void>(obj(a), "setDateLabel:"_sel, obj(label));
    EXPECT_EQ(objc::send<id>(obj(a), "briskenAnimatedIconView"_sel), obj(value));
    EXPECT_EQ(objc::send<id>(obj(a), "dateLabel"_sel), obj(label));
    EXPECT_EQ(objc::send<id>(obj(a), "dayLabel"_sel), nullptr);  // one key per property
    // The value belongs to the view it was set on: b is of the same class and still has none.
    EXPECT_EQ(objc::send<id>(obj(b), "briskenAnimatedIconView"_sel), nullptr);
    objc::send<void>(obj(a), "setDateLabel:"_sel, static_cast<id>(nullptr));
    EXPECT_EQ(objc::send<id>(obj(a), "dateLabel"_sel), nullptr);
    // The count is taken after the getters have run, so any reference they left behind is on both
    // sides of the comparison. Only the difference matters: releasing the view must drop exactly
    // the one reference that its property held.
    uint32_t held = objc_retainCount(obj(value));
    a = nullptr;
    EXPECT_EQ(objc_retainCount(obj(value)), held - 1);
}

}  // namespace
