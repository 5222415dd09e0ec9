/*
 * Shows a data source's rows in a scrolling table while keeping cells only for the rows in view.
 * loadModel caches counts, titles and heights, computeGeometry turns them into positions, and
 * layoutTable uses those to recycle, create and place cells, separators, headers and footers. Two
 * marks drive this: loaded_ tells whether the cache is current, and laidOutWidth_ tells for which
 * width the positions hold. Model must come before geometry, and geometry before any rectangle is
 * read. User selection and row moves change the same cached state and report to the delegate or
 * data source.
 */
#include <UIKit/UITableView.h>

#include <glib.h>

#include <algorithm>
#include <cmath>
#include "TextMeasure.h"

namespace {

// Beyond these a data source's answer is nonsense; the table shows this much of it.
constexpr long kMaxSections = 10000;
constexpr long kMaxRows = 1000000;

constexpr double kCornerRadius = 10;
constexpr double kTextInset = 16;  // header and footer text, from the group's edges

// A null target counts as not responding, so callers may pass an absent delegate or data source
// straight through.
bool responds(id target, SEL sel) { return target && objc::send<bool>(target, "respondsToSelector:"_sel, sel); }

// Asks `target` when it answers `sel`, else takes the platform's default.
template <class R, class... A>
R ask(id target, SEL sel, R fallback, A... args) {
    return responds(target, sel) ? objc::send<R>(target, sel, args...) : fallback;
}

// Keeps a bad height from spoiling all positions below it: NaN, infinity and negative values give
// the fallback, and large ones are cut to 100000. Passing -1 as fallback keeps "no answer" apart
// from a real height of 0.
double sane(double h, double fallback) { return std::isfinite(h) && h >= 0 ? std::min(h, 1e5) : fallback; }

// Uses Unicode rules rather than byte-wise ones, so the result can be longer than the input: "ß"
// becomes "SS". GLib allocates the result, which must go back through g_free.
std::string upper(const std::string& s) {
    gchar* u = g_utf8_strup(s.c_str(), static_cast<gssize>(s.size()));
    std::string out(u ? u : "");
    g_free(u);
    return out;
}

// Takes section first, as the map keys do, while indexPathForRow takes the row first. Going
// through this helper avoids swapping them.
NSIndexPath* pathOf(long section, long row) { return objc::autoreleased(NSIndexPath::indexPathForRow(row, section)); }

}  // namespace

UITableView::UITableView() { setBackgroundColor(UIColor::systemBackgroundColor()); }
UITableView::~UITableView() = default;

void UITableView::setDataSource(id dataSource) {
    dataSource_ = static_cast<NSObject*>(dataSource);
    // Only marks the cache as stale. The new source is asked at the next layout, or earlier if a
    // scroll or user action needs the model.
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

// Distance from the table's side edges to the row groups. Plain tables use the full width; other
// styles use 16, or 20 from a width of 414 on, so the inset can change when the table is resized.
double UITableView::groupInset() const {
    if (style_ == UITableViewStylePlain) return 0;
    return bounds().size.width >= 414 ? 20 : 16;
}

// Returns shown cells to the reuse pool, drops the views built from the old model and reads the
// model again at once, so counts are current when this returns. Cells are only made at the next
// layout. The group views stay, and layoutTable later removes those whose section is gone or
// empty.
void UITableView::reloadData() {
    // Walks a copy, so that visible_ is not being iterated while cells leave their superviews.
    for (auto& [key, cell] : std::map<Key, UITableViewCellRef>(visible_)) enqueue(cell);
    visible_.clear();
    for (auto* views : {&headers_, &footers_}) {
        for (auto& [s, v] : *views) v->removeFromSuperview();
        views->clear();
    }
    for (auto& [s, list] : separators_)
        for (auto& v : list) v->removeFromSuperview();
    separators_.clear();
    // Custom views must be detached before loadModel clears sections_, since afterwards the table
    // has no record of which views to remove.
    for (auto& sec : sections_) {
        if (sec.headerView) sec.headerView->removeFromSuperview();
        if (sec.footerView) sec.footerView->removeFromSuperview();
    }
    selected_ = nullptr;
    loadModel();
    setNeedsLayout();
}

// Asks the data source and delegate everything that does not depend on the table's width and
// stores the answers. Without a data source the table has no sections. A source that does not
// answer the section count gets one section, and one that does not answer the row count gets zero
// rows.
void UITableView::loadModel() {
    // Set before anyone is asked, so that a callback reaching a method that loads on demand does
    // not start a second load.
    loaded_ = true;
    sections_.clear();
    // No real width matches -1, so positions are computed again before the next layout.
    laidOutWidth_ = -1;
    id ds = source();
    if (!ds) return;
    id self = static_cast<id>(this);
    long count = ask<long>(ds, "numberOfSectionsInTableView:"_sel, 1L, self);
    if (count > kMaxSections) NSLog("UITableView: %ld sections asked; showing %ld", count, kMaxSections);
    // Negative counts become 0 here, because a negative value cast to size_t would ask for a huge
    // vector.
    sections_.resize(static_cast<size_t>(std::clamp(count, 0L, kMaxSections)));
    // All row counts are read before the delegate is asked anything, so a callback that queries
    // numberOfRowsInSection gets the new count for any section.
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
        // A stored -1 means that no usable height was given, and computeGeometry then looks at the
        // custom view or the default.
        sec.askedHeaderHeight = sane(ask<double>(del, "tableView:heightForHeaderInSection:"_sel, -1.0, self, si), -1);
        sec.askedFooterHeight = sane(ask<double>(del, "tableView:heightForFooterInSection:"_sel, -1.0, self, si), -1);
        // A negative rowHeight_ means automatic, which is 44 here. The same value stands in for
        // any unusable answer to the per-row question.
        const double fallback = rowHeight_ >= 0 ? rowHeight_ : 44;
        const bool asksRows = responds(del, "tableView:heightForRowAtIndexPath:"_sel);
        sec.rowHeights.assign(static_cast<size_t>(sec.rows), fallback);
        if (asksRows) {
            // Each question creates an autoreleased index path. A pool per section frees them
            // before the next section instead of letting them pile up for the whole load.
            void* pool = objc_autoreleasePoolPush();
            for (long r = 0; r < sec.rows; ++r)
                sec.rowHeights[r] = sane(objc::send<double>(del, "tableView:heightForRowAtIndexPath:"_sel, self,
                                                            static_cast<id>(pathOf(si, r))),
                                         fallback);
            objc_autoreleasePoolPop(pool);
        }
    }
}

// Height of a header for which the delegate gave neither a height nor a view. Plain tables give 28
// to a title and nothing otherwise. Other styles keep a gap even without a title, 35 above the
// first section and 17.5 above later ones. An empty title counts as none.
double UITableView::defaultHeaderHeight(long section) const {
    const Section& sec = sections_[section];
    const bool titled = sec.header && !sec.header->str().empty();
    if (style_ == UITableViewStylePlain) return titled ? 28 : 0;
    if (!titled) return section == 0 ? 35 : 17.5;
    // Measures a sample with an ascender and a descender, so the height is that of one line
    // whatever the title says. Space above and 7 points below are added.
    return (section == 0 ? 22 : 17) +
           std::ceil(plat::ui::detail::measureLine("Ag", UIFont::systemFontOfSize(13)).height) + 7;
}

// Unlike headers, footers in the non-plain styles may wrap, so a throwaway label measures the real
// text at the available width. This is one reason why geometry is tied to the width.
double UITableView::defaultFooterHeight(long section) const {
    const Section& sec = sections_[section];
    const bool titled = sec.footer && !sec.footer->str().empty();
    if (style_ == UITableViewStylePlain) return titled ? 28 : 0;
    if (!titled) return 17.5;
    auto probe = objc::make<UILabel>();
    probe->setFont(UIFont::systemFontOfSize(13));
    // Zero lines means no limit, which lets the label report the full wrapped height.
    probe->setNumberOfLines(0);
    probe->setText(sec.footer.get());
    // For a table 375 wide this is 375 - 2 * 16 - 2 * 16 = 311. The lower limit of 1 below covers
    // tables that have no width yet.
    const double width = bounds().size.width - 2 * groupInset() - 2 * kTextInset;
    return 7 + probe->sizeThatFits(CGSizeMake(std::max(1.0, width), 0)).height + 10;
}

// Stacks the sections from top to bottom. A section's top and groupTop are in table coordinates,
// while its rowTops count from the start of the group. With a header of 35, two rows of 44 and a
// footer of 17.5, the first group starts at 35, is 88 high, and the next section starts at 140.5.
void UITableView::computeGeometry() {
    double y = 0;
    for (size_t s = 0; s < sections_.size(); ++s) {
        Section& sec = sections_[s];
        const long si = static_cast<long>(s);
        // The delegate's height wins, even when it is 0, then the custom view's own height, then
        // the default. The footer follows the same order.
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
    // Styles other than plain get 35 points of free space after the last section.
    setContentSize(CGSizeMake(bounds().size.width, y + (style_ == UITableViewStylePlain ? 0 : 35)));
    // Records the width these positions belong to, so layouts caused by scrolling alone skip this
    // work.
    laidOutWidth_ = bounds().size.width;
}

// Tests a path against the cached counts, so it needs a loaded model. The section is checked
// before it is used as an index, and a null path is invalid.
bool UITableView::validPath(const NSIndexPath* path) const {
    return path && path->section() >= 0 && path->section() < static_cast<long>(sections_.size()) && path->row() >= 0 &&
           path->row() < sections_[path->section()].rows;
}

long UITableView::numberOfSections() const { return static_cast<long>(sections_.size()); }

// Answers from the cache without asking the data source, and gives 0 for a section out of range.
long UITableView::numberOfRowsInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].rows : 0;
}

// The result is in table coordinates, which is why groupTop is added to the row's place in its
// group. The cell's own frame leaves both offsets out, because it lies inside the group view.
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

// Finds only cells that are currently kept for visible rows. It never creates one, so a row
// scrolled out of view gives null.
UITableViewCell* UITableView::cellForRowAtIndexPath(const NSIndexPath* path) const {
    if (!path) return nullptr;
    auto it = visible_.find({path->section(), path->row()});
    return it == visible_.end() ? nullptr : it->second.get();
}

// Searches the visible cells one by one, which stays cheap because only rows in view are held. A
// cell in the reuse pool has no path.
NSIndexPath* UITableView::indexPathForCell(const UITableViewCell* cell) const {
    for (auto& [key, c] : visible_)
        if (c.get() == cell) return pathOf(key.first, key.second);
    return nullptr;
}

// Knows only the views the table made for titles. A custom view from the delegate is kept in its
// section, so such a section gives null here, and the footer lookup works alike.
UITableViewHeaderFooterView* UITableView::headerViewForSection(long section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second.get();
}

UITableViewHeaderFooterView* UITableView::footerViewForSection(long section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second.get();
}

NSString* UITableView::titleForHeaderInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].header.get() : nullptr;
}

NSString* UITableView::titleForFooterInSection(long section) const {
    return section >= 0 && section < numberOfSections() ? sections_[section].footer.get() : nullptr;
}

// Takes a pooled cell if there is one, else makes one from the registered class. Null means there
// is no identifier, or neither a pooled cell nor a registered class for it; the data source must
// then build the cell itself.
UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(NSString* identifier) {
    if (!identifier) return nullptr;
    auto it = reuse_.find(identifier->str());
    if (it != reuse_.end() && !it->second.empty()) {
        UITableViewCellRef cell = it->second.back();
        it->second.pop_back();
        // Sent to recycled cells only, so that they can drop what the previous row left behind. A
        // newly made cell does not get it.
        objc::send<void>(static_cast<id>(cell.get()), "prepareForReuse"_sel);
        return objc::autoreleased(std::move(cell));
    }
    auto reg = registered_.find(identifier->str());
    if (reg == registered_.end()) return nullptr;
    id made = objc::send<id>(objc::send<id>(reg->second, "alloc"_sel), "initWithStyle:reuseIdentifier:"_sel,
                             static_cast<long>(UITableViewCellStyleDefault), static_cast<id>(identifier));
    // The alloc and init pair returns an owned object, and autorelease balances that so the caller
    // gets it unowned, like a pooled cell.
    return static_cast<UITableViewCell*>(objc_autorelease(made));
}

// Takes the cell by value, so this reference keeps it alive while it leaves its superview. A cell
// without an identifier could never be found again and is let go.
void UITableView::enqueue(UITableViewCellRef cell) {
    cell->removeFromSuperview();
    if (NSString* identifier = cell->reuseIdentifier()) {
        auto& pool = reuse_[identifier->str()];
        if (pool.size() < 64) pool.push_back(std::move(cell));  // more is never shown at once
    }
}

// Moves the selection without telling the delegate; userSelectRow adds those messages. An invalid
// or null path clears the selection. A selected row that is out of view has no cell to update, and
// showCell marks it once it appears.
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

// Does nothing unless this very path is selected. Clearing selected_ can free the path object it
// held, so a caller passing that object must keep its own reference, as userSelectRow does.
void UITableView::deselectRowAtIndexPath(const NSIndexPath* path) {
    if (!path || !selected_ || !selected_->isEqualToIndexPath(path)) return;
    selected_ = nullptr;
    if (UITableViewCell* cell = cellForRowAtIndexPath(path))
        objc::send<void>(static_cast<id>(cell), "setSelected:animated:"_sel, false, true);
}

// Loads and measures first, because a caller may scroll before the first layout, when no row has a
// position yet.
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
    y = std::clamp(y, 0.0, std::max(0.0, contentSize().height - b.size.height));
    objc::send<void>(static_cast<id>(this), "setContentOffset:"_sel, CGPointMake(b.origin.x, y));
}

void UITableView::setEditing(bool editing) {
    if (editing_ == editing) return;
    editing_ = editing;
    // Only cells in view need the change now. Others are configured by showCell when they appear.
    for (auto& [key, cell] : visible_) configureEditing(cell.get(), key.first, key.second);
    setNeedsLayout();
}

// Works out the editing controls of one cell from the table's mode and the answers for its path.
// It is called when the mode changes, when a cell appears and after a move, and userMoveRow also
// uses it on a cell that is never shown. Outside editing mode, or when the data source refuses,
// all three controls are off.
void UITableView::configureEditing(UITableViewCell* cell, long section, long row) {
    id ds = source(), del = delegate(), self = static_cast<id>(this);
    id path = static_cast<id>(pathOf(section, row));
    const bool editable = editing_ && ask<bool>(ds, "tableView:canEditRowAtIndexPath:"_sel, true, self, path);
    // With no answer from the delegate an editable row offers deletion.
    cell->editingStyle_ = editable ? ask<long>(del, "tableView:editingStyleForRowAtIndexPath:"_sel,
                                               static_cast<long>(UITableViewCellEditingStyleDelete), self, path)
                                   : static_cast<long>(UITableViewCellEditingStyleNone);
    cell->indentWhileEditing_ =
        editable && ask<bool>(del, "tableView:shouldIndentWhileEditingRowAtIndexPath:"_sel, true, self, path);
    // The reorder control needs a data source that can carry out the move. The permission question
    // alone, which defaults to yes, is not enough.
    cell->reorderVisible_ = editable && responds(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel) &&
                            ask<bool>(ds, "tableView:canMoveRowAtIndexPath:"_sel, true, self, path);
    // The control fields are set before this message, so an override of setEditing:animated: finds
    // them up to date. It is sent only when the state changes.
    if (cell->isEditing() != editable)
        objc::send<void>(static_cast<id>(cell), "setEditing:animated:"_sel, editable, false);
    cell->setNeedsLayout();
}

// Gets the cell for a row that came into view, then places and configures it. The section's group
// view must exist already, so layoutTable creates the groups first.
void UITableView::showCell(long section, long row, double width) {
    id self = static_cast<id>(this);
    id path = static_cast<id>(pathOf(section, row));
    id answer = ask<id>(source(), "tableView:cellForRowAtIndexPath:"_sel, nullptr, self, path);
    UITableViewCellRef cell = objc::cast<UITableViewCell>(answer);
    if (!cell) {
        NSLog("UITableView: the data source gave no cell for section %ld row %ld; the row stays empty", section, row);
        // A blank cell takes the place of a missing one, so that the row has an entry and is not
        // asked for again at each layout.
        cell = objc::make<UITableViewCell>();
    }
    // Recorded before the cell is configured, so that delegate callbacks can already find it by
    // path and get its path back.
    visible_[{section, row}] = cell;
    const Section& sec = sections_[section];
    groups_[section]->addSubview(cell.get());
    objc::send<void>(static_cast<id>(cell.get()), "setFrame:"_sel,
                     CGRectMake(0, sec.rowTops[row], width, sec.rowHeights[row]));
    configureEditing(cell.get(), section, row);
    // A recycled cell may still carry the selection state of its former row, so it is compared
    // with the table's own record.
    const bool selected = selected_ && selected_->section() == section && selected_->row() == row;
    if (cell->isSelected() != selected)
        objc::send<void>(static_cast<id>(cell.get()), "setSelected:animated:"_sel, selected, false);
    // Set before willDisplayCell, so that a color chosen by the delegate there is the one that
    // stays.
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

// Brings one header or footer in line with the model. A custom view comes before a title, and a
// missing title removes the view made earlier. Title views are kept between layouts, so their text
// is set and the delegate told only when they are made; later calls just move them.
void UITableView::placeHeaderFooter(long section, bool footer, double width) {
    Section& sec = sections_[section];
    const CGRect r = footer ? rectForFooterInSection(section) : rectForHeaderInSection(section);
    id self = static_cast<id>(this);
    if (UIView* custom = footer ? sec.footerView.get() : sec.headerView.get()) {
        // The check avoids adding the view again at each layout, which would also change its order
        // among its siblings.
        if (custom->superview() != this) addSubview(custom);
        objc::send<void>(static_cast<id>(custom), "setFrame:"_sel, r);
        return;
    }
    NSString* title = footer ? sec.footer.get() : sec.header.get();
    auto& views = footer ? footers_ : headers_;
    // Only a null title removes the view. An empty one still gets a view, though its default
    // height is that of an untitled section.
    if (!title) {
        if (auto it = views.find(section); it != views.end()) {
            it->second->removeFromSuperview();
            views.erase(it);
        }
        return;
    }
    // try_emplace finds or adds in one step, and the flag tells whether a view must still be made
    // for the new, empty entry.
    auto [it, fresh] = views.try_emplace(section);
    if (fresh) it->second = objc::make<UITableViewHeaderFooterView>();
    UITableViewHeaderFooterView* view = it->second.get();
    view->footer_ = footer;
    // The view spans the whole table, so the group inset is added to line its text up with the
    // group: 16 + 16 = 32 on a narrow table that is not plain.
    view->leading_ = view->trailing_ = groupInset() + kTextInset;
    if (fresh) {
        // Headers outside the plain style are shown in capitals. Footers and plain headers keep
        // the text as given.
        view->textLabel()->setText(footer || style_ == UITableViewStylePlain ? title : ns::str(upper(title->str())));
        addSubview(view);
    }
    objc::send<void>(static_cast<id>(view), "setFrame:"_sel, r);
    view->setNeedsLayout();
    if (fresh) {
        SEL sel = footer ? "tableView:willDisplayFooterView:forSection:"_sel
                         : "tableView:willDisplayHeaderView:forSection:"_sel;
        if (responds(delegate(), sel)) objc::send<void>(delegate(), sel, self, static_cast<id>(view), section);
    }
}

// Rebuilds the lines of one section at each layout, since the set of visible rows may have
// changed. It must run after the cells are laid out, because each line starts at its cell's
// separator inset.
void UITableView::updateSeparators(long section, UIView* group, double width) {
    auto& list = separators_[section];
    for (auto& v : list) v->removeFromSuperview();
    list.clear();
    const Section& sec = sections_[section];
    // One device pixel in points, so 0.5 at scale 2. The lower limit of 1 keeps a small scale from
    // giving a thick line or a division by zero.
    const double hairline = 1.0 / std::max(1.0, UIScreen::mainScreen()->scale());
    for (auto& [key, cell] : visible_) {
        // The last row of a section gets no line, as the group ends there.
        if (key.first != section || key.second + 1 >= sec.rows) continue;
        auto line = objc::make<UIView>();
        // Keeps the line from taking touches meant for the row under it.
        line->setUserInteractionEnabled(false);
        const double inset = cell->separatorInset();
        // The line covers the last pixel of its own row: a row at 44 with height 44 and scale 2
        // gets it at 87.5.
        line->setFrame(CGRectMake(inset, sec.rowTops[key.second] + sec.rowHeights[key.second] - hairline,
                                  std::max(0.0, width - inset), hairline));
        line->setBackgroundColor(UIColor::separatorColor());
        group->addSubview(line.get());
        list.push_back(line);
    }
}

// Brings the views in line with the model, the width and the scroll offset, and runs again
// whenever the offset changes. The order matters: groups must exist before cells are added to
// them, and cells must be laid out before separators read their insets.
void UITableView::layoutTable() {
    if (!loaded_) loadModel();
    const CGRect b = bounds();
    if (laidOutWidth_ != b.size.width) computeGeometry();
    const double inset = groupInset();
    const double width = std::max(0.0, b.size.width - 2 * inset);
    const double top = b.origin.y, bottom = b.origin.y + b.size.height;
    // Frees the index paths and other temporary objects of this pass at its end, which counts
    // while scrolling causes many passes.
    void* pool = objc_autoreleasePoolPush();
    UITableViewRef keep(this);  // the data source may let go of the table while it answers

    // Groups first, so that headers and footers lie above them.
    for (auto it = groups_.begin(); it != groups_.end();) {
        // The bound is tested first, so a group left from a longer model never indexes past the
        // sections. Empty sections have no group at all.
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
            // Clipping makes the rounded corners cut the first and last cells too.
            it->second->setClipsToBounds(true);
            it->second->layer()->setCornerRadius(style_ == UITableViewStylePlain ? 0 : kCornerRadius);
            // The new group is already counted, so the third one goes in at index 2, below header
            // and footer views added earlier.
            insertSubviewAtIndex(it->second.get(), static_cast<long>(groups_.size()) - 1);
        }
        it->second->setFrame(CGRectMake(inset, sec.groupTop, width, sec.groupHeight));
    }

    // Rows that left the view go back to the reuse pool; rows that came in get cells.
    std::vector<Key> wanted;
    for (long s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[s];
        // Skips a section whose rows all lie outside the view without looking at them.
        if (sec.groupTop > bottom || sec.groupTop + sec.groupHeight < top) continue;
        // Finds the first row that starts below the top edge; the one before it may still reach
        // into view. With tops 0, 44, 88 and an edge at 50 this finds index 2, so the scan starts
        // at row 1. If the group starts inside the view, the result would be -1 and is raised to
        // 0.
        auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), top - sec.groupTop);
        long r = std::max(0L, static_cast<long>(first - sec.rowTops.begin()) - 1);
        for (; r < sec.rows && sec.groupTop + sec.rowTops[r] < bottom; ++r)
            if (sec.groupTop + sec.rowTops[r] + sec.rowHeights[r] > top) wanted.push_back({s, r});
    }
    // Leaving rows are handled before new ones, so that their cells can be reused in this same
    // pass.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            // Holds the cell, because erasing its entry may drop the last other reference.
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
        // After a move between sections the cell still sits in its old group, and this puts it
        // into the right one.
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

// Carries out a tap on a row, including the questions and messages to the delegate. False means
// the row could not be selected: a bad path, selection turned off for the current mode, or
// highlighting refused. True means the tap was handled, even if the delegate then declined.
bool UITableView::userSelectRow(NSIndexPath* path) {
    if (!loaded_) loadModel();
    if (!validPath(path)) return false;
    if (editing_ ? !allowsSelectionDuringEditing_ : !allowsSelection_) return false;
    // The callbacks below may release the table, so it is held until this returns.
    UITableViewRef keep(this);
    id self = static_cast<id>(this), del = delegate();
    if (!ask<bool>(del, "tableView:shouldHighlightRowAtIndexPath:"_sel, true, self, static_cast<id>(path)))
        return false;
    // The delegate may answer with another row, and all later steps use that one.
    NSIndexPathRef target(path);
    if (responds(del, "tableView:willSelectRowAtIndexPath:"_sel)) {
        target = objc::cast<NSIndexPath>(
            objc::send<id>(del, "tableView:willSelectRowAtIndexPath:"_sel, self, static_cast<id>(path)));
        if (!validPath(target.get())) return true;  // the delegate declined the selection
    }
    // Tapping the selected row again skips the deselection but still sends
    // didSelectRowAtIndexPath: below.
    if (selected_ && !selected_->isEqualToIndexPath(target.get())) {
        // Keeps the old path alive, since deselectRowAtIndexPath clears selected_ and the path is
        // still needed for the message after it.
        NSIndexPathRef old = selected_;
        deselectRowAtIndexPath(old.get());
        if (responds(delegate(), "tableView:didDeselectRowAtIndexPath:"_sel))
            objc::send<void>(delegate(), "tableView:didDeselectRowAtIndexPath:"_sel, self, static_cast<id>(old.get()));
    }
    selectRowAtIndexPath(target.get());
    // The delegate is read again for each message, because an earlier callback may have replaced
    // it.
    if (responds(delegate(), "tableView:didSelectRowAtIndexPath:"_sel))
        objc::send<void>(delegate(), "tableView:didSelectRowAtIndexPath:"_sel, self, static_cast<id>(target.get()));
    return true;
}

// Carries out a dragged move in the cached model and then tells the data source. The destination
// is the row's index after it has been taken out. False means that the move was refused and
// nothing changed.
bool UITableView::userMoveRow(NSIndexPath* from, NSIndexPath* to) {
    if (!loaded_) loadModel();
    if (!editing_ || !validPath(from) || !to) return false;
    id self = static_cast<id>(this), ds = source();
    {
        // The same rule that shows the control decides whether the row can be dragged.
        auto probe = objc::make<UITableViewCell>();
        configureEditing(probe.get(), from->section(), from->row());
        if (!probe->reorderVisible_) return false;
    }
    // The destination limit allows for the removal: within its own section of 5 rows the last
    // place is 4, while another section of 5 rows also accepts 5, which appends the row.
    auto inRange = [&](const NSIndexPath* p) {
        if (!p || p->section() < 0 || p->section() >= numberOfSections()) return false;
        const long rows = sections_[p->section()].rows;
        return p->row() >= 0 && p->row() <= (p->section() == from->section() ? rows - 1 : rows);
    };
    if (!inRange(to)) return false;
    UITableViewRef keep(this);
    NSIndexPathRef dest(to);
    SEL targetSel = "tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:"_sel;
    if (responds(delegate(), targetSel)) {
        auto* answer = objc::cast<NSIndexPath>(
            objc::send<id>(delegate(), targetSel, self, static_cast<id>(from), static_cast<id>(to)));
        // An answer outside the model is ignored, and the proposed destination stands.
        if (inRange(answer)) dest = answer;
    }
    const long fs = from->section(), fr = from->row(), ds2 = dest->section(), dr = dest->row();
    if (fs == ds2 && fr == dr) return true;  // dropped where it was: nothing moves

    // The table moves the row itself, as a drag does, before the data source hears of it.
    const double height = sections_[fs].rowHeights[fr];
    sections_[fs].rowHeights.erase(sections_[fs].rowHeights.begin() + fr);
    --sections_[fs].rows;
    sections_[ds2].rowHeights.insert(sections_[ds2].rowHeights.begin() + dr, height);
    ++sections_[ds2].rows;
    // The cells are kept and only their keys change, built in a new map so that shifted keys
    // cannot collide with ones not yet handled.
    std::map<Key, UITableViewCellRef> moved;
    for (auto& [key, cell] : visible_) {
        Key k = key;
        if (k == Key{fs, fr}) {
            moved[{ds2, dr}] = cell;
            continue;
        }
        // First closes the gap, then opens one at the destination. For a move from row 1 to row 3,
        // row 2 becomes 1, row 3 becomes 2, and row 4 becomes 3 and then 4 again.
        if (k.first == fs && k.second > fr) --k.second;
        if (k.first == ds2 && k.second >= dr) ++k.second;
        moved[k] = cell;
    }
    visible_ = std::move(moved);
    // The stored path could now name a different row, so the selection is dropped without telling
    // the delegate.
    if (selected_) selected_ = nullptr;
    // Called directly, because the width has not changed and layoutTable would therefore keep the
    // old positions.
    computeGeometry();
    if (auto it = visible_.find({ds2, dr}); it != visible_.end()) configureEditing(it->second.get(), ds2, dr);
    setNeedsLayout();
    if (responds(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel))
        objc::send<void>(ds, "tableView:moveRowAtIndexPath:toIndexPath:"_sel, self, static_cast<id>(from),
                         static_cast<id>(dest.get()));
    return true;
}

void UITableView::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithFrame:style:", +[](id self, SEL, CGRect frame, long style) -> id {
            auto* t = static_cast<UITableView*>(self);
            // The style is stored before the frame is set, because insets and default heights
            // depend on it. The background replaces the one from the constructor, which assumes no
            // particular style.
            t->style_ = style;
            t->setBackgroundColor(style == UITableViewStylePlain ? UIColor::systemBackgroundColor()
                                                                 : UIColor::systemGroupedBackgroundColor());
            objc::send<void>(self, "setFrame:"_sel, frame);
            return self;
        });
    objc::addMethod<&UITableView::style>(c, "style");
    objc::addFunction(
        c, "dataSource", +[](id self, SEL) -> id { return static_cast<UITableView*>(self)->dataSource(); });
    objc::addFunction(
        c, "setDataSource:", +[](id self, SEL, id ds) { static_cast<UITableView*>(self)->setDataSource(ds); });
    objc::addFunction(
        c, "delegate", +[](id self, SEL) -> id { return static_cast<UITableView*>(self)->delegate(); });
    objc::addFunction(
        c, "setDelegate:", +[](id self, SEL, id d) { static_cast<UITableView*>(self)->setDelegate(d); });
    objc::addMethod<&UITableView::rowHeight>(c, "rowHeight");
    objc::addMethod<&UITableView::setRowHeight>(c, "setRowHeight:");
    objc::addMethod<&UITableView::reloadData>(c, "reloadData");
    objc::addMethod<&UITableView::numberOfSections>(c, "numberOfSections");
    objc::addMethod<&UITableView::numberOfRowsInSection>(c, "numberOfRowsInSection:");
    objc::addFunction(
        c, "rectForRowAtIndexPath:", +[](id self, SEL, id p) -> CGRect {
            return static_cast<UITableView*>(self)->rectForRowAtIndexPath(objc::cast<NSIndexPath>(p));
        });
    objc::addFunction(
        c, "cellForRowAtIndexPath:", +[](id self, SEL, id p) -> id {
            return static_cast<UITableView*>(self)->cellForRowAtIndexPath(objc::cast<NSIndexPath>(p));
        });
    objc::addFunction(
        c, "indexPathForCell:", +[](id self, SEL, id cell) -> id {
            return static_cast<UITableView*>(self)->indexPathForCell(objc::cast<UITableViewCell>(cell));
        });
    objc::addFunction(
        c, "indexPathsForVisibleRows", +[](id self, SEL) -> id {
            auto a = NSMutableArray::array();
            // The map is ordered by section and then row, so the paths come out from top to
            // bottom, as do the cells in visibleCells.
            for (auto& [key, cell] : static_cast<UITableView*>(self)->visible_)
                a->addObject(static_cast<id>(pathOf(key.first, key.second)));
            return objc::autoreleased(a);
        });
    objc::addFunction(
        c, "visibleCells", +[](id self, SEL) -> id {
            auto a = NSMutableArray::array();
            for (auto& [key, cell] : static_cast<UITableView*>(self)->visible_)
                a->addObject(static_cast<id>(cell.get()));
            return objc::autoreleased(a);
        });
    objc::addFunction(
        c, "headerViewForSection:", +[](id self, SEL, long s) -> id {
            return static_cast<UITableView*>(self)->headerViewForSection(s);
        });
    objc::addFunction(
        c, "footerViewForSection:", +[](id self, SEL, long s) -> id {
            return static_cast<UITableView*>(self)->footerViewForSection(s);
        });
    objc::addFunction(
        c, "dequeueReusableCellWithIdentifier:", +[](id self, SEL, id identifier) -> id {
            return static_cast<UITableView*>(self)->dequeueReusableCellWithIdentifier(objc::cast<NSString>(identifier));
        });
    objc::addFunction(
        c, "dequeueReusableCellWithIdentifier:forIndexPath:", +[](id self, SEL, id identifier, id) -> id {
            auto* t = static_cast<UITableView*>(self);
            id cell = t->dequeueReusableCellWithIdentifier(objc::cast<NSString>(identifier));
            // The index path is not used. A missing class is logged and null returned, and
            // showCell then falls back to an empty cell if the data source passes that on.
            if (!cell) NSLog("UITableView: no cell class registered for \"%@\"", identifier);
            return cell;
        });
    objc::addFunction(
        c, "registerClass:forCellReuseIdentifier:", +[](id self, SEL, Class cls, id identifier) {
            auto* s = objc::cast<NSString>(identifier);
            if (!s) return;
            auto& reg = static_cast<UITableView*>(self)->registered_;
            // Registering a null class removes the entry. Cells already pooled under that
            // identifier remain usable.
            if (cls) reg[s->str()] = cls;
            else reg.erase(s->str());
        });
    objc::addFunction(
        c, "indexPathForSelectedRow",
        +[](id self, SEL) -> id { return static_cast<UITableView*>(self)->indexPathForSelectedRow(); });
    // The animation flag and scroll position are ignored, so selecting never scrolls. A caller
    // that wants the row in view must ask for that separately.
    objc::addFunction(
        c, "selectRowAtIndexPath:animated:scrollPosition:", +[](id self, SEL, id p, bool, long) {
            static_cast<UITableView*>(self)->selectRowAtIndexPath(objc::cast<NSIndexPath>(p));
        });
    objc::addFunction(
        c, "deselectRowAtIndexPath:animated:", +[](id self, SEL, id p, bool) {
            static_cast<UITableView*>(self)->deselectRowAtIndexPath(objc::cast<NSIndexPath>(p));
        });
    objc::addFunction(
        c, "scrollToRowAtIndexPath:atScrollPosition:animated:", +[](id self, SEL, id p, long position, bool) {
            static_cast<UITableView*>(self)->scrollToRowAtIndexPath(objc::cast<NSIndexPath>(p), position);
        });
    objc::addMethod<&UITableView::isEditing>(c, "isEditing");
    objc::addMethod<&UITableView::setEditing>(c, "setEditing:");
    // Goes through setEditing: as a message, so that a subclass override sees both forms.
    objc::addFunction(
        c, "setEditing:animated:", +[](id self, SEL, bool e, bool) { objc::send<void>(self, "setEditing:"_sel, e); });
    objc::addMethod<&UITableView::allowsSelection>(c, "allowsSelection");
    objc::addMethod<&UITableView::setAllowsSelection>(c, "setAllowsSelection:");
    objc::addMethod<&UITableView::allowsSelectionDuringEditing>(c, "allowsSelectionDuringEditing");
    objc::addMethod<&UITableView::setAllowsSelectionDuringEditing>(c, "setAllowsSelectionDuringEditing:");
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UITableView*>(self)->layoutTable(); });
    // These last two messages let other code act as the user would, with the permission checks and
    // callbacks that the programmatic calls leave out.
    objc::addFunction(
        c, "_userSelectRowAtIndexPath:", +[](id self, SEL, id p) -> bool {
            return static_cast<UITableView*>(self)->userSelectRow(objc::cast<NSIndexPath>(p));
        });
    objc::addFunction(
        c, "_userMoveRowAtIndexPath:toIndexPath:", +[](id self, SEL, id from, id to) -> bool {
            return static_cast<UITableView*>(self)->userMoveRow(objc::cast<NSIndexPath>(from),
                                                                objc::cast<NSIndexPath>(to));
        });
}

MV_OBJC_IMPLEMENT(UITableView, UIScrollView, &UITableView::registerMessages)

namespace {
struct RegisterTableView {
    RegisterTableView() { (void)UITableView::class_(); }
} registerTableView;
}  // namespace
