/*
 * Decides which icon class and icon view class the home screen gets for an app, and whether the
 * app's themed icon is on. iconClass walks the snapshot's enabled themes and messages self for
 * each theme's verdict, then for the class. iconEnabledForBundleIdentifier looks for theme files
 * on disk and then at the stored choice. iconClass and the view class method fall back to the
 * implementation kept in their slot when they find no class.
 */
#include <morvane/engine/ClassSelection.h>

#include <morvane/engine/ClassNames.h>
#include <morvane/engine/KeptString.h>
#include <morvane/engine/Snapshot.h>
#include <morvane/engine/ThemePaths.h>

#include <morvane/Shared.h>

namespace morvane::engine {

namespace {

// Found by name at every answer, as the home screen's other code would find them.
Class classNamed(ConstantText name) { return NSClassFromString(keptString(name)); }

}  // namespace

Class iconClass(id self, SEL _cmd) {
    objc::assertMainThread();
    const Snapshot& s = snapshot();
    if (s.masterSwitch) {
        for (auto& theme : *s.enabledThemeOrder) {
            id bundleIdentifier = objc::send<id>(self, "bundleIdentifier"_sel);
            if (!objc::send<bool>(self, "isEnabledWithEnabledTheme:bundleIdentifier:"_sel, static_cast<id>(theme.get()),
                                  bundleIdentifier))
                continue;
            // A subclass that could not be created leaves the app to the platform.
            if (Class cls = objc::send<Class>(self, "getMorvaneClass"_sel)) return cls;
            // The class depends on the bundle identifier alone, so a later theme would only repeat
            // the failed lookup.
            break;
        }
    }
    return objc::call<Class>(ApplicationInfoSlots::iconClass, self, _cmd);
}

Class getMorvaneClass(id self, SEL) {
    objc::assertMainThread();
    auto* bundleIdentifier = objc::cast<NSString>(objc::send<id>(self, "bundleIdentifier"_sel));
    if (bundleIdentifier && *bundleIdentifier == kClockBundleIdentifier)
        return classNamed(kMorvaneClockApplicationIconName);
    if (bundleIdentifier && *bundleIdentifier == kCalendarBundleIdentifier)
        return classNamed(kMorvaneCalendarApplicationIconName);
    // Also the answer when the bundle identifier is missing or not a string. The result is null if
    // no class of that name is registered, which iconClass handles.
    return classNamed(kMorvaneApplicationIconName);
}

template <ViewKind K>
constexpr const char* iconViewClassName() {
    return K == ViewKind::Calendar ? kMorvaneCalendarIconViewName
           : K == ViewKind::Clock  ? kMorvaneClockIconViewName
                                   : kMorvaneIconViewName;
}

template <ViewKind K>
Class iconImageViewClassForLocation(id self, SEL _cmd, id location) {
    objc::assertMainThread();
    if (Class cls = classNamed(iconViewClassName<K>())) return cls;
    // Only when the view subclass could not be created: the home screen needs a class.
    return objc::call<Class>(IconSlots<K>::iconImageViewClassForLocation, self, _cmd, location);
}

// The template's body is visible only in this source file, so a further view kind needs its own
// instantiation here to link.
template Class iconImageViewClassForLocation<ViewKind::Generic>(id, SEL, id);
template Class iconImageViewClassForLocation<ViewKind::Calendar>(id, SEL, id);
template Class iconImageViewClassForLocation<ViewKind::Clock>(id, SEL, id);

// The first theme in order that holds a candidate file decides alone: if its stored choice is not
// the themed one, the answer is false even when a later theme has a file too.
bool iconEnabledForBundleIdentifier(id, SEL, id bundleIdentifier) {
    objc::assertMainThread();
    NSString* chosen = keptString("");
    for (auto& item : *snapshot().enabledThemeOrder) {
        auto* theme = objc::cast<NSString>(item.get());
        if (!isThemeFolderName(theme)) continue;
        bool holdsFile = false;
        NSArrayRef candidates = enablementCandidates(theme, bundleIdentifier);
        for (auto& candidate : *candidates)
            if ((holdsFile = NSFileManager::defaultManager()->fileExistsAtPath(objc::cast<NSString>(candidate.get()))))
                break;
        if (holdsFile) {
            chosen = theme;
            break;
        }
    }
    // Reached with the initial text when no theme holds a file; an absent choice counts as not
    // enabled.
    auto choice = storedChoice(chosen, bundleIdentifier);
    return choice && *choice == kChoiceThemed;
}

}  // namespace morvane::engine
