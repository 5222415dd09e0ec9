/*
 * Shows a flat list of specifiers as a grouped table and opens the page behind a tapped link row.
 * The table's questions about sections, rows, titles and cells go through groups(), which rebuilds
 * the sections from -specifiers each time, so a subclass that answers that message decides what is
 * shown. A tap runs from index path to specifier to openSpecifier, which finds a class, makes the
 * page, gives it its context and sends pushController:animate:. Since sections are recomputed per
 * message, index paths are checked against the current list before use.
 */
#include <Preferences/PSListController.h>

namespace {
// Cells are reused only among rows of one cell type: a link row, type 1, asks for "PSCell1".
NSString* reuseIdentifierFor(const PSSpecifier* s) { return ns::str("PSCell" + std::to_string(s->cellType())); }
}  // namespace

// Splits the list at its group specifiers: {A, x, y, B}, with A and B groups, gives section 0 with
// rows x and y and section 1 with none. The result holds bare pointers into the list, so it must
// not outlive the specifiers there.
std::vector<PSListController::Group> PSListController::groups() {
    std::vector<Group> out;
    // Sent as a message instead of reading specifiers_, because a subclass may override
    // -specifiers; the root list fills itself on this call.
    auto* list = objc::cast<NSArray>(objc::send<id>(static_cast<id>(this), "specifiers"_sel));
    if (!list) return out;
    for (auto& item : *list) {
        auto* s = objc::cast<PSSpecifier>(item.get());
        // Items that are no specifiers take no row number, so a row index can differ from the
        // position in the list.
        if (!s) continue;
        if (s->cellType() == PSGroupCell) {
            out.push_back(Group{s, {}});
            continue;
        }
        // Rows ahead of the first group still need a section. It has a null group, which is why
        // the header and footer code tests the group before using it.
        if (out.empty()) out.push_back(Group{});
        out.back().rows.push_back(s);
    }
    return out;
}

void PSListController::openSpecifier(PSSpecifier* specifier) {
    if (!specifier) return;
    // The detail class wins; the bundle is consulted only when there is none.
    Class cls = specifier->detailControllerClass();
    if (!cls) {
        auto* path = objc::cast<NSString>(specifier->propertyForKey(PSBundlePathKey));
        if (!path) return;  // a row that opens nothing
        NSBundle* bundle = NSBundle::bundleWithPath(path);
        if (!bundle) {
            NSLog("Preferences: no bundle at %@", static_cast<id>(path));
            return;
        }
        cls = bundle->principalClass();  // loads the bundle; logs why when it cannot
        if (!cls) return;
        // Remembered on the specifier, so the next tap on this row skips the bundle lookup.
        specifier->setDetailControllerClass(cls);
    }
    // Tested after both sources, since neither a detail class nor a bundle's principal class is
    // bound to be a view controller, and the code below pushes the object as one.
    if (!objc::isSubclass(cls, UIViewController::class_())) {
        NSLog("Preferences: %s is no page; nothing opened", class_getName(cls));
        return;
    }
    id made = objc::send<id>(objc::send<id>(reinterpret_cast<id>(cls), "alloc"_sel), "init"_sel);
    if (!made) {
        NSLog("Preferences: %s made no page", class_getName(cls));
        return;
    }
    // alloc and init return an owned reference, which page takes over without a further retain. It
    // is dropped at the end of this method, so a page that was not pushed goes away and a pushed
    // one lives on through the navigation stack.
    objc::strong<NSObject> page = objc::strong<NSObject>::adopt(static_cast<NSObject*>(made));
    // The class is only known to be a UIViewController, so each setter is sent only if the page
    // answers it; an unknown selector would raise. All three come before the push, so the page has
    // its specifier by the time it appears.
    if (objc::send<bool>(made, "respondsToSelector:"_sel, "setRootController:"_sel))
        objc::send<void>(made, "setRootController:"_sel, static_cast<id>(navigationController()));
    if (objc::send<bool>(made, "respondsToSelector:"_sel, "setParentController:"_sel))
        objc::send<void>(made, "setParentController:"_sel, static_cast<id>(this));
    if (objc::send<bool>(made, "respondsToSelector:"_sel, "setSpecifier:"_sel))
        objc::send<void>(made, "setSpecifier:"_sel, static_cast<id>(specifier));
    // Goes through the message so that a subclass's own pushController:animate: takes effect.
    objc::send<void>(static_cast<id>(this), "pushController:animate:"_sel, made, true);
}

void PSListController::registerMessages(Class c) {
    objc::addFunction(
        c, "specifiers", +[](id self, SEL) -> id { return static_cast<PSListController*>(self)->specifiers_.get(); });
    objc::addFunction(
        c, "setSpecifiers:", +[](id self, SEL, id list) {
            auto* page = static_cast<PSListController*>(self);
            page->specifiers_ = objc::cast<NSArray>(list);
            // Asking an unloaded controller for its view would load it, so the reload waits for a
            // view that exists. A table made later reads the new list anyway.
            if (page->isViewLoaded()) objc::send<void>(objc::send<id>(self, "table"_sel), "reloadData"_sel);
        });
    objc::addFunction(
        c, "table", +[](id self, SEL) -> id {
            auto* page = static_cast<PSListController*>(self);
            // Answers null before the view is loaded, so that asking for the table does not create
            // it.
            return page->isViewLoaded() ? objc::cast<UITableView>(page->view()) : nullptr;
        });
    objc::addFunction(
        c, "loadView", +[](id self, SEL) {
            id table = objc::send<id>(objc::send<id>(UITableView::class_(), "alloc"_sel), "initWithFrame:style:"_sel,
                                      UIScreen::mainScreen()->bounds(), static_cast<long>(UITableViewStyleGrouped));
            objc::send<void>(table, "setDataSource:"_sel, self);
            objc::send<void>(table, "setDelegate:"_sel, self);
            objc::send<void>(self, "setView:"_sel, table);
            // Balances the alloc above; the controller's view property holds the table from here
            // on.
            objc_release(table);
        });
    objc::addFunction(
        c, "numberOfSectionsInTableView:", +[](id self, SEL, id) -> long {
            return static_cast<long>(static_cast<PSListController*>(self)->groups().size());
        });
    objc::addFunction(
        c, "tableView:numberOfRowsInSection:", +[](id self, SEL, id, long section) -> long {
            auto g = static_cast<PSListController*>(self)->groups();
            // A section outside the current list has 0 rows; with two sections, only 0 and 1 pass.
            return section >= 0 && section < static_cast<long>(g.size()) ? static_cast<long>(g[section].rows.size())
                                                                         : 0;
        });
    objc::addFunction(
        c, "tableView:titleForHeaderInSection:", +[](id self, SEL, id, long section) -> id {
            auto g = static_cast<PSListController*>(self)->groups();
            return section >= 0 && section < static_cast<long>(g.size()) && g[section].group ? g[section].group->name()
                                                                                             : nullptr;
        });
    objc::addFunction(
        c, "tableView:titleForFooterInSection:", +[](id self, SEL, id, long section) -> id {
            auto g = static_cast<PSListController*>(self)->groups();
            if (section < 0 || section >= static_cast<long>(g.size()) || !g[section].group) return nullptr;
            return objc::cast<NSString>(g[section].group->propertyForKey(PSFooterTextGroupKey));
        });
    objc::addFunction(
        c, "tableView:cellForRowAtIndexPath:", +[](id self, SEL, id table, id path) -> id {
            auto g = static_cast<PSListController*>(self)->groups();
            long s = objc::send<long>(path, "section"_sel), r = objc::send<long>(path, "row"_sel);
            // A table view must be given a cell, so a stale index path gets a blank one, not null.
            if (s < 0 || s >= static_cast<long>(g.size()) || r < 0 || r >= static_cast<long>(g[s].rows.size()))
                return objc::autoreleased(objc::make<PSTableCell>());
            PSSpecifier* specifier = g[s].rows[r];
            // A recycled cell is refilled through setSpecifier:, a new one through its
            // initializer; both end in the cell's refresh message, so they show the same content.
            id cell = objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel,
                                     static_cast<id>(reuseIdentifierFor(specifier)));
            if (cell) {
                objc::send<void>(cell, "setSpecifier:"_sel, static_cast<id>(specifier));
                return cell;
            }
            cell = objc::send<id>(objc::send<id>(PSTableCell::class_(), "alloc"_sel),
                                  "initWithStyle:reuseIdentifier:specifier:"_sel,
                                  static_cast<long>(UITableViewCellStyleDefault),
                                  static_cast<id>(reuseIdentifierFor(specifier)), static_cast<id>(specifier));
            // The caller does not own what this message returns, so the reference from alloc goes
            // to the autorelease pool.
            return objc_autorelease(cell);
        });
    objc::addFunction(
        c, "tableView:didSelectRowAtIndexPath:", +[](id self, SEL, id table, id path) {
            auto* page = static_cast<PSListController*>(self);
            auto g = page->groups();
            long s = objc::send<long>(path, "section"_sel), r = objc::send<long>(path, "row"_sel);
            // Comes before the range check, so the highlight is cleared even when the row opens
            // nothing.
            objc::send<void>(table, "deselectRowAtIndexPath:animated:"_sel, path, true);
            if (s < 0 || s >= static_cast<long>(g.size()) || r < 0 || r >= static_cast<long>(g[s].rows.size())) return;
            // Holds the specifier while its page opens: groups() gave a bare pointer, and code run
            // by the new page could replace the list that owns it.
            PSSpecifierRef specifier(g[s].rows[r]);
            if (specifier->cellType() == PSLinkCell || specifier->cellType() == PSLinkListCell)
                page->openSpecifier(specifier.get());
        });
}

MV_OBJC_IMPLEMENT(PSListController, PSViewController, &PSListController::registerMessages)
