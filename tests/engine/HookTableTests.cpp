// The installer's skipping: a class it cannot find (or a subclass it cannot create)
// skips the steps that name it and those derived from it, and nothing else. This
// program has none of the home screen's classes; each case builds stand-ins of its
// own under names of its own.
#include <morvane/engine/ClassSelection.h>
#include <morvane/engine/HookTable.h>
#include <morvane/engine/IconViews.h>

#include <CoreGraphics/CGGeometry.h>
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace engine = morvane::engine;

// Empty bodies standing in for the platform's view methods. The tests compare and look up
// implementations and never send these messages, so nothing needs to happen in them.
void noTraits(id, SEL, id) {}
void noFrame(id, SEL, CGRect) {}
void noIcon(id, SEL, id, id, bool) {}
// What the platform's icons answer; the engine's answer only when its view
// subclass cannot be found (here never: this program has none under the real names).
Class platformViewClass(id, SEL, id) { return NSObject::class_(); }
// A null answer is enough here, because the test compares iconClass's implementation and never
// calls it.
Class noIconClass(id, SEL) { return nullptr; }

Class standIn(const std::string& name, Class superclass) {
    Class cls = objc_allocateClassPair(superclass ? superclass : NSObject::class_(), name.c_str(), 0);
    objc_registerClassPair(cls);
    return cls;
}
void viewMethods(Class cls) {
    objc::addFunction(cls, "traitCollectionDidChange:", &noTraits);
    objc::addFunction(cls, "setFrame:", &noFrame);
    objc::addFunction(cls, "setIcon:location:animated:", &noIcon);
}

// Returns the implementation behind a selector, so a check can tell which function is installed
// and not merely that some method answers. Class methods are looked up by passing the metaclass.
IMP own(Class cls, const char* sel) { return method_getImplementation(class_getOwnMethod(cls, sel_registerName(sel))); }
template <class F>
IMP imp(F f) {
    // Functions of different signatures are cast to the common IMP type only so that their
    // addresses can be compared. They are not called through it.
    return reinterpret_cast<IMP>(f);
}

// Which of the five platform classes a case creates. The rows of the case table are positional, so
// they depend on this field order.
struct Present {
    bool view, clockView, appIcon, calendarIcon, info;
};

// Names of one case's classes, all prefixed so that cases never meet.
struct CaseNames {
    // Owns the characters that the pointers in names refer to, so the object must outlive every
    // use of names. A copied CaseNames would still point into the strings of the one it was copied
    // from.
    std::vector<std::string> s;
    engine::InstallationNames names;
    explicit CaseNames(const std::string& prefix) {
        for (const char* n : {"IconImageView", "ClockIconImageView", "ApplicationIcon", "CalendarApplicationIcon",
                              "ApplicationInfo", "MIconView", "MCalendarIconView", "MClockIconView", "MApplicationIcon",
                              "MCalendarApplicationIcon", "MClockApplicationIcon"})
            s.push_back(prefix + n);
        // Matched to the list of names above by position: the eleven entries of both lists must
        // stay in the same order, or a class would be created under another one's name.
        const char** fields[] = {&names.iconImageView,
                                 &names.clockIconImageView,
                                 &names.applicationIcon,
                                 &names.calendarApplicationIcon,
                                 &names.applicationInfo,
                                 &names.morvaneIconView,
                                 &names.morvaneCalendarIconView,
                                 &names.morvaneClockIconView,
                                 &names.morvaneApplicationIcon,
                                 &names.morvaneCalendarApplicationIcon,
                                 &names.morvaneClockApplicationIcon};
        // Pointers are taken only after the last push_back. Growing the vector moves the strings,
        // and a short string keeps its characters inside itself, so a pointer taken earlier could
        // dangle.
        for (size_t i = 0; i < s.size(); ++i) *fields[i] = s[i].c_str();
    }
};

TEST(Installer, AMissingClassSkipsItsStepsAndThoseDerivedFromIt) {
    // The first row has everything, the next five each lack exactly one class, and the last has
    // none. A failure in a middle row therefore points at the steps tied to that one class.
    const Present cases[] = {
        {true, true, true, true, true},      {false, true, true, true, true}, {true, false, true, true, true},
        {true, true, false, true, true},     {true, true, true, false, true}, {true, true, true, true, false},
        {false, false, false, false, false},
    };
    int n = 0;
    for (const Present& p : cases) {
        // The counter gives every row its own prefix, Case0_ to Case6_. It is already advanced
        // here, which is why the trace below prints n - 1.
        CaseNames c("Case" + std::to_string(n++) + "_");
        const auto& nm = c.names;
        Class view = p.view ? standIn(nm.iconImageView, nullptr) : nullptr;
        if (view) viewMethods(view);
        // The clock view derives from the icon image view, as on the device, when that exists.
        Class clockView = p.clockView ? standIn(nm.clockIconImageView, view) : nullptr;
        // Without the icon image view the clock view derives from NSObject and inherits no view
        // methods, so it gets them directly. This is the second row.
        if (clockView && !view) viewMethods(clockView);
        Class appIcon = p.appIcon ? standIn(nm.applicationIcon, nullptr) : nullptr;
        if (appIcon) objc::addFunction(appIcon, "iconImageViewClassForLocation:", &platformViewClass);
        Class calendarIcon = p.calendarIcon ? standIn(nm.calendarApplicationIcon, nullptr) : nullptr;
        if (calendarIcon) objc::addFunction(calendarIcon, "iconImageViewClassForLocation:", &platformViewClass);
        Class info = p.info ? standIn(nm.applicationInfo, nullptr) : nullptr;
        if (info) objc::addFunction(info, "iconClass", &noIconClass);

        engine::installHookTable(nm);
        SCOPED_TRACE("case " + std::to_string(n - 1));

        if (view) {
            EXPECT_NE(own(view, "briskenAnimatedIconView"), nullptr);
            EXPECT_NE(own(view, "setCalendarIcon:withTheme:"), nullptr);
            // The class of a class is its metaclass, so this looks for a class method where the
            // two checks above look for instance methods.
            EXPECT_NE(own(object_getClass(reinterpret_cast<id>(view)), "iconEnabledForBundleIdentifier:"), nullptr);
            EXPECT_NE(class_getProperty(view, "dayLabel"), nullptr);
        }
        // Each row ties a subclass to the one platform class it depends on. With the application
        // icon missing, for example, the generic and clock icons must both be absent while the
        // calendar icon still exists; with the icon image view missing, the clock view survives
        // and the other two views do not.
        const struct {
            const char* name;
            bool expected;
            const char* selector;
            IMP replacement;
        } subclasses[] = {
            {nm.morvaneIconView, p.view, "setFrame:", imp(&engine::IconViewHooks<engine::ViewKind::Generic>::setFrame)},
            {nm.morvaneCalendarIconView, p.view, "setIcon:location:animated:",
             imp(&engine::IconViewHooks<engine::ViewKind::Calendar>::setIconLocationAnimated)},
            {nm.morvaneClockIconView, p.clockView, "traitCollectionDidChange:",
             imp(&engine::IconViewHooks<engine::ViewKind::Clock>::traitCollectionDidChange)},
            {nm.morvaneApplicationIcon, p.appIcon,
             "iconImageViewClassForLocation:", imp(&engine::iconImageViewClassForLocation<engine::ViewKind::Generic>)},
            {nm.morvaneCalendarApplicationIcon, p.calendarIcon,
             "iconImageViewClassForLocation:", imp(&engine::iconImageViewClassForLocation<engine::ViewKind::Calendar>)},
            {nm.morvaneClockApplicationIcon, p.appIcon,
             "iconImageViewClassForLocation:", imp(&engine::iconImageViewClassForLocation<engine::ViewKind::Clock>)},
        };
        for (const auto& sub : subclasses) {
            Class cls = objc_getClass(sub.name);
            // Checked in both directions: a subclass that appears although its platform class is
            // missing fails just as an absent one does.
            EXPECT_EQ(cls != nullptr, sub.expected) << sub.name;
            if (cls) {
                EXPECT_EQ(own(cls, sub.selector), sub.replacement) << sub.name;
            }
        }
        if (Class icon = objc_getClass(nm.morvaneApplicationIcon)) {
            id instance = class_createInstance(icon, 0);
            EXPECT_EQ(objc::send<Class>(instance, "iconImageViewClassForLocation:"_sel, static_cast<id>(nullptr)),
                      NSObject::class_());
            objc_release(instance);
        }
        // The application info class gets no subclass: its iconClass is replaced in place and two
        // further methods are added to the class itself.
        if (info) {
            EXPECT_EQ(own(info, "iconClass"), imp(&engine::iconClass));
            EXPECT_NE(own(info, "getMorvaneClass"), nullptr);
            EXPECT_NE(own(info, "isEnabledBundle:withActivedTheme:"), nullptr);
        }
    }
}

// Only the icon image view and the occupied name exist, so the installer can still create the
// calendar view from the same superclass. That view shows that one refused creation does not stop
// the steps after it.
TEST(Installer, ATakenSubclassNameSkipsOnlyThatSubclassesHooks) {
    CaseNames c("Taken_");
    Class view = standIn(c.names.iconImageView, nullptr);
    viewMethods(view);
    Class taken = standIn(c.names.morvaneIconView, nullptr);  // someone else's class by that name
    engine::installHookTable(c.names);
    EXPECT_EQ(objc_getClass(c.names.morvaneIconView), taken);
    EXPECT_EQ(class_getOwnMethod(taken, "setFrame:"_sel), nullptr);
    Class calendarView = objc_getClass(c.names.morvaneCalendarIconView);
    // Stops the test here if the class is missing, so that the lookup below is not made on a null
    // class.
    ASSERT_NE(calendarView, nullptr);
    EXPECT_NE(class_getOwnMethod(calendarView, "setFrame:"_sel), nullptr);
}

// Called without names, the installer looks for the real classes, which this program lacks. It
// must return normally and leave none of its six subclasses registered.
TEST(Installer, WithoutTheHomeScreenNothingIsInstalled) {
    engine::installHookTable();
    for (const char* name :
         {"SBMorvaneIconImageView", "SBMorvaneCalendarIconImageView", "SBMorvaneClockIconImageView",
          "SBMorvaneApplicationIcon", "SBMorvaneCalendarApplicationIcon", "SBMorvaneClockApplicationIcon"})
        EXPECT_EQ(objc_getClass(name), nullptr) << name;
}

}  // namespace
