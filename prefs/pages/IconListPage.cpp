// One theme's icon list: a row per installed app the theme has a GIF for, named
// from the engine's app list; each row's choice read from the settings file when it
// is shown and stored the moment it is toggled.
#include <morvane/prefs/AppListClient.h>
#include <morvane/prefs/PageClasses.h>
#include <morvane/prefs/PageSupport.h>
#include <morvane/prefs/SettingsStore.h>

#include <UIKit/UIKit.h>
#include <UIKit/UITableView.h>
#include <morvane/Shared.h>

#include <string>

namespace {

using namespace morvane;
using namespace morvane::prefs;
using Page = MorvaneIconListController;

Page* page(id self) { return static_cast<Page*>(self); }
long sectionOf(id path) { return objc::send<long>(path, "section"_sel); }
long rowOf(id path) { return objc::send<long>(path, "row"_sel); }

const Page::IconRow* rowAt(id self, id path) {
    const auto& rows = page(self)->allIdentifiers;
    const long row = rowOf(path);
    if (sectionOf(path) != 0 || row < 0 || row >= static_cast<long>(rows.size())) return nullptr;
    return &rows[static_cast<size_t>(row)];
}

NSArrayRef listIcons(const char* root, NSString* theme) {
    std::string format = std::string(root) + "%@/Icons";
    return NSFileManager::defaultManager()->contentsOfDirectoryAtPath(
        NSString::stringWithFormat(format.c_str(), theme));
}

id initWithTheme(id self, SEL, id theme) {
    self = objc::sendSuper<id>(self, Page::class_(), "init"_sel);
    if (!self) return nullptr;
    Page* p = page(self);
    objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str("Icons")));
    setRightButton(self, "Reset Icons", "resetIcons"_sel);
    auto* name = objc::cast<NSString>(theme);
    p->enabledKey = name;
    p->allIdentifiers.clear();

    NSDictionaryRef apps = requestAppList();  // logs what it received
    // One root only: the second is listed when the first has no Icons folder or an empty one.
    NSArrayRef entries = name ? listIcons(kThemeRootFirst, name) : nullptr;
    if (name && (!entries || entries->count() == 0)) entries = listIcons(kThemeRootSecond, name);
    if (entries && apps) {
        for (auto& item : *entries) {
            auto* file = objc::cast<NSString>(item.get());
            if (!file || !(*file->pathExtension() == "gif")) continue;
            NSStringRef candidate = file->stringByDeletingPathExtension();
            // Dark variants name no installed app and drop out here.
            auto* displayName = objc::cast<NSString>(apps->objectForKey(static_cast<id>(candidate.get())));
            if (!displayName) continue;
            p->allIdentifiers.push_back({candidate, displayName});
        }
    }
    if (objc::send<bool>(self, "isViewLoaded"_sel)) {
        id table = objc::send<id>(self, "view"_sel);
        objc::send<void>(table, "setEditing:animated:"_sel, false, false);
        objc::send<void>(table, "reloadData"_sel);
    }
    return self;
}

void resetIcons(id self, SEL) {
    NSString* theme = page(self)->enabledKey.get();
    updateSettings([theme](NSMutableDictionary* d) {
        if (theme && d->objectForKey(static_cast<id>(theme)))
            d->setObject(static_cast<id>(NSMutableDictionary::dictionary().get()), static_cast<id>(theme));
    });
    if (objc::send<bool>(self, "isViewLoaded"_sel))
        objc::send<void>(objc::send<id>(self, "view"_sel), "reloadData"_sel);
}

void loadView(id self, SEL) {
    id table = makeGroupedTable(self);
    objc::send<void>(table, "setAllowsSelectionDuringEditing:"_sel, true);
    objc::send<void>(table, "setEditing:animated:"_sel, false, false);
    objc::send<void>(self, "setView:"_sel, table);
}

void viewWillAppear(id self, SEL cmd, bool animated) { objc::sendSuper<void>(self, Page::class_(), cmd, animated); }
void viewWillDisappear(id self, SEL cmd, bool animated) { objc::sendSuper<void>(self, Page::class_(), cmd, animated); }

long numberOfSections(id, SEL, id) { return 1; }
id titleForHeader(id, SEL, id, long section) { return ns::str(section == 0 ? "Enabled Icons" : ""); }
void willDisplayFooter(id, SEL, id, id footerView, long) { centreFooterText(footerView); }
long numberOfRows(id self, SEL, id, long section) {
    return section == 0 ? static_cast<long>(page(self)->allIdentifiers.size()) : 0;
}

// The accessory a stored choice names; a missing choice, or one that is no number,
// shows the checkmark.
long accessoryFor(id stored) {
    if (auto* n = objc::cast<NSNumber>(stored)) return n->integerValue();
    if (auto* s = objc::cast<NSString>(stored)) return s->intValue();
    return UITableViewCellAccessoryCheckmark;
}

id cellForRow(id self, SEL, id table, id path) {
    id cell = objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel, static_cast<id>(keptText("cell")));
    if (!cell)
        cell = autoreleasedNew(objc::send<id>(allocOf(UITableViewCell::class_()), "initWithStyle:reuseIdentifier:"_sel,
                                              static_cast<long>(UITableViewCellStyleSubtitle),
                                              static_cast<id>(keptText("cell"))));
    const Page::IconRow* row = rowAt(self, path);
    if (!row) return cell;
    objc::send<void>(objc::send<id>(cell, "textLabel"_sel), "setText:"_sel, static_cast<id>(row->displayName.get()));
    id stored = objc::send<id>(self, "getPreferenceValueForKey:"_sel, static_cast<id>(row->bundleIdentifier.get()));
    objc::send<void>(cell, "setAccessoryType:"_sel, accessoryFor(stored));
    return cell;
}

id getPreferenceValueForKey(id self, SEL, id key) {
    return storedValue(page(self)->enabledKey.get(), objc::cast<NSString>(key));
}

void setPreferenceValue(id self, SEL, id value, id key) {
    NSString* theme = page(self)->enabledKey.get();
    if (!theme || !key) return;
    updateSettings([&](NSMutableDictionary* d) {
        if (auto* choices = objc::cast<NSMutableDictionary>(d->objectForKey(static_cast<id>(theme)))) {
            choices->setObject(value, key);
        } else {
            // No per-theme dictionary (or something else under the name): one holding just this choice.
            auto fresh = NSMutableDictionary::dictionary();
            fresh->setObject(value, key);
            d->setObject(static_cast<id>(fresh.get()), static_cast<id>(theme));
        }
    });
}

void didSelectRow(id self, SEL, id table, id path) {
    objc::send<void>(table, "deselectRowAtIndexPath:animated:"_sel, path, true);
    const Page::IconRow* row = rowAt(self, path);
    id cell = objc::send<id>(table, "cellForRowAtIndexPath:"_sel, path);
    if (!row || !cell) return;
    const long now = objc::send<long>(cell, "accessoryType"_sel) == UITableViewCellAccessoryNone
                         ? UITableViewCellAccessoryCheckmark
                         : UITableViewCellAccessoryNone;
    objc::send<void>(cell, "setAccessoryType:"_sel, now);
    objc::send<void>(self, "setPreferenceValue:forKey:"_sel, static_cast<id>(NSNumber::numberWithInteger(now).get()),
                     static_cast<id>(row->bundleIdentifier.get()));
}

long editingStyle(id, SEL, id, id) { return UITableViewCellEditingStyleNone; }
bool shouldIndent(id, SEL, id, id) { return false; }
id table(id, SEL) { return nullptr; }
bool canEdit(id, SEL, id, id) { return false; }
double heightForRow(id, SEL, id, id) { return 44; }

void setUp(Class c) {
    objc::addFunction(c, "resetIcons", &resetIcons);
    objc::addFunction(c, "loadView", &loadView);
    objc::addFunction(c, "viewWillAppear:", &viewWillAppear);
    objc::addFunction(c, "viewWillDisappear:", &viewWillDisappear);
    objc::addFunction(c, "initWithTheme:", &initWithTheme);
    objc::addFunction(c, "numberOfSectionsInTableView:", &numberOfSections);
    objc::addFunction(c, "tableView:titleForHeaderInSection:", &titleForHeader);
    objc::addFunction(c, "tableView:willDisplayFooterView:forSection:", &willDisplayFooter);
    objc::addFunction(c, "tableView:numberOfRowsInSection:", &numberOfRows);
    objc::addFunction(c, "tableView:cellForRowAtIndexPath:", &cellForRow);
    objc::addFunction(c, "getPreferenceValueForKey:", &getPreferenceValueForKey);
    objc::addFunction(c, "setPreferenceValue:forKey:", &setPreferenceValue);
    objc::addFunction(c, "tableView:didSelectRowAtIndexPath:", &didSelectRow);
    objc::addFunction(c, "tableView:editingStyleForRowAtIndexPath:", &editingStyle);
    objc::addFunction(c, "tableView:shouldIndentWhileEditingRowAtIndexPath:", &shouldIndent);
    objc::addFunction(c, "table", &table);
    objc::addFunction(c, "tableView:canEditRowAtIndexPath:", &canEdit);
    objc::addFunction(c, "tableView:heightForRowAtIndexPath:", &heightForRow);
}

}  // namespace

MV_OBJC_IMPLEMENT(MorvaneIconListController, PSViewController, &setUp)
