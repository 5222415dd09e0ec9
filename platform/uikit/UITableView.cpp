// The table's state: its data source and delegate, reloading, the cells in view
// and the pool of cells kept for reuse.
#include <UIKit/UITableView.h>

#include "UITableViewInternal.h"

using namespace plat::ui::detail::table;

UITableView::UITableView() { setBackgroundColor(UIColor::systemBackgroundColor()); }
UITableView::~UITableView() = default;

void UITableView::setDataSource(id dataSource) {
    dataSource_ = static_cast<NSObject*>(dataSource);
    // Only marks the model as out of date; the new data source is not asked for its rows here.
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setDelegate(id delegate) {
    delegate_ = static_cast<NSObject*>(delegate);
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::setRowHeight(double h) {
    rowHeight_ = h;
    loaded_ = false;
    setNeedsLayout();
}

void UITableView::reloadData() {
    // Walks a copy, which holds the cells and stays intact if visible_ changes while they leave
    // the view tree.
    for (auto& [key, cell] : std::map<Key, UITableViewCellRef>(visible_)) enqueue(cell);
    visible_.clear();
    for (auto* views : {&headers_, &footers_}) {
        for (auto& [s, v] : *views) v->removeFromSuperview();
        views->clear();
    }
    for (auto& [s, list] : separators_)
        for (auto& v : list) v->removeFromSuperview();
    separators_.clear();
    // Detached before loadModel runs, while sections_ still holds the views of the old model.
    for (auto& sec : sections_) {
        if (sec.headerView) sec.headerView->removeFromSuperview();
        if (sec.footerView) sec.footerView->removeFromSuperview();
    }
    // A reload drops the selection, as the old path may name a different row in the new data.
    selected_ = nullptr;
    loadModel();
    setNeedsLayout();
}

UITableViewCell* UITableView::cellForRowAtIndexPath(const NSIndexPath* path) const {
    if (!path) return nullptr;
    // Answers only for rows that have a cell in visible_; a valid row out of view gives null.
    auto it = visible_.find({path->section(), path->row()});
    return it == visible_.end() ? nullptr : it->second.get();
}

NSIndexPath* UITableView::indexPathForCell(const UITableViewCell* cell) const {
    for (auto& [key, c] : visible_)
        if (c.get() == cell) return pathOf(key.first, key.second);
    return nullptr;
}

UITableViewHeaderFooterView* UITableView::headerViewForSection(long section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second.get();
}

UITableViewHeaderFooterView* UITableView::footerViewForSection(long section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second.get();
}

UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(NSString* identifier) {
    if (!identifier) return nullptr;
    auto it = reuse_.find(identifier->str());
    if (it != reuse_.end() && !it->second.empty()) {
        // The cell put back last is handed out first. It leaves the pool before prepareForReuse is
        // sent, so code run by that message cannot be given the same cell again.
        UITableViewCellRef cell = it->second.back();
        it->second.pop_back();
        objc::send<void>(static_cast<id>(cell.get()), "prepareForReuse"_sel);
        return objc::autoreleased(std::move(cell));
    }
    auto reg = registered_.find(identifier->str());
    if (reg == registered_.end()) return nullptr;
    // With no pooled cell, a registered class makes one through messages, so its own initialiser
    // runs. Autorelease balances the ownership that alloc gives; prepareForReuse is not sent to a
    // new cell.
    id made = objc::send<id>(objc::send<id>(reg->second, "alloc"_sel), "initWithStyle:reuseIdentifier:"_sel,
                             static_cast<long>(UITableViewCellStyleDefault), static_cast<id>(identifier));
    return static_cast<UITableViewCell*>(objc_autorelease(made));
}

void UITableView::enqueue(UITableViewCellRef cell) {
    cell->removeFromSuperview();
    // A cell without an identifier could not be asked for again, so it is let go instead of
    // pooled.
    if (NSString* identifier = cell->reuseIdentifier()) {
        auto& pool = reuse_[identifier->str()];
        if (pool.size() < 64) pool.push_back(std::move(cell));  // more is never shown at once
    }
}
