// What the data source and delegate say the table holds: sections, rows, titles
// and heights, asked once per reload and bounded.
#include <UIKit/UITableView.h>

#include <algorithm>
#include <cmath>

#include "UITableViewInternal.h"

namespace {

// Beyond these a data source's answer is nonsense; the table shows this much of it.
constexpr long kMaxSections = 10000;
// Applies to each section separately. rowHeights and rowTops hold one entry per row, so this also
// bounds their size.
constexpr long kMaxRows = 1000000;

// NaN, infinite and negative heights become the fallback, and large ones are capped: 250000 gives
// 100000. With a fallback of -1, an unanswered question stays -1.
double sane(double h, double fallback) { return std::isfinite(h) && h >= 0 ? std::min(h, 1e5) : fallback; }

}  // namespace

using namespace plat::ui::detail::table;

// loaded_ is set before any question is asked, so a data source that calls back into the table
// doesn't start a second load. Without a data source the table counts as loaded and empty.
void UITableView::loadModel() {
    loaded_ = true;
    sections_.clear();
    laidOutWidth_ = -1;
    id ds = source();
    if (!ds) return;
    id self = static_cast<id>(this);
    long count = ask<long>(ds, "numberOfSectionsInTableView:"_sel, 1L, self);
    if (count > kMaxSections) NSLog("UITableView: %ld sections asked; showing %ld", count, kMaxSections);
    sections_.resize(static_cast<size_t>(std::clamp(count, 0L, kMaxSections)));
    // Row counts for all sections come first, so that a title, view or height callback can already
    // ask for any section's count.
    for (size_t s = 0; s < sections_.size(); ++s) {
        long rows = ask<long>(ds, "tableView:numberOfRowsInSection:"_sel, 0L, self, static_cast<long>(s));
        if (rows > kMaxRows) NSLog("UITableView: %ld rows asked in section %zu; showing %ld", rows, s, kMaxRows);
        sections_[s].rows = std::clamp(rows, 0L, kMaxRows);
    }
    id del = delegate();
    for (size_t s = 0; s < sections_.size(); ++s) {
        Section& sec = sections_[s];
        const long si = static_cast<long>(s);
        sec.header = objc::cast<NSString>(ask<id>(ds, "tableView:titleForHeaderInSection:"_sel, nullptr, self, si));
        sec.footer = objc::cast<NSString>(ask<id>(ds, "tableView:titleForFooterInSection:"_sel, nullptr, self, si));
        sec.headerView = objc::cast<UIView>(ask<id>(del, "tableView:viewForHeaderInSection:"_sel, nullptr, self, si));
        sec.footerView = objc::cast<UIView>(ask<id>(del, "tableView:viewForFooterInSection:"_sel, nullptr, self, si));
        // -1 stands for "not given" and leaves the choice to computeGeometry; an answer of 0 is
        // kept and gives no height.
        sec.askedHeaderHeight = sane(ask<double>(del, "tableView:heightForHeaderInSection:"_sel, -1.0, self, si), -1);
        sec.askedFooterHeight = sane(ask<double>(del, "tableView:heightForFooterInSection:"_sel, -1.0, self, si), -1);
        const double fallback = rowHeight_ >= 0 ? rowHeight_ : 44;
        const bool asksRows = responds(del, "tableView:heightForRowAtIndexPath:"_sel);
        sec.rowHeights.assign(static_cast<size_t>(sec.rows), fallback);
        if (asksRows) {
            // Drains the index paths made for each row, which could otherwise pile up by the
            // hundred thousand until an outer pool is emptied.
            void* pool = objc_autoreleasePoolPush();
            for (long r = 0; r < sec.rows; ++r)
                sec.rowHeights[r] = sane(objc::send<double>(del, "tableView:heightForRowAtIndexPath:"_sel, self,
                                                            static_cast<id>(pathOf(si, r))),
                                         fallback);
            objc_autoreleasePoolPop(pool);
        }
    }
}

// The gate before indexing into sections_, rowTops or rowHeights. Null is tested first and the
// section before its rows, as each test relies on the one before.
bool UITableView::validPath(const NSIndexPath* path) const {
    return path && path->section() >= 0 && path->section() < static_cast<long>(sections_.size()) && path->row() >= 0 &&
           path->row() < sections_[path->section()].rows;
}

long UITableView::numberOfSections() const { return static_cast<long>(sections_.size()); }

long UITableView::numberOfRowsInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].rows : 0;
}

// The section keeps ownership of the string, and loadModel clears the sections, so retain it to
// use it across a reload.
NSString* UITableView::titleForHeaderInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].header.get() : nullptr;
}

NSString* UITableView::titleForFooterInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].footer.get() : nullptr;
}
