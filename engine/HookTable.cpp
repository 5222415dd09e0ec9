// The installation, in order: one section per class, each added selector or hook
// beside the function that it installs. Nothing is ever removed or installed again.
#include <morvane/engine/HookTable.h>

#include <morvane/engine/CalendarOverlay.h>
#include <morvane/engine/ClassSelection.h>
#include <morvane/engine/IconViews.h>
#include <morvane/engine/Previous.h>
#include <morvane/engine/ThemePaths.h>

#include <substrate.h>

#include <set>
#include <string>

namespace morvane::engine {

namespace {

// ---- the three properties of SBIconImageView ------------------------------------------
// Associated objects (retain, non-atomic), each keyed by its getter, so that getter
// and setter of one property share the key.

template <auto Getter>
const void* keyOf() {
    return reinterpret_cast<const void*>(Getter);
}

id dateLabel(id self, SEL) { return objc_getAssociatedObject(self, keyOf<&dateLabel>()); }
void setDateLabel(id self, SEL, id value) {
    objc_setAssociatedObject(self, keyOf<&dateLabel>(), value, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

id dayLabel(id self, SEL) { return objc_getAssociatedObject(self, keyOf<&dayLabel>()); }
void setDayLabel(id self, SEL, id value) {
    objc_setAssociatedObject(self, keyOf<&dayLabel>(), value, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

id briskenAnimatedIconView(id self, SEL) { return objc_getAssociatedObject(self, keyOf<&briskenAnimatedIconView>()); }
void setBriskenAnimatedIconView(id self, SEL, id value) {
    objc_setAssociatedObject(self, keyOf<&briskenAnimatedIconView>(), value, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// ---- the runtime's operations, as the table names them ----------------------------------

template <class F>
IMP imp(F f) {
    return reinterpret_cast<IMP>(f);
}

// Strong, non-atomic, of the given object type.
void addProperty(Class cls, const char* name, const char* type) {
    const objc_property_attribute_t attributes[] = {{"T", type}, {"&", ""}, {"N", ""}};
    class_addProperty(cls, name, attributes, 3);
}

template <class F>
void addMethod(Class cls, const char* selector, F f, const char* types) {
    class_addMethod(cls, sel_registerName(selector), imp(f), types);  // never replaces
}

template <class F>
void hook(Class cls, const char* selector, F replacement, IMP* previous) {
    MSHookMessageEx(cls, sel_registerName(selector), imp(replacement), previous);
}

// Nothing when the name is taken; the caller then skips the subclass's hooks.
Class createSubclass(Class superclass, const char* name) {
    Class cls = objc_allocateClassPair(superclass, name, 0);
    if (cls) objc_registerClassPair(cls);
    return cls;
}

template <ViewKind K>
void hookIconView(Class cls) {
    using H = IconViewHooks<K>;
    using S = IconViewSlots<K>;
    hook(cls, "traitCollectionDidChange:", &H::traitCollectionDidChange, &S::traitCollectionDidChange);
    hook(cls, "setFrame:", &H::setFrame, &S::setFrame);
    hook(cls, "setIcon:location:animated:", &H::setIconLocationAnimated, &S::setIconLocationAnimated);
}

template <ViewKind K>
void hookIcon(Class cls) {
    hook(cls, "iconImageViewClassForLocation:", &iconImageViewClassForLocation<K>,
         &IconSlots<K>::iconImageViewClassForLocation);
}

// Every set of names installed so far. Hooking a method again with the same
// replacement would make the replacement its own previous implementation.
bool firstInstallation(const InstallationNames& n) {
    static auto* installed = new std::set<std::string>;
    std::string key;
    for (const char* name : {n.iconImageView, n.clockIconImageView, n.applicationIcon, n.calendarApplicationIcon,
                             n.applicationInfo, n.morvaneIconView, n.morvaneCalendarIconView, n.morvaneClockIconView,
                             n.morvaneApplicationIcon, n.morvaneCalendarApplicationIcon, n.morvaneClockApplicationIcon})
        key.append(name ? name : "").push_back('\n');
    return installed->insert(std::move(key)).second;
}

}  // namespace

void installHookTable(const InstallationNames& names) {
    objc::assertMainThread();
    if (!firstInstallation(names)) return;
    // ---- SBIconImageView: three properties and their accessors, six methods, one class method ----
    if (Class view = objc_getClass(names.iconImageView)) {
        Class viewMeta = object_getClass(reinterpret_cast<id>(view));
        addProperty(view, "dateLabel", "@\"CATextLayer\"");
        addMethod(view, "dateLabel", &dateLabel, "@@:");
        addMethod(view, "setDateLabel:", &setDateLabel, "v@:@");
        addProperty(view, "dayLabel", "@\"CATextLayer\"");
        addMethod(view, "dayLabel", &dayLabel, "@@:");
        addMethod(view, "setDayLabel:", &setDayLabel, "v@:@");
        addProperty(view, "briskenAnimatedIconView", "@\"FLAnimatedImageView\"");
        addMethod(view, "briskenAnimatedIconView", &briskenAnimatedIconView, "@@:");
        addMethod(view, "setBriskenAnimatedIconView:", &setBriskenAnimatedIconView, "v@:@");
        addMethod(view, "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:", &getIconPathAndTheme,
                  "@@:@@@");
        addMethod(view, "createAnimatedIcon:", &createAnimatedIcon, "v@:@");
        addMethod(view, "setCalendarFrameWithTheme:", &setCalendarFrameWithTheme, "v@:@");
        addMethod(viewMeta, "iconEnabledForBundleIdentifier:", &iconEnabledForBundleIdentifier, "B@:@");
        addMethod(view, "setAnimatedIcon:withCalendar:", &setAnimatedIconWithCalendar, "v@:@B");
        addMethod(view, "colorWithHex:", &colorWithHex, "@@:@");
        addMethod(view, "setCalendarIcon:withTheme:", &setCalendarIconWithTheme, "v@:@@");

        // ---- SBMorvaneIconImageView : SBIconImageView ----
        if (Class cls = createSubclass(view, names.morvaneIconView)) hookIconView<ViewKind::Generic>(cls);

        // ---- SBMorvaneCalendarIconImageView : SBIconImageView ----
        if (Class cls = createSubclass(view, names.morvaneCalendarIconView)) hookIconView<ViewKind::Calendar>(cls);
    }

    // ---- SBMorvaneClockIconImageView : SBClockApplicationIconImageView ----
    if (Class clockView = objc_getClass(names.clockIconImageView))
        if (Class cls = createSubclass(clockView, names.morvaneClockIconView)) hookIconView<ViewKind::Clock>(cls);

    // ---- SBMorvaneApplicationIcon : SBApplicationIcon ----
    Class applicationIcon = objc_getClass(names.applicationIcon);
    if (applicationIcon)
        if (Class cls = createSubclass(applicationIcon, names.morvaneApplicationIcon)) hookIcon<ViewKind::Generic>(cls);

    // ---- SBMorvaneCalendarApplicationIcon : SBCalendarApplicationIcon ----
    if (Class calendarIcon = objc_getClass(names.calendarApplicationIcon))
        if (Class cls = createSubclass(calendarIcon, names.morvaneCalendarApplicationIcon))
            hookIcon<ViewKind::Calendar>(cls);

    // ---- SBMorvaneClockApplicationIcon : SBApplicationIcon (not a clock icon class) ----
    if (applicationIcon)
        if (Class cls = createSubclass(applicationIcon, names.morvaneClockApplicationIcon))
            hookIcon<ViewKind::Clock>(cls);

    // ---- SBApplicationInfo: the enablement check, the icon class decision ----
    if (Class info = objc_getClass(names.applicationInfo)) {
        addMethod(info, "isEnabledWithEnabledTheme:bundleIdentifier:", &isEnabledWithEnabledTheme, "B@:@@");
        hook(info, "iconClass", &iconClass, &ApplicationInfoSlots::iconClass);
        addMethod(info, "isEnabledBundle:withActivedTheme:", &isEnabledBundleWithActivedTheme, "B@:@@");
        addMethod(info, "getMorvaneClass", &getMorvaneClass, "#@:");
    }
}

}  // namespace morvane::engine
