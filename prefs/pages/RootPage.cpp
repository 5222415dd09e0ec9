// The root page: banner, options, the way to the themes, credits and "Respring".
#include <morvane/prefs/PageClasses.h>
#include <morvane/prefs/PageSupport.h>
#include <morvane/prefs/RunCommand.h>
#include <morvane/prefs/SettingsStore.h>

#include <UIKit/UIKit.h>
#include <UIKit/UISwitch.h>
#include <UIKit/UITableView.h>
#include <morvane/Shared.h>

namespace {

using namespace morvane;
using namespace morvane::prefs;

constexpr double kBannerRowHeight = 130;
constexpr double kRowHeight = 44;
// Bit 12, 1 << 12, the event a UISwitch sends when the user flips it.
constexpr unsigned long kValueChanged = 4096;  // UIControlEventValueChanged

// One row of the Credits section: cellForRow shows title and subtitle, didSelectRow opens link.
// The table holds four of these, and numberOfRows and both row checks repeat that 4, so a fifth
// entry needs all three changed.
struct Credit {
    const char* title;
    const char* subtitle;
    const char* link;
};
// The project's own pages; the device opens none of them, it notes each in its log.
constexpr Credit kCredits[4] = {
    {"Morvane", "Animated icons for the home screen", "https://quellix.dev/morvane"},
    {"Quellix", "The team that makes Morvane", "https://quellix.dev"},
    {"Source Code", "Read it, build it, change it", "https://quellix.dev/morvane/source"},
    {"Report a Problem", "Tell us what went wrong", "https://quellix.dev/morvane/issues"},
};
constexpr const char* kCreditLine = "Morvane 1.0 by Quellix";

// Decides the layout of the Options section. From system 13.0 its rows are Enabled 0, Dark Mode 1,
// Themes 2; before that, Enabled 0 and Themes 1. numberOfRows, cellForRow and didSelectRow all ask
// here, which keeps their row numbers in step.
bool hasDarkModeRow() { return systemVersionAtLeast(13, 0); }
long themesRow() { return hasDarkModeRow() ? 2 : 1; }

long sectionOf(id path) { return objc::send<long>(path, "section"_sel); }
long rowOf(id path) { return objc::send<long>(path, "row"_sel); }

// Blocks the calling thread until the shell has exited, because run_cmd waits for its child.
// Ending backboardd takes the home screen down with it, and the system starts both again.
void respring(id, SEL) { (void)run_cmd("killall backboardd"); }

void loadView(id self, SEL) { objc::send<void>(self, "setView:"_sel, makeGroupedTable(self)); }

// Passes the call on to the superclass and adds nothing. The class named is the one this function
// belongs to, not the object's own, so the lookup starts above it even for an instance of a
// subclass.
void viewWillAppear(id self, SEL cmd, bool animated) {
    objc::sendSuper<void>(self, MorvaneListController::class_(), cmd, animated);
}
void viewWillDisappear(id self, SEL cmd, bool animated) {
    objc::sendSuper<void>(self, MorvaneListController::class_(), cmd, animated);
}

// Title, "Respring", and the two defaults a device without settings lacks. Each
// default supplied is its own update, written and announced on its own, and each
// decides on the file as it is inside that update, so a writer in another process
// between the two (or before the first) loses nothing and no default overwrites a
// value another writer has just stored. Both writes are atomic: the home screen may
// read the file at any moment, and a write cut short in place would leave a file
// that counts as no settings at all.
void supplyDefault(const char* key, bool value) {
    (void)updateSettingsIfChanged([&](NSMutableDictionary* d) {
        if (d->objectForKey(key)) return false;
        d->setObject(NSNumber::numberWithBool(value), key);
        return true;
    });
}

void setSpecifier(id self, SEL cmd, id specifier) {
    objc::sendSuper<void>(self, MorvaneListController::class_(), cmd, specifier);
    objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str("Morvane")));
    setRightButton(self, "Respring", "respring"_sel);
    supplyDefault(kMorvaneEnabledKey, true);
    supplyDefault(kDarkModeEnabledKey, false);
}

// Section 0 is the banner, 1 the options, 2 the credits; the other table methods switch on these
// numbers.
long numberOfSections(id, SEL, id) { return 3; }

id titleForFooter(id, SEL, id, long section) {
    switch (section) {
        case 0:
            return ns::str("Respring to fully apply changes.");
        case 2:
            return ns::str(kCreditLine);
        default:
            return ns::str("");
    }
}

id titleForHeader(id, SEL, id, long section) {
    switch (section) {
        case 1:
            return ns::str("Options");
        case 2:
            return ns::str("Credits");
        default:
            return ns::str("");
    }
}

void willDisplayFooter(id, SEL, id, id footerView, long) { centreFooterText(footerView); }

long numberOfRows(id, SEL, id, long section) {
    switch (section) {
        case 0:
            return 1;
        case 1:
            // One more than themesRow(), since Themes is the last row: 3 with Dark Mode, 2
            // without.
            return hasDarkModeRow() ? 3 : 2;
        case 2:
            return 4;
        default:
            return 0;
    }
}

// Puts a switch for one settings key on the cell. Its starting position is read through this
// page's own getPreferenceValueForKey:, and a flip sends action to the page, which stores the new
// state. Row selection is turned off because the switch alone takes the input.
void attachSwitch(id self, id cell, const char* key, SEL action) {
    id toggle = objc::send<id>(allocOf(UISwitch::class_()), "init"_sel);
    id stored = objc::send<id>(self, "getPreferenceValueForKey:"_sel, static_cast<id>(ns::str(key)));
    objc::send<void>(toggle, "setOn:"_sel, booleanReading(stored));
    objc::send<void>(toggle, "addTarget:action:forControlEvents:"_sel, self, action, kValueChanged);
    objc::send<void>(cell, "setSelectionStyle:"_sel, static_cast<long>(UITableViewCellSelectionStyleNone));
    objc::send<void>(cell, "setAccessoryView:"_sel, toggle);
    // Gives up the reference from alloc; the cell holds the switch as its accessory view from here
    // on.
    objc_release(toggle);
}

// Builds the banner anew at each request and returns early, so it never mixes with the pool of
// "cell" rows that the options and credits share. Those rows are dequeued or created, cleared if
// reused, then filled by section and row.
id cellForRow(id self, SEL, id table, id path) {
    const long section = sectionOf(path), row = rowOf(path);
    if (section == 0) {
        id banner = objc::send<id>(allocOf(MorvaneBannerCell::class_()), "initWithStyle:reuseIdentifier:specifier:"_sel,
                                   static_cast<long>(UITableViewCellStyleDefault),
                                   static_cast<id>(ns::str("MorvaneBannerCell")), static_cast<id>(nullptr));
        return autoreleasedNew(banner);
    }
    id cell = objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel, static_cast<id>(keptText("cell")));
    if (!cell)
        cell = autoreleasedNew(
            objc::send<id>(allocOf(MorvaneTableViewCell::class_()), "initWithStyle:reuseIdentifier:"_sel,
                           static_cast<long>(UITableViewCellStyleSubtitle), static_cast<id>(keptText("cell"))));
    else {
        // A reused cell comes back as its last row left it: no switch stays on the
        // "Themes" row, no disclosure on a switch row.
        objc::send<void>(cell, "setAccessoryView:"_sel, static_cast<id>(nullptr));
        objc::send<void>(cell, "setAccessoryType:"_sel, static_cast<long>(UITableViewCellAccessoryNone));
        // attachSwitch sets the style to none; without this a reused switch cell would give no
        // highlight as a Themes or credit row.
        objc::send<void>(cell, "setSelectionStyle:"_sel, static_cast<long>(UITableViewCellSelectionStyleDefault));
        // Otherwise a credit's subtitle would stay under an option's title, which sets no detail
        // text.
        objc::send<void>(objc::send<id>(cell, "detailTextLabel"_sel), "setText:"_sel, static_cast<id>(nullptr));
    }
    id text = objc::send<id>(cell, "textLabel"_sel);
    if (section == 1) {
        if (row == 0) {
            objc::send<void>(text, "setText:"_sel, static_cast<id>(ns::str("Enabled")));
            attachSwitch(self, cell, kMorvaneEnabledKey, "morvaneEnabledSwitch:"_sel);
        } else if (row == 1 && hasDarkModeRow()) {
            objc::send<void>(text, "setText:"_sel, static_cast<id>(ns::str("Dark Mode")));
            attachSwitch(self, cell, kDarkModeEnabledKey, "darkModeEnabledSwitch:"_sel);
        } else {
            objc::send<void>(text, "setText:"_sel, static_cast<id>(ns::str("Themes")));
            objc::send<void>(cell, "setAccessoryType:"_sel,
                             static_cast<long>(UITableViewCellAccessoryDisclosureIndicator));
        }
    } else if (section == 2 && row >= 0 && row < 4) {
        objc::send<void>(text, "setText:"_sel, static_cast<id>(ns::str(kCredits[row].title)));
        objc::send<void>(objc::send<id>(cell, "detailTextLabel"_sel), "setText:"_sel,
                         static_cast<id>(ns::str(kCredits[row].subtitle)));
    }
    // A row outside the known sections still returns a cell, as the table requires one.
    return cell;
}

// Takes the state from the switch itself and changes one key in a fresh read of the file, so the
// other settings are written back as they were. The lambda may capture by reference because
// updateSettings runs it before returning.
void storeSwitch(id toggle, const char* key) {
    const bool on = objc::send<bool>(toggle, "isOn"_sel);
    updateSettings([&](NSMutableDictionary* d) { d->setObject(NSNumber::numberWithBool(on), key); });
}
void morvaneEnabledSwitch(id, SEL, id toggle) { storeSwitch(toggle, kMorvaneEnabledKey); }
void darkModeEnabledSwitch(id, SEL, id toggle) { storeSwitch(toggle, kDarkModeEnabledKey); }

id getPreferenceValueForKey(id, SEL, id key) { return storedValue(nullptr, objc::cast<NSString>(key)); }

void didSelectRow(id self, SEL, id table, id path) {
    const long section = sectionOf(path), row = rowOf(path);
    // Compares with themesRow() because row 1 is Dark Mode on system 13 and Themes before it. A
    // tap on a switch row matches neither branch and is only deselected.
    if (section == 1 && row == themesRow()) {
        id themes = objc::send<id>(allocOf(MorvaneThemeListController::class_()), "init"_sel);
        objc::send<void>(self, "pushController:animate:"_sel, themes, true);
        // Balances the alloc above, once the controller has been handed over for the push.
        objc_release(themes);
    } else if (section == 2 && row >= 0 && row < 4) {
        id url = objc::send<id>(reinterpret_cast<id>(NSURL::class_()), "URLWithString:"_sel,
                                static_cast<id>(ns::str(kCredits[row].link)));
        id app = objc::send<id>(reinterpret_cast<id>(UIApplication::class_()), "sharedApplication"_sel);
        objc::send<void>(app, "openURL:options:completionHandler:"_sel, url,
                         static_cast<id>(NSDictionary::dictionary().get()), static_cast<id>(nullptr));
    }
    if (section != 0) objc::send<void>(table, "deselectRowAtIndexPath:animated:"_sel, path, true);
}

// Answers nil; the table view is reached as the page's view, set in loadView.
id table(id, SEL) { return nullptr; }

double heightForRow(id, SEL, id, id path) { return sectionOf(path) == 0 ? kBannerRowHeight : kRowHeight; }

// Binds the functions above to their selectors. The names must match, colons included, those sent
// elsewhere in the page, such as "respring" from the button and the two switch actions; a misspelt
// one compiles and fails only when the message is sent.
void setUp(Class c) {
    objc::addFunction(c, "respring", &respring);
    objc::addFunction(c, "loadView", &loadView);
    objc::addFunction(c, "viewWillAppear:", &viewWillAppear);
    objc::addFunction(c, "viewWillDisappear:", &viewWillDisappear);
    objc::addFunction(c, "setSpecifier:", &setSpecifier);
    objc::addFunction(c, "numberOfSectionsInTableView:", &numberOfSections);
    objc::addFunction(c, "tableView:titleForFooterInSection:", &titleForFooter);
    objc::addFunction(c, "tableView:titleForHeaderInSection:", &titleForHeader);
    objc::addFunction(c, "tableView:willDisplayFooterView:forSection:", &willDisplayFooter);
    objc::addFunction(c, "tableView:numberOfRowsInSection:", &numberOfRows);
    objc::addFunction(c, "tableView:cellForRowAtIndexPath:", &cellForRow);
    objc::addFunction(c, "morvaneEnabledSwitch:", &morvaneEnabledSwitch);
    objc::addFunction(c, "darkModeEnabledSwitch:", &darkModeEnabledSwitch);
    objc::addFunction(c, "getPreferenceValueForKey:", &getPreferenceValueForKey);
    objc::addFunction(c, "tableView:didSelectRowAtIndexPath:", &didSelectRow);
    objc::addFunction(c, "table", &table);
    objc::addFunction(c, "tableView:heightForRowAtIndexPath:", &heightForRow);
}

}  // namespace

MV_OBJC_IMPLEMENT(MorvaneListController, PSViewController, &setUp)
