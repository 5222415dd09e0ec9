// A table of sections and rows, asked of its data source and delegate by messages.
//
// Data source (not retained): -numberOfSectionsInTableView: (1 when not answered)
// -tableView:numberOfRowsInSection: -tableView:cellForRowAtIndexPath:
// -tableView:titleForHeaderInSection: -tableView:titleForFooterInSection:
// -tableView:canEditRowAtIndexPath: (yes) -tableView:canMoveRowAtIndexPath: (yes)
// -tableView:moveRowAtIndexPath:toIndexPath:.
// Delegate (not retained): -tableView:heightForRowAtIndexPath: (rowHeight)
// -tableView:heightForHeaderInSection: -tableView:heightForFooterInSection:
// -tableView:viewForHeaderInSection: -tableView:viewForFooterInSection:
// -tableView:willDisplayCell:forRowAtIndexPath: -tableView:willDisplayHeaderView:forSection:
// -tableView:willDisplayFooterView:forSection: -tableView:shouldHighlightRowAtIndexPath: (yes)
// -tableView:willSelectRowAtIndexPath: -tableView:didSelectRowAtIndexPath:
// -tableView:didDeselectRowAtIndexPath: -tableView:editingStyleForRowAtIndexPath: (delete)
// -tableView:shouldIndentWhileEditingRowAtIndexPath: (yes)
// -tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath: (the proposal).
//
// Call order: reloadData (and the first layout) asks the number of sections, then per
// section its rows, then the titles and heights of every section and row; each layout
// then asks cellForRowAtIndexPath: for the rows that come into view, sends the cell
// setBackgroundColor: and willDisplayCell:, then shows headers and footers, each after
// willDisplayHeaderView:/willDisplayFooterView:. Everything runs on the main thread.
#pragma once

#include <UIKit/NSIndexPath.h>
#include <UIKit/UIScrollView.h>
#include <UIKit/UITableViewCell.h>
#include <UIKit/UITableViewHeaderFooterView.h>
#include <objc/weak.h>

#include <map>
#include <unordered_map>

enum UITableViewStyle : long {
    UITableViewStylePlain = 0,
    UITableViewStyleGrouped = 1,
    UITableViewStyleInsetGrouped = 2,
};

enum UITableViewScrollPosition : long {
    UITableViewScrollPositionNone = 0,
    UITableViewScrollPositionTop = 1,
    UITableViewScrollPositionMiddle = 2,
    UITableViewScrollPositionBottom = 3,
};

inline constexpr double UITableViewAutomaticDimension = -1;

class UITableView;
using UITableViewRef = objc::strong<UITableView>;

// Messages: -initWithFrame:style: "@@:{CGRect=...}q"  -style  -dataSource -setDataSource:  -delegate
// -setDelegate:  -rowHeight -setRowHeight: "d@:" "v@:d"  -reloadData  -numberOfSections
// -numberOfRowsInSection:  -rectForRowAtIndexPath:  -cellForRowAtIndexPath:  -indexPathForCell:
// -indexPathsForVisibleRows  -visibleCells  -headerViewForSection:  -footerViewForSection:
// -dequeueReusableCellWithIdentifier:  -dequeueReusableCellWithIdentifier:forIndexPath:
// -registerClass:forCellReuseIdentifier:  -indexPathForSelectedRow  -selectRowAtIndexPath:animated:scrollPosition:
// -deselectRowAtIndexPath:animated:  -scrollToRowAtIndexPath:atScrollPosition:animated:
// -isEditing -setEditing: -setEditing:animated:  -allowsSelection -setAllowsSelection:
// -allowsSelectionDuringEditing -setAllowsSelectionDuringEditing:  -layoutSubviews.
// A person's touches: -_userSelectRowAtIndexPath: "B@:@" (a tap) and
// -_userMoveRowAtIndexPath:toIndexPath: "B@:@@" (a drag by the reorder control).
class UITableView : public UIScrollView {
    MV_OBJC_CLASS(UITableView)
public:
    UITableView();
    ~UITableView();
    long style() const { return style_; }
    id dataSource() const { return dataSource_.get(); }
    void setDataSource(id dataSource);
    id delegate() const { return delegate_.get(); }
    void setDelegate(id delegate);
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    void reloadData();
    long numberOfSections() const;
    long numberOfRowsInSection(long section) const;
    CGRect rectForRowAtIndexPath(const NSIndexPath* path) const;
    CGRect rectForHeaderInSection(long section) const;
    CGRect rectForFooterInSection(long section) const;
    // Only rows in view have cells.
    UITableViewCell* cellForRowAtIndexPath(const NSIndexPath* path) const;
    NSIndexPath* indexPathForCell(const UITableViewCell* cell) const;  // autoreleased
    UITableViewHeaderFooterView* headerViewForSection(long section) const;
    UITableViewHeaderFooterView* footerViewForSection(long section) const;
    // The title the data source gave, as it gave it (headers show it upper case).
    NSString* titleForHeaderInSection(long section) const;
    NSString* titleForFooterInSection(long section) const;
    UITableViewCell* dequeueReusableCellWithIdentifier(NSString* identifier);
    NSIndexPath* indexPathForSelectedRow() const { return selected_.get(); }
    void selectRowAtIndexPath(NSIndexPath* path);
    void deselectRowAtIndexPath(const NSIndexPath* path);
    void scrollToRowAtIndexPath(const NSIndexPath* path, long position);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool v) { allowsSelection_ = v; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool v) { allowsSelectionDuringEditing_ = v; }
    // A person's tap on a row and drag of a row: false when the table would not act
    // (no such row, selection not allowed, no reorder control, a destination out of range).
    bool userSelectRow(NSIndexPath* path);
    bool userMoveRow(NSIndexPath* from, NSIndexPath* to);

    // Geometry of the grouped look: the group's inset from the table's edges.
    double groupInset() const;

private:
    struct Section {
        long rows = 0;
        NSStringRef header, footer;
        objc::strong<UIView> headerView, footerView;            // the delegate's own, when it gives them
        double askedHeaderHeight = -1, askedFooterHeight = -1;  // the delegate's, or automatic
        double headerHeight = 0, footerHeight = 0;
        double top = 0;  // of the header
        std::vector<double> rowHeights;
        std::vector<double> rowTops;  // within the group
        double groupTop = 0, groupHeight = 0;
    };
    using Key = std::pair<long, long>;  // section, row
    void loadModel();
    void computeGeometry();
    double defaultHeaderHeight(long section) const;
    double defaultFooterHeight(long section) const;
    void layoutTable();
    void showCell(long section, long row, double width);
    void configureEditing(UITableViewCell* cell, long section, long row);
    void enqueue(UITableViewCellRef cell);
    void placeHeaderFooter(long section, bool footer, double width);
    void updateSeparators(long section, UIView* group, double width);
    bool validPath(const NSIndexPath* path) const;
    id source() const { return dataSource_.get(); }

    long style_ = UITableViewStylePlain;
    objc::weak<NSObject> dataSource_, delegate_;
    double rowHeight_ = 44;
    bool editing_ = false, allowsSelection_ = true, allowsSelectionDuringEditing_ = false;
    bool loaded_ = false;
    std::vector<Section> sections_;
    std::map<Key, UITableViewCellRef> visible_;
    std::map<long, UITableViewHeaderFooterViewRef> headers_, footers_;
    std::map<long, objc::strong<UIView>> groups_;  // the rounded background of each section
    std::map<long, std::vector<objc::strong<UIView>>> separators_;
    std::unordered_map<std::string, std::vector<UITableViewCellRef>> reuse_;
    std::unordered_map<std::string, Class> registered_;
    NSIndexPathRef selected_;
    double laidOutWidth_ = -1;
    static void registerMessages(Class c);
};
