// The table's messages, each bound to the method that answers it.
#include <UIKit/UITableView.h>

#include "UITableViewInternal.h"

using namespace plat::ui::detail::table;

// Fills the class's method table, so that a message sent to a table ends up in the same C++ code a
// direct call would reach. Methods whose signature already fits are bound with addMethod; the
// others go through a small captureless lambda that casts self, narrows untyped objects to the
// class expected and leaves out arguments the method doesn't take. Most lambdas hold no logic of
// their own, so behaviour is to be changed in the methods they call. The exceptions are the
// initialiser, the visible-row lists and the cell class registration, which work on the table's
// fields directly.
void UITableView::registerMessages(Class c) {
    objc::addFunction(
        c, "initWithFrame:style:", +[](id self, SEL, CGRect frame, long style) -> id {
            auto* t = static_cast<UITableView*>(self);
            // Stored before the frame is set, so that whatever the new frame sets off already
            // reads the right style.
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
    // A null or out-of-range path is turned down by validPath, and the answer is then CGRectZero:
    // row 5 of a three-row section, for instance.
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
    // Built from the keys of visible_, so it tells what the last layout pass placed; a scroll that
    // has not been laid out yet doesn't show. The array is autoreleased, so the caller doesn't
    // release it.
    objc::addFunction(
        c, "indexPathsForVisibleRows", +[](id self, SEL) -> id {
            auto a = NSMutableArray::array();
            for (auto& [key, cell] : static_cast<UITableView*>(self)->visible_)
                a->addObject(static_cast<id>(pathOf(key.first, key.second)));
            return objc::autoreleased(a);
        });
    // Walks the same map as indexPathsForVisibleRows, so as long as no layout comes between the
    // two calls, entry n of one belongs to entry n of the other.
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
    // Differs from the shorter form only in logging when there is no cell. The null is still
    // returned; if the data source passes it on, showCell puts an empty cell in the row.
    objc::addFunction(
        c, "dequeueReusableCellWithIdentifier:forIndexPath:", +[](id self, SEL, id identifier, id) -> id {
            auto* t = static_cast<UITableView*>(self);
            id cell = t->dequeueReusableCellWithIdentifier(objc::cast<NSString>(identifier));
            if (!cell) NSLog("UITableView: no cell class registered for \"%@\"", identifier);
            return cell;
        });
    // Keyed by the identifier's text, not by the string object, so equal strings share one entry.
    // Registering again replaces the class, a null class removes the entry, and without an
    // identifier nothing changes.
    objc::addFunction(
        c, "registerClass:forCellReuseIdentifier:", +[](id self, SEL, Class cls, id identifier) {
            auto* s = objc::cast<NSString>(identifier);
            if (!s) return;
            auto& reg = static_cast<UITableView*>(self)->registered_;
            if (cls) reg[s->str()] = cls;
            else reg.erase(s->str());
        });
    objc::addFunction(
        c, "indexPathForSelectedRow",
        +[](id self, SEL) -> id { return static_cast<UITableView*>(self)->indexPathForSelectedRow(); });
    // Selection made by the program: the delegate is neither asked nor told, unlike with
    // _userSelectRowAtIndexPath: below.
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
    // Passed on as a message rather than a direct call, so that an override of setEditing: is
    // reached by both forms.
    objc::addFunction(
        c, "setEditing:animated:", +[](id self, SEL, bool e, bool) { objc::send<void>(self, "setEditing:"_sel, e); });
    objc::addMethod<&UITableView::allowsSelection>(c, "allowsSelection");
    objc::addMethod<&UITableView::setAllowsSelection>(c, "setAllowsSelection:");
    objc::addMethod<&UITableView::allowsSelectionDuringEditing>(c, "allowsSelectionDuringEditing");
    objc::addMethod<&UITableView::setAllowsSelectionDuringEditing>(c, "setAllowsSelectionDuringEditing:");
    // The layout pass is what drives the table: layoutTable loads the model if needed and brings
    // the views up to date with the scroll offset.
    objc::addFunction(
        c, "layoutSubviews", +[](id self, SEL) { static_cast<UITableView*>(self)->layoutTable(); });
    // Goes through the selection flags and the delegate. False means the tap was not taken up at
    // all; a delegate that declines in willSelectRowAtIndexPath: still gives true.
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
// A static object, so class_() is called while the program or library loads, without waiting for
// the first use of UITableView. The order of such initialisers across source files is not fixed,
// so nothing run from here may count on another file's static objects.
struct RegisterTableView {
    RegisterTableView() { (void)UITableView::class_(); }
} registerTableView;
}  // namespace
