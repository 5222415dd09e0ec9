// The theme list: both theme roots scanned, the stored lists reconciled with what
// is on disk, every drag and "Reset Themes" saved at once.
#include "PageClasses.h"
#include "PageSupport.h"
#include "SettingsStore.h"

#include <UIKit/UIKit.h>
#include <UIKit/UITableView.h>
#include <morvane/Shared.h>

#include <string>
#include <string_view>
#include <unordered_set>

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

// The stored lists against the scan, in their order. Every removal takes all
// occurrences of a name and only the scan list is ever asked, so the removals are
// noted as the steps go and made once at the end, by name look-up instead of by
// comparing every name with every other.
//
// A name stored twice in one list (the page saves a new theme of both roots twice)
// is kept by its first occurrence; its second finds the scan list without it but is
// no theme gone from disk, so it keeps the name where it is instead of dropping
// every occurrence and the theme from the page with them.
void reconcile(Page* p, NSArray* storedEnabled, NSArray* storedDisabled) {
    std::unordered_set<std::string_view> scanned, takenFromScan, keptEnabled, keptDisabled, dropEnabled, dropDisabled;
    for (auto& item : *p->allIdentifiers) scanned.insert(static_cast<NSString*>(item.get())->str());
    auto inScan = [&](std::string_view n) { return scanned.count(n) && !takenFromScan.count(n); };
    for (auto& item : *storedEnabled) {
        std::string_view n = static_cast<NSString*>(item.get())->str();
        if (inScan(n)) {
            takenFromScan.insert(n);  // the theme stays enabled
            keptEnabled.insert(n);
            dropDisabled.insert(n);
        } else if (!keptEnabled.count(n)) {
            dropEnabled.insert(n);  // gone from disk
        }
    }
    for (auto& item : *storedDisabled) {
        std::string_view n = static_cast<NSString*>(item.get())->str();
        if (inScan(n)) {
            takenFromScan.insert(n);  // the theme stays disabled
            keptDisabled.insert(n);
        } else if (!keptDisabled.count(n)) {
            dropDisabled.insert(n);  // gone from disk, or kept as enabled
        }
    }
    auto keep = [](const NSArray* from, const std::unordered_set<std::string_view>& drop) {
        auto out = NSMutableArray::array();
        for (auto& item : *from)
            if (!drop.count(static_cast<NSString*>(item.get())->str())) out->addObject(item.get());
        return out;
    };
    p->enabledIdentifiers = keep(storedEnabled, dropEnabled);
    p->disabledIdentifiers = keep(storedDisabled, dropDisabled);
    // What is left of the scan is new on disk and starts disabled (twice when in both roots).
    p->disabledIdentifiers->addObjectsFromArray(keep(p->allIdentifiers, takenFromScan));
    p->allIdentifiers->removeAllObjects();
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
    NSMutableArrayRef stored[2] = {storedList(settings, kEnabledThemesKey), storedList(settings, kDisabledThemesKey)};
    p->allIdentifiers = NSMutableArray::array();
    p->themeInfoDicts = NSMutableDictionary::dictionary();
    scanRoot(p, kThemeRootFirst);
    scanRoot(p, kThemeRootSecond);

    reconcile(p, stored[0], stored[1]);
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

void flushSettings(id self, SEL) {
    Page* p = page(self);
    updateSettings([p](NSMutableDictionary* d) {
        if (p->enabledKey)
            d->setObject(static_cast<id>(p->enabledIdentifiers.get()), static_cast<id>(p->enabledKey.get()));
        if (p->disabledKey)
            d->setObject(static_cast<id>(p->disabledIdentifiers.get()), static_cast<id>(p->disabledKey.get()));
    });
}

void moveRow(id self, SEL, id, id from, id to) {
    Page* p = page(self);
    NSMutableArray* source = sectionOf(from) == 1 ? p->disabledIdentifiers.get() : p->enabledIdentifiers.get();
    NSMutableArray* destination = sectionOf(to) == 1 ? p->disabledIdentifiers.get() : p->enabledIdentifiers.get();
    const long fromRow = rowOf(from), toRow = rowOf(to);
    // The table only proposes rows that exist; a message from elsewhere moves nothing it cannot.
    if (fromRow < 0 || fromRow >= static_cast<long>(source->count())) return;
    NSStringRef name(objc::cast<NSString>(source->objectAtIndex(static_cast<unsigned long>(fromRow))));
    source->removeObjectAtIndex(static_cast<unsigned long>(fromRow));
    const long limit = static_cast<long>(destination->count());
    destination->insertObject(static_cast<id>(name.get()), static_cast<unsigned long>(toRow < 0       ? 0
                                                                                      : toRow > limit ? limit
                                                                                                      : toRow));
    objc::send<void>(self, "_flushSettings"_sel);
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
    Page* p = page(self);
    p->disabledIdentifiers->addObjectsFromArray(p->enabledIdentifiers);
    p->enabledIdentifiers->removeAllObjects();
    objc::send<void>(self, "_flushSettings"_sel);
    if (objc::send<bool>(self, "isViewLoaded"_sel))
        objc::send<void>(objc::send<id>(self, "view"_sel), "reloadData"_sel);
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
