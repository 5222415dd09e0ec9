// A page whose rows are specifiers: a group specifier starts each section (its name
// the header, its "footerText" the footer); a link row opens its page when tapped,
// loading the row's bundle first when it has one ("lazy-bundle").
#pragma once

#include <Preferences/PSTableCell.h>
#include <Preferences/PSViewController.h>
#include <UIKit/UITableView.h>

// Messages: -specifiers "@@:" (a subclass answers its own)  -setSpecifiers:  -table
// -loadView  and the table's data source and delegate messages.
class PSListController : public PSViewController {
    MV_OBJC_CLASS(PSListController)
public:
    PSListController() = default;
    // The page a link specifier opens: made from its detail class or its bundle's
    // principal class, given the specifier, and pushed. Nothing, with a line in the
    // platform log, when there is no such class or it is no page.
    void openSpecifier(PSSpecifier* specifier);

private:
    struct Group {
        PSSpecifier* group = nullptr;
        std::vector<PSSpecifier*> rows;
    };
    std::vector<Group> groups();
    NSArrayRef specifiers_;
    static void registerMessages(Class c);
};

// The Settings app's first page: a row for every PreferenceLoader entry of the device
// (/Library/PreferenceLoader/Preferences/*.plist, each with an "entry" dictionary:
// label, icon, bundle, cell "PSLinkCell", isController), ordered by label; tapping one
// opens /Library/PreferenceBundles/<bundle>.bundle.
class PSUIPrefsListController : public PSListController {
    MV_OBJC_CLASS(PSUIPrefsListController)
public:
    PSUIPrefsListController() = default;
    // The entries as specifiers, read afresh.
    static NSArrayRef preferenceLoaderSpecifiers();

private:
    static void registerMessages(Class c);
};
