// Where everything of the table goes: the grouped look's geometry, the rows that
// come into view and their cells, separators, headers and footers, scrolling.
#include <UIKit/UITableView.h>

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "TextMeasure.h"
#include "UITableViewInternal.h"

namespace {

// Turns the loaded sections into positions and views. computeGeometry stacks the sections from top
// to bottom and stores their offsets; the rectFor methods and layoutTable only read them, so the
// geometry must match the current model and width first. layoutTable is the pass that ties it
// together: it places the group views, finds the rows in view, has showCell fetch the missing
// cells, redraws the separators and then places headers and footers. The views live on between
// passes in groups_, visible_, separators_, headers_ and footers_, so scrolling mostly moves or
// swaps them.
constexpr double kCornerRadius = 10;
constexpr double kTextInset = 16;  // header and footer text, from the group's edges

// Upper-cases by Unicode rules, so the result may have a different byte length. GLib hands back a
// new buffer, copied here before g_free releases it; the null check is needed because a
// std::string can't be built from a null pointer.
std::string upper(const std::string& s) {
    gchar* u = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
    std::string out(u ? u : "");
    g_free(u);
    return out;
}

}  // namespace

using namespace plat::ui::detail::table;

// The margin at each side of a group: a 390-point-wide table gets 16, one of 414 gets 20. Rows,
// footer measuring and header text all take it from here, so they stay aligned.
double UITableView::groupInset() const {
    if (style_ == UITableViewStylePlain) return 0;
    return bounds().size.width >= 414 ? 20 : 16;
}

// Used when no height was asked for and there is no custom view. An empty title counts as none.
// For a titled first group, a measured line of 15.6 points rounds up to 16 and gives 22 + 16 + 7 =
// 45.
double UITableView::defaultHeaderHeight(long section) const {
    const Section& sec = sections_[section];
    const bool titled = sec.header && !sec.header->str().empty();
    if (style_ == UITableViewStylePlain) return titled ? 28 : 0;
    if (!titled) return section == 0 ? 35 : 17.5;
    return (section == 0 ? 22 : 17) +
           std::ceil(plat::ui::detail::measureLine("Ag", UIFont::systemFontOfSize(13)).height) + 7;
}

// A grouped footer may wrap, so a throwaway label measures it at the width its text will have: 390
// - 32 - 32 = 326 points in a 390-point table. The floor of 1 keeps that width positive while the
// table is still very narrow or has no size.
double UITableView::defaultFooterHeight(long section) const {
    const Section& sec = sections_[section];
    const bool titled = sec.footer && !sec.footer->str().empty();
    if (style_ == UITableViewStylePlain) return titled ? 28 : 0;
    if (!titled) return 17.5;
    auto probe = objc::make<UILabel>();
    probe->setFont(UIFont::systemFontOfSize(13));
    probe->setNumberOfLines(0);
    probe->setText(sec.footer.get());
    const double width = bounds().size.width - 2 * groupInset() - 2 * kTextInset;
    return 7 + probe->sizeThatFits(CGSizeMake(std::max(1.0, width), 0)).height + 10;
}

// Heights come from the delegate's number, else the custom view's frame, else the default; a
// negative asked height means none was given. Row tops count from the group's top, not the
// table's. A first, untitled grouped section with three 44-point rows has its group at 35, rows at
// 0, 44 and 88, a group height of 132 and a footer of 17.5, so the next section starts at 184.5.
void UITableView::computeGeometry() {
    double y = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        Section& sec = sections_[s];
        const long si = static_cast<long>(s);
        sec.headerHeight = sec.askedHeaderHeight >= 0 ? sec.askedHeaderHeight
                           : sec.headerView           ? sec.headerView->frame().size.height
                                                      : defaultHeaderHeight(si);
        sec.footerHeight = sec.askedFooterHeight >= 0 ? sec.askedFooterHeight
                           : sec.footerView           ? sec.footerView->frame().size.height
                                                      : defaultFooterHeight(si);
        sec.top = y;
        y += sec.headerHeight;
        sec.groupTop = y;
        sec.rowTops.resize(sec.rowHeights.size());
        double inGroup = 0;
        for (size_t r = 0; r < sec.rowHeights.size(); ++r) {
            sec.rowTops[r] = inGroup;
            inGroup += sec.rowHeights[r];
        }
        sec.groupHeight = inGroup;
        y += inGroup + sec.footerHeight;
    }
    setContentSize(CGSizeMake(bounds().size.width, y + (style_ == UITableViewStylePlain ? 0 : 35)));
    laidOutWidth_ = bounds().size.width;
}

// In the table's coordinates, hence groupTop is added to the row's own offset. It reads stored
// offsets and doesn't compute them, so computeGeometry must have run since the last load.
CGRect UITableView::rectForRowAtIndexPath(const NSIndexPath* path) const {
    if (!validPath(path)) return CGRectZero;
    const Section& sec = sections_[path->section()];
    const double inset = groupInset();
    return CGRectMake(inset, sec.groupTop + sec.rowTops[path->row()], bounds().size.width - 2 * inset,
                      sec.rowHeights[path->row()]);
}

CGRect UITableView::rectForHeaderInSection(long section) const {
    if (section < 0 || section >= numberOfSections()) return CGRectZero;
    return CGRectMake(0, sections_[section].top, bounds().size.width, sections_[section].headerHeight);
}

CGRect UITableView::rectForFooterInSection(long section) const {
    if (section < 0 || section >= numberOfSections()) return CGRectZero;
    const Section& sec = sections_[section];
    return CGRectMake(0, sec.groupTop + sec.groupHeight, bounds().size.width, sec.footerHeight);
}

// May be called before the first layout pass, so the model and geometry are brought up to date
// before the path is checked and its rectangle read.
void UITableView::scrollToRowAtIndexPath(const NSIndexPath* path, long position) {
    if (!loaded_) loadModel();
    if (laidOutWidth_ != bounds().size.width) computeGeometry();
    if (!validPath(path)) return;
    const CGRect r = rectForRowAtIndexPath(path);
    const CGRect b = bounds();
    double y = b.origin.y;
    if (position == UITableViewScrollPositionTop) y = r.origin.y;
    else if (position == UITableViewScrollPositionMiddle) y = CGRectGetMidY(r) - b.size.height / 2;
    else if (position == UITableViewScrollPositionBottom) y = CGRectGetMaxY(r) - b.size.height;
    else return scrollRectToVisible(r);
    // Keeps the offset within the content: a row at 900 in 1000 points of content, seen through
    // 600, stops at 400. The inner max matters when the content is shorter than the view, since
    // std::clamp needs an upper bound no lower than the lower one.
    y = std::clamp(y, 0.0, std::max(0.0, contentSize().height - b.size.height));
    objc::send<void>(static_cast<id>(this), "setContentOffset:"_sel, CGPointMake(b.origin.x, y));
}

// Needs the section's group view and row offsets in place, as layoutTable has them by the time it
// calls this.
void UITableView::showCell(long section, long row, double width) {
    id self = static_cast<id>(this);
    id path = static_cast<id>(pathOf(section, row));
    id answer = ask<id>(source(), "tableView:cellForRowAtIndexPath:"_sel, nullptr, self, path);
    UITableViewCellRef cell = objc::cast<UITableViewCell>(answer);
    if (!cell) {
        NSLog("UITableView: the data source gave no cell for section %ld row %ld; the row stays empty", section, row);
        cell = objc::make<UITableViewCell>();
    }
    // Recorded before the delegate hears of the cell, so that visibleCells already includes it if
    // asked from within willDisplayCell.
    visible_[{section, row}] = cell;
    const Section& sec = sections_[section];
    groups_[section]->addSubview(cell.get());
    objc::send<void>(static_cast<id>(cell.get()), "setFrame:"_sel,
                     CGRectMake(0, sec.rowTops[row], width, sec.rowHeights[row]));
    configureEditing(cell.get(), section, row);
    // A reused cell may still carry the state of the row it showed before; the message is sent
    // only when that differs from selected_.
    const bool selected = selected_ && selected_->section() == section && selected_->row() == row;
    if (cell->isSelected() != selected)
        objc::send<void>(static_cast<id>(cell.get()), "setSelected:animated:"_sel, selected, false);
    // Set before willDisplayCell, so that a colour the delegate chooses there is not overwritten.
    objc::send<void>(
        static_cast<id>(cell.get()), "setBackgroundColor:"_sel,
        static_cast<id>(style_ == UITableViewStylePlain ? UIColor::systemBackgroundColor()
                                                        : UIColor::secondarySystemGroupedBackgroundColor()));
    if (responds(delegate(), "tableView:willDisplayCell:forRowAtIndexPath:"_sel))
        objc::send<void>(delegate(), "tableView:willDisplayCell:forRowAtIndexPath:"_sel, self,
                         static_cast<id>(cell.get()), path);
    // Laid out now, so that its separator starts where its text does.
    cell->layoutIfNeeded();
}

// A custom view wins over a title, and a section with neither loses the titled view it had. A
// titled view is made once and then only moved: its text is set on creation, so later passes don't
// pick up a changed title while the view is still in the map.
void UITableView::placeHeaderFooter(long section, bool footer, double width) {
    Section& sec = sections_[section];
    const CGRect r = footer ? rectForFooterInSection(section) : rectForHeaderInSection(section);
    id self = static_cast<id>(this);
    if (UIView* custom = footer ? sec.footerView.get() : sec.headerView.get()) {
        if (custom->superview() != this) addSubview(custom);
        objc::send<void>(static_cast<id>(custom), "setFrame:"_sel, r);
        return;
    }
    NSString* title = footer ? sec.footer.get() : sec.header.get();
    auto& views = footer ? footers_ : headers_;
    if (!title) {
        if (auto it = views.find(section); it != views.end()) {
            it->second->removeFromSuperview();
            views.erase(it);
        }
        return;
    }
    auto [it, fresh] = views.try_emplace(section);
    if (fresh) it->second = objc::make<UITableViewHeaderFooterView>();
    UITableViewHeaderFooterView* view = it->second.get();
    view->footer_ = footer;
    view->leading_ = view->trailing_ = groupInset() + kTextInset;
    if (fresh) {
        // Only grouped headers are upper-cased; footers and plain headers show the title as given.
        view->textLabel()->setText(footer || style_ == UITableViewStylePlain ? title : ns::str(upper(title->str())));
        addSubview(view);
    }
    objc::send<void>(static_cast<id>(view), "setFrame:"_sel, r);
    view->setNeedsLayout();
    // The delegate is told once per view made, after text and frame are set, so it can restyle the
    // finished view.
    if (fresh) {
        SEL sel = footer ? "tableView:willDisplayFooterView:forSection:"_sel
                         : "tableView:willDisplayHeaderView:forSection:"_sel;
        if (responds(delegate(), sel)) objc::send<void>(delegate(), sel, self, static_cast<id>(view), section);
    }
}

// Drops the section's old lines and builds new ones from the visible cells. It runs after the
// cells are placed, so the lines end up above them.
void UITableView::updateSeparators(long section, UIView* group, double width) {
    auto& list = separators_[section];
    for (auto& v : list) v->removeFromSuperview();
    list.clear();
    const Section& sec = sections_[section];
    // One device pixel: a third of a point at scale 3.
    const double hairline = 1.0 / std::max(1.0, UIScreen::mainScreen()->scale());
    for (auto& [key, cell] : visible_) {
        // The section's last row gets no line, as the group's edge closes it: of three rows, only
        // 0 and 1 have one.
        if (key.first != section || key.second + 1 >= sec.rows) continue;
        auto line = objc::make<UIView>();
        line->setUserInteractionEnabled(false);
        const double inset = cell->separatorInset();
        line->setFrame(CGRectMake(inset, sec.rowTops[key.second] + sec.rowHeights[key.second] - hairline,
                                  std::max(0.0, width - inset), hairline));
        line->setBackgroundColor(UIColor::separatorColor());
        group->addSubview(line.get());
        list.push_back(line);
    }
}

void UITableView::layoutTable() {
    if (!loaded_) loadModel();
    const CGRect b = bounds();
    // loadModel leaves laidOutWidth_ at -1, which no real width equals, so a fresh model gets its
    // geometry here as well as a resized table.
    if (laidOutWidth_ != b.size.width) computeGeometry();
    const double inset = groupInset();
    const double width = std::max(0.0, b.size.width - 2 * inset);
    // The bounds' origin is the scroll offset, so these are the edges of the visible strip in
    // content coordinates.
    const double top = b.origin.y, bottom = b.origin.y + b.size.height;
    void* pool = objc_autoreleasePoolPush();
    UITableViewRef keep(this);  // the data source may let go of the table while it answers

    // Groups first, so that headers and footers lie above them.
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (it->first >= numberOfSections() || sections_[it->first].rows == 0) {
            it->second->removeFromSuperview();
            it = groups_.erase(it);
        } else {
            ++it;
        }
    }
    for (long s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[s];
        if (sec.rows == 0) continue;
        auto [it, fresh] = groups_.try_emplace(s);
        if (fresh) {
            it->second = objc::make<UIView>();
            it->second->setBackgroundColor(style_ == UITableViewStylePlain
                                               ? UIColor::systemBackgroundColor()
                                               : UIColor::secondarySystemGroupedBackgroundColor());
            // Cuts the square cells to the group's rounded corners.
            it->second->setClipsToBounds(true);
            it->second->layer()->setCornerRadius(style_ == UITableViewStylePlain ? 0 : kCornerRadius);
            // try_emplace has already counted the new group, so size - 1 is the number of older
            // ones: it goes in right above them and below the headers and footers.
            insertSubviewAtIndex(it->second.get(), static_cast<long>(groups_.size()) - 1);
        }
        it->second->setFrame(CGRectMake(inset, sec.groupTop, width, sec.groupHeight));
    }

    // Rows that left the view go back to the reuse pool; rows that came in get cells.
    std::vector<Key> wanted;
    // Sections and rows are visited in rising order, which leaves wanted sorted; the binary search
    // below depends on that.
    for (long s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[s];
        if (sec.groupTop > bottom || sec.groupTop + sec.groupHeight < top) continue;
        // Finds the first row that starts below the top edge and steps back one, to the row the
        // edge cuts. With row tops 0, 44, 88 and the edge 65 into the group, that is 2 - 1 = row
        // 1. An edge above the group gives -1, raised to 0.
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), top - sec.groupTop);
        long r = std::max(0L, static_cast<long>(first - sec.rowTops.begin()) - 1);
        for (; r < sec.rows && sec.groupTop + sec.rowTops[r] < bottom; ++r)
            if (sec.groupTop + sec.rowTops[r] + sec.rowHeights[r] > top) wanted.push_back({s, r});
    }
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            // Holds the cell while its map entry is erased, so it is still alive for enqueue.
            UITableViewCellRef cell = it->second;
            it = visible_.erase(it);
            enqueue(cell);
        } else {
            ++it;
        }
    }
    for (const Key& key : wanted) {
        auto it = visible_.find(key);
        if (it == visible_.end()) {
            showCell(key.first, key.second, width);
            continue;
        }
        const Section& sec = sections_[key.first];
        UITableViewCell* cell = it->second.get();
        // Cells that stay in view are not asked for again; they are only reattached if their group
        // view was replaced, then given their current frame.
        if (cell->superview() != groups_[key.first].get()) groups_[key.first]->addSubview(cell);
        objc::send<void>(static_cast<id>(cell), "setFrame:"_sel,
                         CGRectMake(0, sec.rowTops[key.second], width, sec.rowHeights[key.second]));
        cell->layoutIfNeeded();
    }
    for (auto& [s, group] : groups_) updateSeparators(s, group.get(), width);

    for (long s = 0; s < numberOfSections(); ++s) {
        placeHeaderFooter(s, false, b.size.width);
        placeHeaderFooter(s, true, b.size.width);
    }
    objc_autoreleasePoolPop(pool);
}
