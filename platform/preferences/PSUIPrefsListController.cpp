// The Settings app's root list and the PreferenceLoader entries it shows.
#include <Preferences/PSListController.h>

#include <algorithm>

namespace {

constexpr const char* kEntries = "/Library/PreferenceLoader/Preferences";
constexpr const char* kBundles = "/Library/PreferenceBundles";
constexpr double kIconPoints = 29;

// A missing dictionary, a missing key and a value that is no string all come back as an empty
// string, so callers need just one test.
std::string stringOf(const NSDictionary* d, const char* key) {
    auto* s = d ? objc::cast<NSString>(d->objectForKey(key)) : nullptr;
    return s ? s->str() : std::string();
}

// A plain name: no folder part, nothing that climbs out of the folder it is looked up in.
bool plainName(const std::string& s) {
    // The NUL test matters because file calls that take C strings stop there and would see a
    // shorter name than the one checked. Dots inside a name are fine: "My.Page" passes, ".." does
    // not.
    return !s.empty() && s.find('/') == std::string::npos && s != "." && s != ".." && s.find('\0') == std::string::npos;
}

// The entry's icon, drawn at the Settings app's icon size (29 points) whatever its pixels.
UIImageRef iconFor(const std::string& icon, const std::string& bundleFolder) {
    if (!plainName(icon)) return nullptr;
    UIImageRef image;
    // The bundle's own folder is tried first, then the folder of the entries; an entry without a
    // bundle has only the second.
    for (const std::string& folder : {bundleFolder, std::string(kEntries)}) {
        if (folder.empty()) continue;
        if ((image = UIImage::imageWithContentsOfFile(ns::str(folder + "/" + icon)))) break;
    }
    // With no bitmap there are no pixels to measure, so the image, or null, is returned as it is.
    if (!image || !image->CGImage()) return image;
    const double pixels = static_cast<double>(std::max(image->CGImage()->width(), image->CGImage()->height()));
    // The scale is pixels per point, taken from the longer side so that neither side exceeds 29
    // points: 58 by 58 pixels gives scale 2, and 87 by 58 gives scale 3, drawn 29 points wide and
    // about 19 high.
    return UIImage::imageWithCGImage(image->CGImage(), pixels / kIconPoints);
}

}  // namespace

// Turns each usable plist into a link specifier, then sorts them and puts one group in front. A
// bad entry is skipped by itself and the rest are still listed.
NSArrayRef PSUIPrefsListController::preferenceLoaderSpecifiers() {
    auto out = NSMutableArray::array();
    auto* fm = NSFileManager::defaultManager();
    auto names = fm->contentsOfDirectoryAtPath(ns::str(kEntries));
    std::vector<std::pair<std::string, PSSpecifierRef>> rows;
    // An unreadable or absent folder gives an empty array, not null, which the -specifiers message
    // below relies on to tell "read, none found" from "not read yet".
    if (!names) return out;
    for (auto& n : *names) {
        auto* name = objc::cast<NSString>(n.get());
        if (!name || !name->hasSuffix(".plist")) continue;
        auto plist = NSDictionary::dictionaryWithContentsOfFile(ns::str(std::string(kEntries) + "/" + name->str()));
        auto* entry = plist ? objc::cast<NSDictionary>(plist->objectForKey("entry")) : nullptr;
        if (!entry) {
            NSLog("Preferences: %@ has no entry dictionary; not listed", static_cast<id>(name));
            continue;
        }
        std::string cell = stringOf(entry, "cell"), bundle = stringOf(entry, "bundle");
        std::string label = stringOf(entry, "label");
        // The label falls back to the bundle name, then to the file name: "Foo.plist" with neither
        // is listed as "Foo".
        if (label.empty()) label = bundle.empty() ? name->stringByDeletingPathExtension()->str() : bundle;
        // An entry that names no cell type counts as a link.
        if (!cell.empty() && cell != "PSLinkCell") {
            NSLog("Preferences: %@ asks for a %s row; only PSLinkCell entries are listed", static_cast<id>(name),
                  cell.c_str());
            continue;
        }
        std::string folder;
        if (!bundle.empty()) {
            // The name becomes part of a path, so it has to stay directly inside kBundles: "Foo"
            // leads to /Library/PreferenceBundles/Foo.bundle, while "../Foo" is refused.
            if (!plainName(bundle)) {
                NSLog("Preferences: %@ names the bundle \"%s\", which is no bundle name; not listed",
                      static_cast<id>(name), bundle.c_str());
                continue;
            }
            folder = std::string(kBundles) + "/" + bundle + ".bundle";
        }
        auto specifier = PSSpecifier::specifier(ns::str(label), PSLinkCell);
        // Without this property openSpecifier finds no path and returns quietly, so a row with no
        // bundle is shown but opens nothing.
        if (!folder.empty()) specifier->setProperty(static_cast<id>(ns::str(folder)), PSBundlePathKey);
        // Counts as true when the entry leaves it out or gives something other than a number.
        auto* isController = objc::cast<NSNumber>(entry->objectForKey("isController"));
        specifier->setProperty(
            static_cast<id>(NSNumber::numberWithBool(isController ? isController->boolValue() : true).get()),
            PSIsControllerKey);
        if (UIImageRef icon = iconFor(stringOf(entry, "icon"), folder))
            specifier->setProperty(static_cast<id>(icon.get()), PSIconImageKey);
        specifier->setProperty(static_cast<id>(ns::str(name->str())), ns::str("entryFile"));
        rows.emplace_back(label, specifier);
    }
    // Compares bytes, so "Zoo" sorts before "apple". Being stable, it keeps entries with equal
    // labels in the order the folder listing gave them.
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // The nameless group opens the single section without a header; with no rows it is left out,
    // so the table has no sections at all.
    if (!rows.empty()) out->addObject(static_cast<id>(PSSpecifier::specifier(nullptr, PSGroupCell).get()));
    for (auto& [label, specifier] : rows) out->addObject(static_cast<id>(specifier.get()));
    return out;
}

void PSUIPrefsListController::registerMessages(Class c) {
    objc::addFunction(
        c, "init", +[](id self, SEL) -> id {
            // sendSuper is given this class by name, not the class of self, so the lookup still
            // starts at the right parent when self is of a subclass.
            self = objc::sendSuper<id>(self, PSUIPrefsListController::class_(), "init"_sel);
            objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str("Settings")));
            // Has to follow the parent's init, which sets the mode to "never" for settings pages.
            objc::send<void>(objc::send<id>(self, "navigationItem"_sel), "setLargeTitleDisplayMode:"_sel,
                             static_cast<long>(UINavigationItemLargeTitleDisplayModeAlways));
            return self;
        });
    objc::addFunction(
        c, "specifiers", +[](id self, SEL) -> id {
            id have = objc::sendSuper<id>(self, PSUIPrefsListController::class_(), "specifiers"_sel);
            // The parent answers null until a list has been stored, so the entries are read on the
            // first request and kept from then on.
            if (have) return have;
            auto list = PSUIPrefsListController::preferenceLoaderSpecifiers();
            // The parent stores the list before it reloads a loaded table, so the -specifiers
            // messages caused by that reload find it and do not read the folder again.
            objc::sendSuper<void>(self, PSUIPrefsListController::class_(), "setSpecifiers:"_sel,
                                  static_cast<id>(list.get()));
            return objc::sendSuper<id>(self, PSUIPrefsListController::class_(), "specifiers"_sel);
        });
}

MV_OBJC_IMPLEMENT(PSUIPrefsListController, PSListController, &PSUIPrefsListController::registerMessages)

namespace {
// The constructor of the static object below runs at program start and touches each class once,
// parents ahead of their subclasses, so they are registered before code looks them up by name.
struct RegisterPreferences {
    RegisterPreferences() {
        (void)PSSpecifier::class_();
        (void)PSViewController::class_();
        (void)PSTableCell::class_();
        (void)PSListController::class_();
        (void)PSUIPrefsListController::class_();
    }
} registerPreferences;
}  // namespace
