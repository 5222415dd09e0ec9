#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>
#include "ControlActions.h"

namespace plat::ui {

namespace {

using Fail = plat::Result<void>;

// Searches depth first, a view before its subviews, and stops at the first table. With two tables
// on a page the one met first in subview order wins.
UITableView* findTable(UIView* view) {
    if (!view) return nullptr;
    if (auto* t = objc::cast<UITableView>(view)) return t;
    for (auto& sub : view->subviews())
        if (UITableView* t = findTable(sub.get())) return t;
    return nullptr;
}

// A missing label and a label without text both read as "", so a search for "" matches rows that
// show no text.
std::string textOf(UILabel* label) { return label && label->text() ? label->text()->str() : std::string(); }

// The row in view, laid out, and its cell.
UITableViewCell* reveal(UIWindow* window, UITableView* table, long section, long row) {
    // A null cell means the row is out of view. The scroll is not animated, so the layout pass
    // right after it already works with the final offset and can create the cell.
    NSIndexPathRef path = NSIndexPath::indexPathForRow(row, section);
    if (!table->cellForRowAtIndexPath(path.get())) {
        objc::send<void>(static_cast<id>(table), "scrollToRowAtIndexPath:atScrollPosition:animated:"_sel,
                         static_cast<id>(path.get()), static_cast<long>(UITableViewScrollPositionNone), false);
        prepareForDisplay(window);
    }
    // Asked again because the scroll may just have created the cell. It can still be null, and a
    // later scroll may reuse the cell for another row, so callers read it before revealing the
    // next one.
    return table->cellForRowAtIndexPath(path.get());
}

// The height comes from the table's geometry, so it is filled in even when there is no cell. The
// other fields then keep their defaults.
RowState stateOf(UITableView* table, UITableViewCell* cell, long section, long row) {
    RowState r;
    NSIndexPathRef path = NSIndexPath::indexPathForRow(row, section);
    r.height = table->rectForRowAtIndexPath(path.get()).size.height;
    if (!cell) return r;
    r.text = textOf(cell->textLabel());
    if (UILabel* d = cell->detailTextLabel(); d && d->text() && !d->text()->str().empty()) r.detail = d->text()->str();
    r.accessory = cell->accessoryType();
    // Set just for rows whose accessory view is a switch, which keeps "no switch" apart from
    // "switch off" as far as the field's default allows.
    if (auto* sw = objc::cast<UISwitch>(cell->accessoryView())) r.switchOn = sw->isOn();
    UIImageView* image = objc::send<UIImageView*>(static_cast<id>(cell), "imageView"_sel);
    if (image && image->image() && !image->isHidden()) r.image = image->frame().size;
    r.reorder = cell->reorderControlVisible();
    return r;
}

// A row's place in the table; -1 marks one that has not been set.
struct Found {
    long section = -1, row = -1;
};

// Scrolls through the whole table, because a row's text can be read only from its cell. Exactly
// one row has to match: with two rows of the same text the result is a failure that gives the
// count, since picking the first could act on the wrong row.
plat::Result<Found> findRow(UIWindow* window, UITableView* table, const std::string& text) {
    std::vector<Found> hits;
    const CGPoint offset = table->contentOffset();
    for (long s = 0; s < table->numberOfSections(); ++s)
        for (long r = 0; r < table->numberOfRowsInSection(s); ++r) {
            UITableViewCell* cell = reveal(window, table, s, r);
            if (cell && textOf(cell->textLabel()) == text) hits.push_back({s, r});
        }
    // reveal has moved the table; the offset saved before the loops goes back, and the layout pass
    // after it brings back the cells for that position.
    objc::send<void>(static_cast<id>(table), "setContentOffset:"_sel, offset);
    prepareForDisplay(window);
    if (hits.empty()) return plat::Result<Found>::failure("no row \"" + text + "\" on this page");
    if (hits.size() > 1)
        return plat::Result<Found>::failure(std::to_string(hits.size()) + " rows \"" + text +
                                            "\" on this page; name one by its section and row");
    return hits.front();
}

// On success table is non-null and the window has been laid out, so the callers can check section
// and row numbers against current counts.
Fail needTable(UIWindow* window, UITableView*& table) {
    if (!navigationController(window)) return Fail::failure("the window shows no navigation stack");
    table = visibleTable(window);
    if (!table) return Fail::failure("the page shows no table");
    prepareForDisplay(window);
    return {};
}

}  // namespace

// Null for a null window and for a root controller of another class.
UINavigationController* navigationController(UIWindow* window) {
    return window ? objc::cast<UINavigationController>(plat::ui::rootViewController(window)) : nullptr;
}

UITableView* visibleTable(UIWindow* window) {
    UINavigationController* nav = navigationController(window);
    UIViewController* top = nav ? nav->topViewController() : nullptr;
    // isViewLoaded is asked first because view() on a controller that has not loaded its view
    // would load it, and a lookup should not do that.
    return top && top->isViewLoaded() ? findTable(top->view()) : nullptr;
}

// The result holds copies of the strings, so it stays valid after the pool is popped. A page
// without a table still succeeds, with no sections.
plat::Result<PageState> describePage(UIWindow* window) {
    UINavigationController* nav = navigationController(window);
    if (!nav) return plat::Result<PageState>::failure("the window shows no navigation stack");
    prepareForDisplay(window);
    void* pool = objc_autoreleasePoolPush();
    PageState page;
    UINavigationBar* bar = nav->navigationBar();
    if (NSString* t = bar->displayedTitle()) page.title = t->str();
    if (NSString* b = bar->displayedBackTitle()) page.backButton = b->str();
    // A button without a title is reported as an empty string, while no button leaves the field
    // untouched.
    if (UIBarButtonItem* right = bar->displayedRightItem())
        page.rightButton = right->title() ? right->title()->str() : std::string();
    if (UITableView* table = visibleTable(window)) {
        const CGPoint offset = table->contentOffset();
        for (long s = 0; s < table->numberOfSections(); ++s) {
            SectionState section;
            if (NSString* h = table->titleForHeaderInSection(s)) section.header = h->str();
            if (NSString* f = table->titleForFooterInSection(s)) section.footer = f->str();
            // Revealing rows from top to bottom moves the table, which is why the offset is saved
            // above and restored after the loops.
            for (long r = 0; r < table->numberOfRowsInSection(s); ++r)
                section.rows.push_back(stateOf(table, reveal(window, table, s, r), s, r));
            page.sections.push_back(std::move(section));
        }
        objc::send<void>(static_cast<id>(table), "setContentOffset:"_sel, offset);
        prepareForDisplay(window);
    }
    objc_autoreleasePoolPop(pool);
    return page;
}

Fail tapRow(UIWindow* window, long section, long row) {
    UITableView* table = nullptr;
    MV_TRY(needTable(window, table));
    if (section < 0 || section >= table->numberOfSections() || row < 0 || row >= table->numberOfRowsInSection(section))
        return Fail::failure("no row " + std::to_string(row) + " in section " + std::to_string(section));
    void* pool = objc_autoreleasePoolPush();
    reveal(window, table, section, row);
    NSIndexPathRef path = NSIndexPath::indexPathForRow(row, section);
    // A tap the table does not act on (selection off while editing) changes nothing, as on the device.
    (void)objc::send<bool>(static_cast<id>(table), "_userSelectRowAtIndexPath:"_sel, static_cast<id>(path.get()));
    prepareForDisplay(window);
    objc_autoreleasePoolPop(pool);
    return {};
}

Fail tapRow(UIWindow* window, const std::string& text) {
    UITableView* table = nullptr;
    MV_TRY(needTable(window, table));
    auto found = MV_TRY(findRow(window, table, text));
    return tapRow(window, found.section, found.row);
}

Fail setSwitch(UIWindow* window, const std::string& text, bool on) {
    UITableView* table = nullptr;
    MV_TRY(needTable(window, table));
    auto found = MV_TRY(findRow(window, table, text));
    void* pool = objc_autoreleasePoolPush();
    UITableViewCell* cell = reveal(window, table, found.section, found.row);
    auto* sw = cell ? objc::cast<UISwitch>(cell->accessoryView()) : nullptr;
    if (!sw) {
        objc_autoreleasePoolPop(pool);
        return Fail::failure("the row \"" + text + "\" has no switch");
    }
    objc::strong<UISwitch> keep(sw);
    if (objc::send<bool>(static_cast<id>(sw), "isOn"_sel) != on) {
        // A person's flip: the new state, then the value-changed actions.
        objc::send<void>(static_cast<id>(sw), "setOn:animated:"_sel, on, true);
        objc::send<void>(static_cast<id>(sw), "sendActionsForControlEvents:"_sel,
                         static_cast<unsigned long>(UIControlEventValueChanged));
    }
    prepareForDisplay(window);
    objc_autoreleasePoolPop(pool);
    return {};
}

Fail moveRow(UIWindow* window, long section, long row, long toSection, long toRow) {
    UITableView* table = nullptr;
    MV_TRY(needTable(window, table));
    if (section < 0 || section >= table->numberOfSections() || row < 0 || row >= table->numberOfRowsInSection(section))
        return Fail::failure("no row " + std::to_string(row) + " in section " + std::to_string(section));
    void* pool = objc_autoreleasePoolPush();
    reveal(window, table, section, row);
    NSIndexPathRef from = NSIndexPath::indexPathForRow(row, section),
                   to = NSIndexPath::indexPathForRow(toRow, toSection);
    bool moved = objc::send<bool>(static_cast<id>(table), "_userMoveRowAtIndexPath:toIndexPath:"_sel,
                                  static_cast<id>(from.get()), static_cast<id>(to.get()));
    prepareForDisplay(window);
    objc_autoreleasePoolPop(pool);
    if (!moved)
        return Fail::failure(!table->isEditing() ? "the table is not in editing mode: no row can be dragged"
                             : toSection < 0 || toSection >= table->numberOfSections()
                                 ? "no section " + std::to_string(toSection)
                                 : "the row cannot be dragged there");
    return {};
}

Fail tapRightButton(UIWindow* window, const std::string& title) {
    UINavigationController* nav = navigationController(window);
    if (!nav) return Fail::failure("the window shows no navigation stack");
    prepareForDisplay(window);
    UIBarButtonItem* item = nav->navigationBar()->displayedRightItem();
    // An item without a title compares as "", so an empty title can tap it; the test for a null
    // item below keeps "" from matching when there is no button.
    std::string shown = item && item->title() ? item->title()->str() : std::string();
    if (!item || shown != title) return Fail::failure("no button \"" + title + "\" in the navigation bar");
    if (!item->isEnabled()) return Fail::failure("the button \"" + title + "\" is disabled");
    void* pool = objc_autoreleasePoolPush();
    // The action may replace the bar's item, as an Edit button turning into Done does; this
    // reference keeps the sender alive until the call returns.
    objc::strong<UIBarButtonItem> keep(item);
    if (item->target() && item->action()) plat::ui::sendAction(item->target(), item->action(), static_cast<id>(item));
    prepareForDisplay(window);
    objc_autoreleasePoolPop(pool);
    return {};
}

Fail goBack(UIWindow* window) {
    UINavigationController* nav = navigationController(window);
    if (!nav) return Fail::failure("the window shows no navigation stack");
    // The first page is the bottom of the stack, so going back needs at least two controllers.
    if (nav->stack().size() < 2) return Fail::failure("no back button: this is the first page");
    void* pool = objc_autoreleasePoolPush();
    objc::send<id>(static_cast<id>(nav), "popViewControllerAnimated:"_sel, true);
    prepareForDisplay(window);
    objc_autoreleasePoolPop(pool);
    return {};
}

}  // namespace plat::ui
