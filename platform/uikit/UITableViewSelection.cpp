// The selected row, and a person's tap on a row with the delegate's say in it.
#include <UIKit/UITableView.h>

#include "UITableViewInternal.h"

using namespace plat::ui::detail::table;

// Keeps selected_ and the look of the cells in step, for calls from the program and for taps.
// Selecting and deselecting directly change both without telling the delegate. userSelectRow wraps
// them for a tap: it checks the flags, asks the delegate, deselects the old row, selects the new
// one and reports each change after it is made.
void UITableView::selectRowAtIndexPath(NSIndexPath* path) {
    if (selected_) {
        if (UITableViewCell* old = cellForRowAtIndexPath(selected_.get()))
            objc::send<void>(static_cast<id>(old), "setSelected:animated:"_sel, false, false);
    }
    selected_ = validPath(path) ? NSIndexPath::indexPathForRow(path->row(), path->section()) : nullptr;
    if (selected_)
        if (UITableViewCell* cell = cellForRowAtIndexPath(selected_.get()))
            objc::send<void>(static_cast<id>(cell), "setSelected:animated:"_sel, true, false);
}

void UITableView::deselectRowAtIndexPath(const NSIndexPath* path) {
    if (!path || !selected_ || !selected_->isEqualToIndexPath(path)) return;
    selected_ = nullptr;
    if (UITableViewCell* cell = cellForRowAtIndexPath(path))
        objc::send<void>(static_cast<id>(cell), "setSelected:animated:"_sel, false, true);
}

bool UITableView::userSelectRow(NSIndexPath* path) {
    if (!loaded_) loadModel();
    if (!validPath(path)) return false;
    if (editing_ ? !allowsSelectionDuringEditing_ : !allowsSelection_) return false;
    UITableViewRef keep(this);
    id self = static_cast<id>(this), del = delegate();
    if (!ask<bool>(del, "tableView:shouldHighlightRowAtIndexPath:"_sel, true, self, static_cast<id>(path)))
        return false;
    NSIndexPathRef target(path);
    // The delegate may answer with another row, which is then the one selected. Tapping the row
    // already selected skips the deselection but still reports didSelectRowAtIndexPath:.
    if (responds(del, "tableView:willSelectRowAtIndexPath:"_sel)) {
        target = objc::cast<NSIndexPath>(
            objc::send<id>(del, "tableView:willSelectRowAtIndexPath:"_sel, self, static_cast<id>(path)));
        if (!validPath(target.get())) return true;  // the delegate declined the selection
    }
    if (selected_ && !selected_->isEqualToIndexPath(target.get())) {
        // Holds the old path, since deselectRowAtIndexPath clears selected_ while the path is
        // still needed for the report.
        NSIndexPathRef old = selected_;
        deselectRowAtIndexPath(old.get());
        if (responds(delegate(), "tableView:didDeselectRowAtIndexPath:"_sel))
            objc::send<void>(delegate(), "tableView:didDeselectRowAtIndexPath:"_sel, self, static_cast<id>(old.get()));
    }
    selectRowAtIndexPath(target.get());
    if (responds(delegate(), "tableView:didSelectRowAtIndexPath:"_sel))
        objc::send<void>(delegate(), "tableView:didSelectRowAtIndexPath:"_sel, self, static_cast<id>(target.get()));
    return true;
}
