#include <morvane/engine/ThemePaths.h>

#include <morvane/engine/KeptString.h>

#include <morvane/Shared.h>

#include <string>

namespace morvane::engine {

namespace {

// What "%@" prints for the object: the text of a string (no copy), "(null)" for
// nothing. `spare` holds the text of anything else.
const std::string& text(id obj, std::string& spare) {
    if (auto* s = objc::cast<NSString>(obj)) return s->str();
    spare = ns::describe(obj);
    return spare;
}

// "<root><theme>/Icons/<bundle identifier><suffix>.<extension>", by plain joining.
NSStringRef iconPath(const char* root, const std::string& theme, const std::string& bundleId, const std::string& suffix,
                     const char* extension) {
    std::string path = root;
    path.reserve(path.size() + theme.size() + bundleId.size() + suffix.size() + 12);
    path += theme;
    path += "/Icons/";
    path += bundleId;
    path += suffix;
    path += '.';
    path += extension;
    return NSString::string(std::move(path));
}

bool exists(const NSString* path) { return NSFileManager::defaultManager()->fileExistsAtPath(path); }

// The lookup's own test of the path it answers travels with the path object, which
// the lookup made: the icon update reads it instead of testing the file again.
char kTestedKey;
id testedMark(bool exists) {
    static NSNumber* const yes = NSNumber::numberWithBool(true).release();
    static NSNumber* const no = NSNumber::numberWithBool(false).release();
    return exists ? yes : no;
}

}  // namespace

bool isThemeFolderName(const NSString* theme) {
    if (!theme) return false;
    const std::string& s = theme->str();
    // A NUL would end the path early at the file system: "a.theme\0x" names "a.theme".
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

std::optional<long long> storedChoice(id theme, id bundleIdentifier) {
    auto settings = NSDictionary::dictionaryWithContentsOfFile(keptString(kSettingsPath));
    // No theme has a name that is not a folder name: the empty name of "no theme"
    // included, even when the file holds a key of that name.
    if (!settings || !isThemeFolderName(objc::cast<NSString>(theme)) || !bundleIdentifier) return std::nullopt;
    auto* perTheme = objc::cast<NSDictionary>(settings->objectForKey(theme));
    if (!perTheme) return std::nullopt;
    id value = perTheme->objectForKey(bundleIdentifier);
    if (!value) return std::nullopt;
    if (auto* n = objc::cast<NSNumber>(value)) return n->longLongValue();
    return -1;  // recorded, but not the checkmark
}

id getIconPathAndTheme(id, SEL, id theme, id bundleIdentifier, id darkModeSuffix) {
    objc::assertMainThread();
    auto* themeName = objc::cast<NSString>(theme);
    if (!isThemeFolderName(themeName)) {
        // No candidate is built from such a name; an empty path names no file.
        return objc::autoreleased(NSArray::of(keptString(""), theme ? theme : keptString("")));
    }
    std::string spareB, spareS;
    const std::string &t = themeName->str(), &b = text(bundleIdentifier, spareB), &s = text(darkModeSuffix, spareS);
    struct Candidate {
        const char* root;
        bool suffixed;
        const char* extension;
    };
    static constexpr Candidate kCandidates[] = {
        {kThemeRootFirst, true, "gif"},  {kThemeRootFirst, false, "gif"},  {kThemeRootFirst, true, "png"},
        {kThemeRootFirst, false, "png"}, {kThemeRootSecond, false, "gif"},
    };
    NSStringRef path;
    std::string tried;  // with the empty suffix, candidates 1 and 2 (and 3 and 4) are one path
    bool found = false;
    for (const Candidate& c : kCandidates) {
        path = iconPath(c.root, t, b, c.suffixed ? s : std::string(), c.extension);
        if (path->str() == tried) continue;
        tried = path->str();
        if ((found = exists(path))) break;
    }
    objc_setAssociatedObject(path.get(), &kTestedKey, testedMark(found), OBJC_ASSOCIATION_ASSIGN);
    return objc::autoreleased(NSArray::of(path.get(), themeName));
}

bool answeredPathExists(const NSString* path) {
    if (!path) return false;
    id mark = objc_getAssociatedObject(const_cast<NSString*>(path), &kTestedKey);
    return mark ? mark == testedMark(true) : exists(path);
}

NSArrayRef enablementCandidates(NSString* theme, id bundleIdentifier) {
    std::string spare;
    const std::string &t = theme->str(), &b = text(bundleIdentifier, spare);
    return NSArray::of(iconPath(kThemeRootFirst, t, b, "", "gif").get(),
                       iconPath(kThemeRootFirst, t, b, "", "png").get(),
                       iconPath(kThemeRootSecond, t, b, "", "gif").get());
}

bool isEnabledWithEnabledTheme(id self, SEL, id theme, id bundleIdentifier) {
    objc::assertMainThread();
    auto* themeName = objc::cast<NSString>(theme);
    if (!isThemeFolderName(themeName)) return false;
    NSArrayRef candidates = enablementCandidates(themeName, bundleIdentifier);
    for (auto& candidate : *candidates) {
        if (objc::send<bool>(self, "isEnabledBundle:withActivedTheme:"_sel, static_cast<id>(candidate.get()), theme))
            return true;
    }
    return false;
}

bool isEnabledBundleWithActivedTheme(id self, SEL, id path, id theme) {
    objc::assertMainThread();
    if (!exists(objc::cast<NSString>(path))) return false;
    // The receiver's own identifier: the only caller builds the path from it.
    id bundleIdentifier = objc::send<id>(self, "bundleIdentifier"_sel);
    auto choice = storedChoice(theme, bundleIdentifier);
    return !choice || *choice == kChoiceThemed;
}

}  // namespace morvane::engine
