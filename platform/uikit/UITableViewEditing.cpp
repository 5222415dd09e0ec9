// Editing: which rows show which controls, and a person's drag of a row by its
// reorder control.
#include <UIKit/UITableView.h>

#include "UITableViewInternal.h"

using namespace plat::ui::detail::table;

void UITableView::setEditing(bool editing) {
    // Setting the same value again costs nothing and asks the data source and delegate nothing.
    if (editing_ == editing) return;
    editing_ = editing;
    for (auto& [key, cell] : visible_) configureEditing(cell.get(), key.first, key.second);
    setNeedsLayout();
}

void UITableView::configureEditing(UITableViewCell* cell, long section, long row) {
    id ds = source(), del = delegate(), self = static_cast<id>(this);
    id path = static_cast<id>(pathOf(section, row));
    // Gates all that follows: outside editing, or for a row that may not be edited, the style is
    // none, both flags are false and the delegate is not asked.
    const bool editable = editing_ && ask<bool>(ds, "tableView:canEditRowAtIndexPath:"_sel, true, self, path);
    cell->editingStyle_ = editable ? ask<long>(del, "tableView:editingStyleForRowAtIndexPath:"_sel,
                                               static_cast<long>(UITableViewCellEditingStyleDelete), self, path)
                                   : static_cast<long>(UITableViewCellEditingStyleNone);
    cell->indentWhileEditing_ =
        editable && ask<bool>(del, "tableView:shouldIndentWhileEditingRowAtIndexPath:"_sel, true, self, path);
    // The reorder control needs a data source that implements the move, since it is told of the
    // new order at the end of a drag.
    cell->reorderVisible_ = editable && responds(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel) &&
                            ask<bool>(ds, "tableView:canMoveRowAtIndexPath:"_sel, true, self, path);
    // Sent only on a change, so a cell's override does not run for each reconfiguration.
    if (cell->isEditing() != editable)
        objc::send<void>(static_cast<id>(cell), "setEditing:animated:"_sel, editable, false);
    cell->setNeedsLayout();
}

bool UITableView::userMoveRow(NSIndexPath* from, NSIndexPath* to) {
    if (!loaded_) loadModel();
    if (!editing_ || !validPath(from) || !to) return false;
    id self = static_cast<id>(this), ds = source();
    {
        // The same rule that shows the control decides whether the row can be dragged.
        auto probe = objc::make<UITableViewCell>();
        // A throwaway cell takes the settings, so the row need not be in view to be checked.
        configureEditing(probe.get(), from->section(), from->row());
        if (!probe->reorderVisible_) return false;
    }
    auto inRange = [&](const NSIndexPath* p) {
        if (!p || p->section() < 0 || p->section() >= numberOfSections()) return false;
        // The row leaves its place before it is inserted, so its own section offers one place
        // fewer. With 3 rows in each section, its own takes 0 to 2 and another takes 0 to 3, where
        // 3 appends.
        const long rows = sections_[p->section()].rows;
        return p->row() >= 0 && p->row() <= (p->section() == from->section() ? rows - 1 : rows);
    };
    if (!inRange(to)) return false;
    // Keeps the table alive while the delegate and data source run code that may release it.
    UITableViewRef keep(this);
    NSIndexPathRef dest(to);
    SEL targetSel = "tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:"_sel;
    if (responds(delegate(), targetSel)) {
        auto* answer = objc::cast<NSIndexPath>(
            objc::send<id>(delegate(), targetSel, self, static_cast<id>(from), static_cast<id>(to)));
        // An answer outside the table is ignored and the proposed place stands.
        if (inRange(answer)) dest = answer;
    }
    const long fs = from->section(), fr = from->row(), ds2 = dest->section(), dr = dest->row();
    if (fs == ds2 && fr == dr) return true;  // dropped where it was: nothing moves

    // The table moves the row itself, as a drag does, before the data source hears of it.
    const double height = sections_[fs].rowHeights[fr];
    // Removal comes first, so dr counts places without the row: moving row 0 of A B C D to 2 gives
    // B C D, then B C A D.
    sections_[fs].rowHeights.erase(sections_[fs].rowHeights.begin() + fr);
    --sections_[fs].rows;
    sections_[ds2].rowHeights.insert(sections_[ds2].rowHeights.begin() + dr, height);
    ++sections_[ds2].rows;
    std::map<Key, UITableViewCellRef> moved;
    for (auto& [key, cell] : visible_) {
        Key k = key;
        if (k == Key{fs, fr}) {
            moved[{ds2, dr}] = cell;
            continue;
        }
        // Renumbers the cells in the same two steps, in the same order. For a move from 0 to 2,
        // keys 1 and 2 become 0 and 1, while 3 drops to 2 and returns to 3.
        if (k.first == fs && k.second > fr) --k.second;
        if (k.first == ds2 && k.second >= dr) ++k.second;
        moved[k] = cell;
    }
    visible_ = std::move(moved);
    if (selected_) selected_ = nullptr;
    // Needs the row heights in their new order, so it follows both updates.
    computeGeometry();
    if (auto it = visible_.find({ds2, dr}); it != visible_.end()) configureEditing(it->second.get(), ds2, dr);
    setNeedsLayout();
    // Told last, so that a data source calling back into the table finds the cells and heights
    // already in the new order.
    if (responds(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel))
        objc::send<void>(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel, self, static_cast<id>(from),
                         static_cast<id>(dest.get()));
    return true;
}
