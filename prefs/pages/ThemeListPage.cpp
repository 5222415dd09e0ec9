// The theme list: both theme roots scanned, the stored lists reconciled with what
// is on disk, every drag and "Reset Themes" saved at once.
#include <morvane/prefs/PageClasses.h>
#include <morvane/prefs/PageSupport.h>
#include <morvane/prefs/SettingsStore.h>

#include <UIKit/UIKit.h>
#include <UIKit/UITableView.h>
#include <morvane/Shared.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using namespace morvane;
using namespace morvane::prefs;
using Page = MorvaneThemeListController;

Page* page(id self) { return static_cast<Page*>(self); }
long sectionOf(id path) { return objc::send<long>(path, "section"_sel); }
long rowOf(id path) { return objc::send<long>(path, "row"_sel); }

// A stored theme list as the page keeps it: a mutable copy of a list of strings.
// Anything else under the key counts as no list.
NSMutableArrayRef storedList(const NSDictionary* settings, const char* key) {
    auto* list = settings ? objc::cast<NSArray>(settings->objectForKey(key)) : nullptr;
    auto copy = NSMutableArray::array();
    if (!list) return copy;
    for (auto& item : *list)
        if (objc::cast<NSString>(item.get())) copy->addObject(item.get());
    return copy;
}

// Step of the scan for one root: every entry whose extension is "theme", in the
// order the file system lists them, with its Info.plist (or none) remembered.
void scanRoot(Page* p, const char* root) {
    std::string folder(root);
    folder.pop_back();  // the listing is of the folder itself, without its trailing "/"
    NSArrayRef entries = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(ns::str(folder));
    if (!entries) return;
    NSString* base = ns::str(root);
    for (auto& item : *entries) {
        auto* name = objc::cast<NSString>(item.get());
        if (!name || !(*name->pathExtension() == kThemeExtension)) continue;
        NSStringRef infoPath =
            NSString::stringWithFormat("%@/Info.plist", base->stringByAppendingPathComponent(name->str()));
        NSDictionaryRef info = NSDictionary::dictionaryWithContentsOfFile(infoPath);
        p->allIdentifiers->addObject(static_cast<id>(name));
        p->themeInfoDicts->setObject(static_cast<id>(info.get()), static_cast<id>(name));  // nothing removes
    }
}

std::string_view nameOf(const objc::strong<NSObject>& item) { return static_cast<NSString*>(item.get())->str(); }

// The stored lists against the scan. Each theme on disk gets one row: where the
// first copy of its name in the stored enabled list puts it, else where the first
// copy in the stored disabled list does; a stored name whose folder is gone gets
// none. What is left of the scan is new on disk and starts disabled (twice when in
// both roots). Names are looked up in sets, so a list that names a theme thousands
// of times costs one pass and still gives one row.
void reconcile(Page* p, NSArray* storedEnabled, NSArray* storedDisabled) {
    std::unordered_set<std::string_view> scanned, placed;
    for (auto& item : *p->allIdentifiers) scanned.insert(nameOf(item));
    auto kept = [&](const NSArray* stored) {
        auto out = NSMutableArray::array();
        for (auto& item : *stored)
            if (scanned.count(nameOf(item)) && placed.insert(nameOf(item)).second) out->addObject(item.get());
        return out;
    };
    p->enabledIdentifiers = kept(storedEnabled);
    p->disabledIdentifiers = kept(storedDisabled);
    for (auto& item : *p->allIdentifiers)
        if (!placed.count(nameOf(item))) p->disabledIdentifiers->addObject(item.get());
    p->allIdentifiers->removeAllObjects();
}

// Both lists as the page shows them, from the settings given (or none) and what is
// on disk now: both roots scanned with their Info.plists, the stored lists reconciled.
void buildLists(Page* p, const NSDictionary* settings) {
    NSMutableArrayRef stored[2] = {storedList(settings, kEnabledThemesKey), storedList(settings, kDisabledThemesKey)};
    p->allIdentifiers = NSMutableArray::array();
    p->themeInfoDicts = NSMutableDictionary::dictionary();
    scanRoot(p, kThemeRootFirst);
    scanRoot(p, kThemeRootSecond);
    reconcile(p, stored[0], stored[1]);
}

id init(id self, SEL cmd) {
    self = objc::sendSuper<id>(self, Page::class_(), cmd);
    if (!self) return nullptr;
    Page* p = page(self);
    objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str("Themes")));
    setRightButton(self, "Reset Themes", "resetThemes"_sel);
    NSDictionaryRef settings = readSettings();
    p->enabledKey = NSString::string(kEnabledThemesKey);
    p->disabledKey = NSString::string(kDisabledThemesKey);
    buildLists(p, settings);
    if (objc::send<bool>(self, "isViewLoaded"_sel)) {
        id table = objc::send<id>(self, "view"_sel);
        objc::send<void>(table, "setEditing:animated:"_sel, true, false);
        objc::send<void>(table, "reloadData"_sel);
    }
    return self;
}

void loadView(id self, SEL) {
    id table = makeGroupedTable(self);
    objc::send<void>(table, "setAllowsSelectionDuringEditing:"_sel, true);
    // Always editing: every row shows its reorder control and still takes a tap.
    objc::send<void>(table, "setEditing:animated:"_sel, true, false);
    objc::send<void>(self, "setView:"_sel, table);
}

long numberOfSections(id, SEL, id) { return 2; }

id titleForHeader(id, SEL, id, long section) {
    return ns::str(section == 0 ? "Enabled Themes" : section == 1 ? "Disabled Themes" : "");
}

void willDisplayFooter(id, SEL, id, id footerView, long) { centreFooterText(footerView); }

id arrayForSection(id self, SEL, long section) {
    if (section == 0) return page(self)->enabledIdentifiers.get();
    if (section == 1) return page(self)->disabledIdentifiers.get();
    return nullptr;
}

NSArray* listOf(id self, long section) {
    return objc::cast<NSArray>(objc::send<id>(self, "arrayForSection:"_sel, section));
}

long numberOfRows(id self, SEL, id, long section) {
    NSArray* list = listOf(self, section);
    return list ? static_cast<long>(list->count()) : 0;
}

// The theme name of a row, or nothing for a row that is not there.
NSString* themeAt(id self, id path) {
    NSArray* list = listOf(self, sectionOf(path));
    const long row = rowOf(path);
    if (!list || row < 0 || row >= static_cast<long>(list->count())) return nullptr;
    return objc::cast<NSString>(list->objectAtIndex(static_cast<unsigned long>(row)));
}

// The row's picture: an absolute path as it is, anything else inside the theme's
// folder under the first root, else under the second.
id pictureFor(NSString* theme, id value) {
    auto* picture = objc::cast<NSString>(value);
    if (!picture) return nullptr;
    NSStringRef path;
    if (picture->hasPrefix("/")) {
        path = picture;
    } else {
        std::string first = std::string(kThemeRootFirst) + "%@/%@";
        path = NSString::stringWithFormat(first.c_str(), theme, picture);
        if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) {
            std::string second = std::string(kThemeRootSecond) + "%@/%@";
            path = NSString::stringWithFormat(second.c_str(), theme, picture);
        }
    }
    return objc::send<id>(reinterpret_cast<id>(UIImage::class_()), "imageWithContentsOfFile:"_sel,
                          static_cast<id>(path.get()));
}

id cellForRow(id self, SEL, id table, id path) {
    id cell = objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel, static_cast<id>(keptText("cell")));
    if (!cell)
        cell = autoreleasedNew(
            objc::send<id>(allocOf(MorvaneTableViewCell::class_()), "initWithStyle:reuseIdentifier:"_sel,
                           static_cast<long>(UITableViewCellStyleSubtitle), static_cast<id>(keptText("cell"))));
    NSString* theme = themeAt(self, path);
    auto* info =
        theme ? objc::cast<NSDictionary>(page(self)->themeInfoDicts->objectForKey(static_cast<id>(theme))) : nullptr;
    auto* name = info ? objc::cast<NSString>(info->objectForKey("displayName")) : nullptr;
    objc::send<void>(objc::send<id>(cell, "textLabel"_sel), "setText:"_sel, static_cast<id>(name ? name : ns::str("")));
    id picture = theme && info ? pictureFor(theme, info->objectForKey("icon")) : nullptr;
    objc::send<void>(objc::send<id>(cell, "imageView"_sel), "setImage:"_sel, picture);
    return cell;
}

double heightForRow(id, SEL, id, id) { return 44; }
long editingStyle(id, SEL, id, id) { return UITableViewCellEditingStyleNone; }
bool shouldIndent(id, SEL, id, id) { return false; }
bool canEdit(id, SEL, id, id) { return true; }
id targetForMove(id, SEL, id, id, id proposed) { return proposed; }

// Each name once: a new theme of both roots shows twice but is stored once.
void dropRepeats(NSMutableArray* list, std::unordered_set<std::string>& seen) {
    auto once = NSMutableArray::array();
    for (auto& item : *list)
        if (seen.insert(std::string(nameOf(item))).second) once->addObject(item.get());
    list->removeAllObjects();
    list->addObjectsFromArray(once);
}

// The save, through the update procedure: the lists are built again from the
// settings as stored now and the folders as they are now, the pending change (a
// move or a reset) is made on them by theme name, and the result is stored and
// becomes the page's. So a theme another writer enabled or installed while the
// page was open keeps its place. A change that finds nothing to do writes nothing.
void flushSettings(id self, SEL) {
    Page* p = page(self);
    auto change = std::move(p->pendingChange);
    p->pendingChange = nullptr;
    (void)updateSettingsIfChanged([&](NSMutableDictionary* d) {
        buildLists(p, d);
        if (change && !change(p->enabledIdentifiers, p->disabledIdentifiers)) return false;
        std::unordered_set<std::string> seen;
        dropRepeats(p->enabledIdentifiers, seen);
        dropRepeats(p->disabledIdentifiers, seen);
        if (p->enabledKey)
            d->setObject(static_cast<id>(p->enabledIdentifiers.get()), static_cast<id>(p->enabledKey.get()));
        if (p->disabledKey)
            d->setObject(static_cast<id>(p->disabledIdentifiers.get()), static_cast<id>(p->disabledKey.get()));
        return true;
    });
}

void reloadTable(id self) {
    if (objc::send<bool>(self, "isViewLoaded"_sel))
        objc::send<void>(objc::send<id>(self, "view"_sel), "reloadData"_sel);
}

// The nearest name other than `name` from `from` on in the direction `step`, or nothing.
NSStringRef neighbour(const std::vector<NSStringRef>& list, long from, long step, const NSString* name) {
    for (long i = from; i >= 0 && i < static_cast<long>(list.size()); i += step)
        if (!list[static_cast<size_t>(i)]->isEqualToString(name)) return list[static_cast<size_t>(i)];
    return nullptr;
}

// A drag as the user made it: the theme, by name, dropped into a section between
// the two themes it landed between on screen. The save puts it there in the lists
// as they are stored by then: after the theme above it, else before the one below
// it, else at the top or the end where it was dropped there.
void moveRow(id self, SEL, id, id from, id to) {
    Page* p = page(self);
    NSMutableArray* source = sectionOf(from) == 1 ? p->disabledIdentifiers.get() : p->enabledIdentifiers.get();
    NSMutableArray* destination = sectionOf(to) == 1 ? p->disabledIdentifiers.get() : p->enabledIdentifiers.get();
    const long fromRow = rowOf(from);
    // The table only proposes rows that exist; a message from elsewhere moves nothing it cannot.
    if (fromRow < 0 || fromRow >= static_cast<long>(source->count())) return;
    NSStringRef name(objc::cast<NSString>(source->objectAtIndex(static_cast<unsigned long>(fromRow))));
    if (!name) return;
    std::vector<NSStringRef> landed;
    for (auto& item : *destination) landed.emplace_back(objc::cast<NSString>(item.get()));
    if (source == destination) landed.erase(landed.begin() + fromRow);
    const long toRow = std::clamp(rowOf(to), 0L, static_cast<long>(landed.size()));
    NSStringRef above = neighbour(landed, toRow - 1, -1, name), below = neighbour(landed, toRow, 1, name);
    const bool toDisabled = sectionOf(to) == 1;
    p->pendingChange = [name, above, below, toDisabled, toRow](NSMutableArray* enabled, NSMutableArray* disabled) {
        if (!enabled->containsObject(static_cast<id>(name.get())) &&
            !disabled->containsObject(static_cast<id>(name.get())))
            return false;  // gone from disk, or from the lists, since the page showed it
        enabled->removeObject(static_cast<id>(name.get()));
        disabled->removeObject(static_cast<id>(name.get()));
        NSMutableArray* list = toDisabled ? disabled : enabled;
        const long count = static_cast<long>(list->count());
        const long afterAbove = above ? list->indexOfObject(static_cast<id>(above.get())) : -1;
        const long atBelow = below ? list->indexOfObject(static_cast<id>(below.get())) : -1;
        const long at = afterAbove >= 0 ? afterAbove + 1
                        : atBelow >= 0  ? atBelow
                        : !above        ? 0
                        : !below        ? count
                                        : std::min(toRow, count);
        list->insertObject(static_cast<id>(name.get()), static_cast<unsigned long>(at));
        return true;
    };
    objc::send<void>(self, "_flushSettings"_sel);
    // What was saved may differ from the drag on screen (another writer's themes).
    reloadTable(self);
}

void didSelectRow(id self, SEL, id table, id path) {
    NSStringRef theme(themeAt(self, path));
    NSLog("Morvane: %@", static_cast<id>(theme.get()));
    id icons = objc::send<id>(allocOf(MorvaneIconListController::class_()), "initWithTheme:"_sel,
                              static_cast<id>(theme.get()));
    NSLog("Morvane: Not Pushed yet");
    objc::send<void>(self, "pushController:animate:"_sel, icons, true);
    objc_release(icons);
    objc::send<void>(table, "deselectRowAtIndexPath:animated:"_sel, path, true);
}

void resetThemes(id self, SEL) {
    page(self)->pendingChange = [](NSMutableArray* enabled, NSMutableArray* disabled) {
        disabled->addObjectsFromArray(enabled);
        enabled->removeAllObjects();
        return true;
    };
    objc::send<void>(self, "_flushSettings"_sel);
    reloadTable(self);
}

void viewWillAppear(id self, SEL cmd, bool animated) { objc::sendSuper<void>(self, Page::class_(), cmd, animated); }
void viewWillDisappear(id self, SEL cmd, bool animated) { objc::sendSuper<void>(self, Page::class_(), cmd, animated); }
id table(id, SEL) { return nullptr; }

void setUp(Class c) {
    objc::addFunction(c, "init", &init);
    objc::addFunction(c, "loadView", &loadView);
    objc::addFunction(c, "numberOfSectionsInTableView:", &numberOfSections);
    objc::addFunction(c, "tableView:titleForHeaderInSection:", &titleForHeader);
    objc::addFunction(c, "tableView:willDisplayFooterView:forSection:", &willDisplayFooter);
    objc::addFunction(c, "arrayForSection:", &arrayForSection);
    objc::addFunction(c, "tableView:numberOfRowsInSection:", &numberOfRows);
    objc::addFunction(c, "tableView:cellForRowAtIndexPath:", &cellForRow);
    objc::addFunction(c, "tableView:heightForRowAtIndexPath:", &heightForRow);
    objc::addFunction(c, "tableView:editingStyleForRowAtIndexPath:", &editingStyle);
    objc::addFunction(c, "tableView:shouldIndentWhileEditingRowAtIndexPath:", &shouldIndent);
    objc::addFunction(c, "tableView:canEditRowAtIndexPath:", &canEdit);
    objc::addFunction(c, "tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:", &targetForMove);
    objc::addFunction(c, "tableView:moveRowAtIndexPath:toIndexPath:", &moveRow);
    objc::addFunction(c, "tableView:didSelectRowAtIndexPath:", &didSelectRow);
    objc::addFunction(c, "resetThemes", &resetThemes);
    objc::addFunction(c, "_flushSettings", &flushSettings);
    objc::addFunction(c, "viewWillAppear:", &viewWillAppear);
    objc::addFunction(c, "viewWillDisappear:", &viewWillDisappear);
    objc::addFunction(c, "table", &table);
}

}  // namespace

MV_OBJC_IMPLEMENT(MorvaneThemeListController, PSViewController, &setUp)
