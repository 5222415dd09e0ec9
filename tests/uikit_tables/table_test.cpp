// Tables, cells, controls and navigation, driven through messages as pages drive them.
#include "SamplePage.h"

#include <plat/foundation/Simulator.h>
#include <plat/ui/Automation.h>
#include <plat/ui/Render.h>
#include <plat/ui/Screen.h>
#include <substrate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Scope guard for an autorelease pool. Autoreleased objects such as the paths from `path` live
// until the guard ends, so it has to be the first thing declared in a test: locals and members
// declared later are then destroyed before the pool is popped.
struct Pool {
    void* p = objc_autoreleasePoolPush();
    ~Pool() { objc_autoreleasePoolPop(p); }
};

// Takes section then row, while the factory takes row then section, so the arguments are swapped
// here on purpose. `path(1, 0)` is section 1, row 0, which `Recorder::at` prints as "1.0". The
// result is autoreleased and needs a pool around the caller.
NSIndexPath* path(long section, long row) { return objc::autoreleased(NSIndexPath::indexPathForRow(row, section)); }

// A data source and delegate made at run time, as a page's class is: every call it
// hears goes into `calls`; its answers come from the fields below.
struct Recorder {
    // The state is static because the callbacks are captureless lambdas turned into plain function
    // pointers, which can reach nothing but statics. It therefore carries over from one test to
    // the next until `reset` runs.
    static inline std::vector<std::string> calls;
    // The index is the section and the value its row count, so {3, 1} means two sections and four
    // rows in all. A move does not update this: after moving 0.2 to 1.0 the table counts {2, 2}
    // while these answers stay {3, 1}.
    static inline std::vector<long> rows = {3, 1};
    static inline bool moves = true, canEdit = true, indent = false;
    static inline long editingStyle = 0;
    // Negative means the delegate accepts the proposed place. Zero or more replaces the row and
    // keeps the proposed section.
    static inline long targetRowOverride = -1;
    static inline int cellsMade = 0;
    // Row count of the destination section as read inside the move callback; -1 shows that the
    // callback has not run since `reset`.
    static inline long rowsSeenInMove = -1;

    // Repeats the initial values above, so a changed default has to be changed in both places.
    static void reset() {
        calls.clear();
        rows = {3, 1};
        moves = true, canEdit = true, indent = false;
        editingStyle = 0;
        targetRowOverride = -1;
        cellsMade = 0;
        rowsSeenInMove = -1;
    }
    // Builds the "section.row" key used throughout the log, so `path(0, 2)` becomes "0.2". The
    // tests compare these strings exactly.
    static std::string at(id p) {
        return std::to_string(objc::send<long>(p, "section"_sel)) + "." +
               std::to_string(objc::send<long>(p, "row"_sel));
    }
    // The function-local static registers the class once per process. A second
    // `objc_allocateClassPair` under the same name would return Nil, and the fixture asks for this
    // class in each `SetUp`.
    static Class cls() {
        static Class c = makeClass();
        return c;
    }
    // A plain function, not a lambda called in place: clang 14 crashes trying to
    // evaluate such a lambda (implicitly constexpr) as the static's constant initialiser.
    static Class makeClass() {
        // Methods are added between allocating and registering the pair, so the class is complete
        // before the first instance is made.
        Class k = objc_allocateClassPair(NSObject::class_(), "TableRecorder", 0);
        auto add = [&](const char* sel, auto fn) { objc::addFunction(k, sel, fn); };
        add(
            "numberOfSectionsInTableView:", +[](id, SEL, id) -> long {
                calls.push_back("sections");
                return static_cast<long>(rows.size());
            });
        add(
            "tableView:numberOfRowsInSection:", +[](id, SEL, id, long s) -> long {
                calls.push_back("rows " + std::to_string(s));
                // A section past the end of `rows` answers 0 instead of reading outside the
                // vector.
                return s < static_cast<long>(rows.size()) ? rows[s] : 0;
            });
        add(
            "tableView:titleForFooterInSection:", +[](id, SEL, id, long s) -> id {
                calls.push_back("footer " + std::to_string(s));
                // Section 0 alone has a footer text, which is why the order test expects exactly
                // one footer view.
                return s == 0 ? ns::str("A footer") : nullptr;
            });
        add(
            "tableView:heightForRowAtIndexPath:", +[](id, SEL, id, id p) -> double {
                calls.push_back("height " + at(p));
                // Row 0 of each section is taller than the rest, so a table that ignored the
                // delegate's heights would be noticed. Section 0 with three rows takes 60 + 44 +
                // 44 = 148 points.
                return objc::send<long>(p, "row"_sel) == 0 ? 60.0 : 44.0;
            });
        add(
            "tableView:cellForRowAtIndexPath:", +[](id, SEL, id table, id p) -> id {
                calls.push_back("cell " + at(p));
                id cell =
                    objc::send<id>(table, "dequeueReusableCellWithIdentifier:"_sel, static_cast<id>(ns::str("c")));
                // `cellsMade` grows only when the reuse pool has nothing to offer, so comparing it
                // before and after a scroll shows whether cells were reused.
                if (!cell) {
                    ++cellsMade;
                    // `alloc` and `init` give an owned reference; autoreleasing it keeps to the
                    // convention that a data source returns a cell its caller does not have to
                    // release.
                    cell = objc_autorelease(objc::send<id>(objc::send<id>(UITableViewCell::class_(), "alloc"_sel),
                                                           "initWithStyle:reuseIdentifier:"_sel, 0L,
                                                           static_cast<id>(ns::str("c"))));
                }
                // The text is set for reused cells too, since a dequeued cell still carries the
                // text of the row it showed before.
                objc::send<void>(objc::send<id>(cell, "textLabel"_sel), "setText:"_sel,
                                 static_cast<id>(ns::str("Row " + at(p))));
                return cell;
            });
        add(
            "tableView:willDisplayCell:forRowAtIndexPath:",
            +[](id, SEL, id, id, id p) { calls.push_back("display " + at(p)); });
        add(
            "tableView:willDisplayFooterView:forSection:", +[](id, SEL, id, id view, long s) {
                calls.push_back("footerView " + std::to_string(s));
                // Done at display time, when the footer view exists. The order test reads this 1
                // back as `NSTextAlignmentCenter`.
                objc::send<void>(objc::send<id>(view, "textLabel"_sel), "setTextAlignment:"_sel, 1L);
            });
        add(
            "tableView:didSelectRowAtIndexPath:", +[](id, SEL, id table, id p) {
                calls.push_back("select " + at(p));
                // Deselecting inside the callback means the table ends with no selected row even
                // though the selection was delivered, so tests look for the log entry instead of a
                // selected path.
                objc::send<void>(table, "deselectRowAtIndexPath:animated:"_sel, p, true);
            });
        add(
            "tableView:editingStyleForRowAtIndexPath:", +[](id, SEL, id, id) -> long { return editingStyle; });
        add(
            "tableView:shouldIndentWhileEditingRowAtIndexPath:", +[](id, SEL, id, id) -> bool { return indent; });
        add(
            "tableView:canEditRowAtIndexPath:", +[](id, SEL, id, id) -> bool { return canEdit; });
        add(
            "tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:",
            +[](id, SEL, id, id from, id to) -> id {
                calls.push_back("target " + at(from) + " " + at(to));
                if (targetRowOverride < 0) return to;
                // With an override of 2, a proposed 1.0 becomes 1.2.
                return static_cast<id>(path(objc::send<long>(to, "section"_sel), targetRowOverride));
            });
        add(
            "tableView:moveRowAtIndexPath:toIndexPath:", +[](id, SEL, id table, id from, id to) {
                calls.push_back("move " + at(from) + " " + at(to));
                // Asks the table and not `rows`, because the point is to learn whether the table
                // has updated its own counts by the time it tells the data source.
                rowsSeenInMove =
                    objc::send<long>(table, "numberOfRowsInSection:"_sel, objc::send<long>(to, "section"_sel));
            });
        // A data source without moves answers no to the reorder control's question.
        add(
            "respondsToSelector:", +[](id self, SEL, SEL sel) -> bool {
                // The class does implement the move method, so its absence has to be played here,
                // per call, from `moves`. Other selectors get the plain class lookup. The editing
                // test changes `moves` after the data source is attached, so a table that kept the
                // answer from that moment would fail it.
                if (!moves && sel == "tableView:moveRowAtIndexPath:toIndexPath:"_sel) return false;
                return class_respondsToSelector(object_getClass(self), sel);
            });
        objc_registerClassPair(k);
        return k;
    }
};

// Gives each test a fresh table wired to a fresh `Recorder` instance. Members are destroyed in
// reverse order: the table goes first, then the recorder it points at without owning, and the pool
// last. Keep that order when adding members.
struct TableFixture : ::testing::Test {
    Pool pool;
    objc::strong<NSObject> recorder;
    objc::strong<UITableView> table;
    // Besides gtest, the editing test calls this by hand to start each case anew. The reset comes
    // first, so fields a test wants to change must be set after this call and before the layout
    // that reads them.
    void SetUp() override {
        Recorder::reset();
        recorder = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(Recorder::cls())));
        table = objc::strong<UITableView>::adopt(
            static_cast<UITableView*>(objc::send<id>(objc::send<id>(UITableView::class_(), "alloc"_sel),
                                                     "initWithFrame:style:"_sel, CGRectMake(0, 0, 390, 700), 1L)));
        objc::send<void>(static_cast<id>(table.get()), "setDataSource:"_sel, static_cast<id>(recorder.get()));
        objc::send<void>(static_cast<id>(table.get()), "setDelegate:"_sel, static_cast<id>(recorder.get()));
    }
    // The table is not asked for rows or cells in `SetUp`; tests call this once their `Recorder`
    // fields are in place.
    void layout() { table->layoutIfNeeded(); }
    // Null when the row does not exist or is scrolled out of view, so a null check doubles as a
    // visibility check.
    UITableViewCell* cell(long s, long r) { return table->cellForRowAtIndexPath(path(s, r)); }
    // Counts log entries that start with `prefix`. "cell" matches every cell request, and
    // "footerView" leaves out the "footer 0" title requests, but "footer" would count both and
    // "select 0.1" would also match "select 0.10".
    long count(const std::string& prefix) {
        long n = 0;
        for (auto& c : Recorder::calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace

TEST_F(TableFixture, AsksCountsThenHeightsThenCellsInOrder) {
    layout();
    // A reference to the live log, not a copy: it follows later calls and a `clear`.
    const auto& c = Recorder::calls;
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[0], "sections");
    EXPECT_EQ(c[1], "rows 0");
    EXPECT_EQ(c[2], "rows 1");
    // Gives the position of the first match, or the log's size when there is none. An entry that
    // never happened therefore fails as the left side of a less-than check.
    auto index = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
    EXPECT_LT(index("height 1.0"), index("cell 0.0"));  // every height before the first cell
    EXPECT_LT(index("cell 0.0"), index("display 0.0"));
    EXPECT_LT(index("display 1.0"), index("footerView 0"));
    EXPECT_EQ(count("footerView"), 1);  // only the section with a footer text has a footer view
    // Heights from the delegate; the footer's label centred by the delegate.
    EXPECT_EQ(table->rectForRowAtIndexPath(path(0, 0)).size.height, 60);
    EXPECT_EQ(table->rectForRowAtIndexPath(path(0, 1)).size.height, 44);
    EXPECT_EQ(table->footerViewForSection(0)->textLabel()->textAlignment(), NSTextAlignmentCenter);
    ASSERT_TRUE(cell(1, 0));
    EXPECT_EQ(cell(1, 0)->textLabel()->text()->str(), "Row 1.0");
    EXPECT_EQ(cell(2, 0), nullptr);
    // A laid-out table asks nothing again until it reloads.
    Recorder::calls.clear();
    // Marks the layout dirty so that the next call does run a pass; otherwise `layoutIfNeeded`
    // would have nothing to do and the zero count would prove nothing.
    table->setNeedsLayout();
    layout();
    EXPECT_EQ(count("cell"), 0);
    objc::send<void>(static_cast<id>(table.get()), "reloadData"_sel);
    layout();
    EXPECT_EQ(count("sections"), 1);
    // All 3 + 1 rows fit in the 700-point table, so a reload asks for four cells.
    EXPECT_EQ(count("cell"), 4);
}

TEST_F(TableFixture, CellsOutOfViewAreReused) {
    // Has to be set before the first layout, which is when the table reads its counts.
    Recorder::rows = {200};
    layout();
    const int made = Recorder::cellsMade;
    // One 60-point row and fifteen of 44 already cover 60 + 660 = 720 points, more than the
    // 700-point frame, so 20 leaves slack while still ruling out 200 cells.
    EXPECT_LT(made, 20);  // only the rows in view
    // The rows are 60 + 199 × 44 = 8816 points tall together, so at row 199 none of the first
    // screen's rows can still be in view.
    objc::send<void>(static_cast<id>(table.get()), "scrollToRowAtIndexPath:atScrollPosition:animated:"_sel,
                     static_cast<id>(path(0, 199)), 3L, false);
    layout();
    ASSERT_TRUE(cell(0, 199));
    EXPECT_EQ(cell(0, 0), nullptr);
    // The new rows came from the reuse pool; one more may show when rows are cut at both edges.
    EXPECT_LE(Recorder::cellsMade, made + 1);
    EXPECT_EQ(cell(0, 199)->textLabel()->text()->str(), "Row 0.199");
}

TEST_F(TableFixture, SelectionReachesTheDelegateAndRespectsEditing) {
    layout();
    // The return value says whether the table accepted the selection, and the log whether the
    // delegate heard of it. Both are checked, since one could hold without the other.
    ASSERT_TRUE(table->userSelectRow(path(0, 1)));
    EXPECT_EQ(count("select 0.1"), 1);
    EXPECT_EQ(table->indexPathForSelectedRow(), nullptr);  // the delegate deselected it
    EXPECT_FALSE(cell(0, 1)->isSelected());

    table->setEditing(true);
    Recorder::calls.clear();
    EXPECT_FALSE(table->userSelectRow(path(0, 1)));  // no selection while editing by default
    table->setAllowsSelectionDuringEditing(true);
    EXPECT_TRUE(table->userSelectRow(path(0, 1)));
    // The log was cleared after editing began, so a count of one shows that the refused attempt
    // did not reach the delegate.
    EXPECT_EQ(count("select"), 1);
    // Section 5 does not exist. Selection during editing is allowed by now, so the missing row is
    // the reason for the refusal.
    EXPECT_FALSE(table->userSelectRow(path(5, 0)));
}

TEST_F(TableFixture, EditingShowsReorderControlsWithoutDeleteOrIndent) {
    // `moves`, `canEdit`, `indent` and `style` are the answers fed to the table; `reorder` and
    // `contentX` are what row 0.0 must show. A reorder control needs both `moves` and `canEdit`,
    // whichever of the two is refused.
    struct Case {
        bool moves, canEdit, indent;
        long style;
        bool reorder;
        double contentX;
    } cases[] = {
        {true, true, false, 0, true, 0},    // the theme list: reorder only, nothing shifted
        {false, true, false, 0, false, 0},  // no moves: no reorder control
        {true, false, false, 0, false, 0},  // not editable: no editing controls at all
        {true, true, true, 0, true, 38},    // indented, though no control shows
        {true, true, false, 1, true, 46},   // a delete control moves the content over
    };
    for (const Case& k : cases) {
        // Rebuilds the table and resets the recorder, so no editing state or cell leaks from the
        // previous case. The case's answers are assigned afterwards because the reset would wipe
        // them.
        SetUp();
        Recorder::moves = k.moves, Recorder::canEdit = k.canEdit, Recorder::indent = k.indent;
        Recorder::editingStyle = k.style;
        objc::send<void>(static_cast<id>(table.get()), "setEditing:animated:"_sel, true, false);
        layout();
        UITableViewCell* c = cell(0, 0);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->reorderControlVisible(), k.reorder) << k.moves << k.canEdit;
        EXPECT_EQ(c->isEditing(), k.canEdit);
        // A row that cannot be edited reports style 0, whatever style the delegate would give.
        EXPECT_EQ(c->editingStyle(), k.canEdit ? k.style : 0);
        EXPECT_EQ(c->contentView()->frame().origin.x, k.contentX) << k.indent << k.style;
    }
}

TEST_F(TableFixture, MoveAsksTheTargetThenTheTableMovesThenTheDataSourceHears) {
    objc::send<void>(static_cast<id>(table.get()), "setEditing:animated:"_sel, true, false);
    layout();
    // Taken before the move so that the cell's identity can be compared afterwards; an equal text
    // alone would not show that the cell was kept.
    UITableViewCell* moving = cell(0, 2);
    ASSERT_TRUE(table->userMoveRow(path(0, 2), path(1, 0)));
    auto& c = Recorder::calls;
    auto t = std::find(c.begin(), c.end(), "target 0.2 1.0"), m = std::find(c.begin(), c.end(), "move 0.2 1.0");
    ASSERT_NE(t, c.end());
    ASSERT_NE(m, c.end());
    EXPECT_LT(t, m);
    // Section 1 began with one row, and the moved row makes two. Had the data source been told
    // first, this would read 1.
    EXPECT_EQ(Recorder::rowsSeenInMove, 2);  // the table had moved the row already
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    layout();
    EXPECT_EQ(cell(1, 0), moving);  // the same cell, now at its new place
    // Still the four requests of the first layout.
    EXPECT_EQ(count("cell"), 4);    // no cell asked again

    // The delegate's answer decides where the row goes.
    Recorder::targetRowOverride = 2;
    // The counts are {2, 2} here. Proposed 1.0 becomes 1.2, which is one past section 1's last row
    // and so a valid place to append. Afterwards the counts are {1, 3}.
    ASSERT_TRUE(table->userMoveRow(path(0, 0), path(1, 0)));
    EXPECT_EQ(count("move 0.0 1.2"), 1);
    // Out of range: nothing asked, nothing moved.
    Recorder::calls.clear();
    // Section 1 holds three rows by now, so row 9 is out of range, and section 7 does not exist.
    // The empty log shows that the range check comes before the delegate's target question.
    EXPECT_FALSE(table->userMoveRow(path(0, 0), path(1, 9)));
    EXPECT_FALSE(table->userMoveRow(path(0, 0), path(7, 0)));
    EXPECT_TRUE(c.empty());
}

TEST_F(TableFixture, DataSourceGoneOrUnhelpfulIsNoCrash) {
    // The fixture holds the owning reference, so dropping it destroys the object that is both data
    // source and delegate. The table must then read null and count no sections.
    recorder = nullptr;  // the table does not keep its data source alive
    EXPECT_EQ(table->dataSource(), nullptr);
    layout();
    EXPECT_EQ(table->numberOfSections(), 0);

    // A data source that answers nonsense: negative counts and no cells.
    Class bad = objc_allocateClassPair(NSObject::class_(), "UnhelpfulSource", 0);
    objc::addFunction(
        bad, "tableView:numberOfRowsInSection:", +[](id, SEL, id, long) -> long { return -5; });
    objc::addFunction(
        bad, "numberOfSectionsInTableView:", +[](id, SEL, id) -> long { return 2; });
    objc_registerClassPair(bad);
    // Leaves out the section count as well, so the table falls back to a single section, here with
    // two rows and no way to obtain their cells.
    Class none = objc_allocateClassPair(NSObject::class_(), "CelllessSource", 0);
    objc::addFunction(
        none, "tableView:numberOfRowsInSection:", +[](id, SEL, id, long) -> long { return 2; });
    objc_registerClassPair(none);
    // The order matters: the final check after the loop looks at the rows of the last source. With
    // `bad` last there would be no row 0.1 to find.
    for (Class k : {bad, none}) {
        // Owned by the loop body alone, so each source is gone when its turn ends. The final check
        // relies on rows already laid out, not on a living source.
        auto source = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(k)));
        table->setDataSource(source.get());
        table->reloadData();
        layout();
        for (long s = 0; s < table->numberOfSections(); ++s) EXPECT_GE(table->numberOfRowsInSection(s), 0);
    }
    EXPECT_TRUE(cell(0, 1));  // an empty row stands for the missing cell
}

TEST(Cells, RunTimeSubclassExtendsLayoutSubviews) {
    Pool pool;
    // As a page's cell class does it: the platform's layout first, then the image at 32 x 32 about its centre.
    static IMP previous = nullptr;
    Class sub = objc_allocateClassPair(UITableViewCell::class_(), "ThirtyTwoCell", 0);
    objc_registerClassPair(sub);
    // The subclass has no `layoutSubviews` of its own, so the hook lands on it alone, leaves
    // `UITableViewCell` unchanged, and stores the inherited implementation in `previous`.
    MSHookMessageEx(sub, "layoutSubviews"_sel, reinterpret_cast<IMP>(+[](id self, SEL cmd) {
                        // Must come first: run afterwards, the platform's layout would place the
                        // image view again and undo the new bounds.
                        objc::call<void>(previous, self, cmd);
                        id image = objc::send<id>(self, "imageView"_sel);
                        // Changing the bounds keeps the centre and moves the frame's origin. The
                        // 60-point image spans x 16 to 76 with its centre at 46; at 32 points it
                        // spans 30 to 62 about the same 46.
                        objc::send<void>(image, "setBounds:"_sel, CGRectMake(0, 0, 32, 32));
                    }),
                    &previous);
    ASSERT_TRUE(previous);
    id made = objc::send<id>(objc::send<id>(reinterpret_cast<id>(sub), "alloc"_sel),
                             "initWithStyle:reuseIdentifier:"_sel, 3L, static_cast<id>(ns::str("cell")));
    auto cell = objc::strong<UITableViewCell>::adopt(static_cast<UITableViewCell*>(made));
    // 60 × 60 = 3600 opaque pixels. At scale 1 that is a 60-point image, which the expected centre
    // depends on.
    auto bmp = plat::render::Bitmap::fromPixels(60, 60, std::vector<uint32_t>(3600, 0xff00ff00u));
    cell->imageView()->setImage(UIImage::imageWithCGImage(plat::ui::imageWithBitmap(bmp), 1));
    cell->setFrame(CGRectMake(0, 0, 358, 100));
    cell->layoutIfNeeded();
    CGRect f = cell->imageView()->frame();
    EXPECT_EQ(f.size.width, 32);
    EXPECT_EQ(f.size.height, 32);
    EXPECT_EQ(CGRectGetMidX(f), 16 + 30);  // the centre the platform's layout gave a 60-point image
    EXPECT_EQ(CGRectGetMidY(f), 50);
}

TEST(Cells, AccessoryTypesDrawAsOnTheDevice) {
    Pool pool;
    // Where each type draws in a 358 x 44 cell, at the trailing edge: tint blue, chevron grey, or nothing.
    struct Case {
        // Type 2 is expected to draw both a blue part and a grey one; 99 is no known type and must
        // draw nothing.
        long type;
        bool blue, grey;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, true},
                 {3, true, false},  {4, true, false}, {99, false, false}};
    for (const Case& k : cases) {
        auto window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
        auto cell = objc::make<UITableViewCell>();
        cell->setFrame(CGRectMake(0, 0, 358, 44));
        // A plain white background gives the colour tests below a fixed ground: white has r = 255
        // and matches neither of them.
        cell->setBackgroundColor(UIColor::whiteColor());
        objc::send<void>(static_cast<id>(cell.get()), "setAccessoryType:"_sel, k.type);
        window->addSubview(cell);
        plat::ui::prepareForDisplay(window.get());
        auto bmp = plat::ui::renderView(cell.get(), 2);
        bool blue = false, grey = false;
        // At scale 2 the cell is 716 pixels wide, so the last 140 columns are its trailing 70
        // points.
        for (int y = 0; y < bmp->height(); ++y)
            for (int x = bmp->width() - 140; x < bmp->width(); ++x) {
                auto p = bmp->pixel(x, y);
                // High blue with low red. White fails on red, and so does any grey, since its red
                // and blue are nearly equal.
                if (p.b > 200 && p.r < 120) blue = true;
                // Grey means red and blue within 8 of each other, with red between 150 and 230.
                // The upper bound leaves out the white ground, the lower one dark pixels.
                if (p.r < 230 && std::abs(p.r - p.b) < 8 && p.r > 150) grey = true;
            }
        EXPECT_EQ(blue, k.blue) << "type " << k.type;
        EXPECT_EQ(grey, k.grey) << "type " << k.type;
    }
}

TEST(Views, ContentModesPlaceTheImage) {
    Pool pool;
    // A 20 x 10 red image in a 40 x 40 view: which rows and columns turn red.
    struct Case {
        long mode;
        // Fit scales by min(40/20, 40/10) = 2 to 40 × 20, so rows 10 to 29. Fill scales by 4 to 80
        // × 40, and the bitmap's edge cuts the overflow on both sides. Centre keeps 20 × 10 at
        // (10, 15), so it ends at column 29 and row 24.
        int top, bottom, left, right;  // first and last red pixel rows and columns
    } cases[] = {
        {UIViewContentModeScaleToFill, 0, 39, 0, 39},
        {UIViewContentModeScaleAspectFit, 10, 29, 0, 39},
        {UIViewContentModeScaleAspectFill, 0, 39, 0, 39},
        {UIViewContentModeCenter, 15, 24, 10, 29},
    };
    for (const Case& k : cases) {
        auto view = objc::make<UIImageView>();
        view->setFrame(CGRectMake(0, 0, 40, 40));
        view->setImage(UIImage::imageWithCGImage(plat::ui::imageWithBitmap(plat::render::Bitmap::fromPixels(
                                                     20, 10, std::vector<uint32_t>(200, 0xffff0000u))),
                                                 1));
        objc::send<void>(static_cast<id>(view.get()), "setContentMode:"_sel, k.mode);
        auto bmp = plat::ui::renderView(view.get(), 1);
        // Starting values that no drawn pixel can produce, so an image that is not drawn at all
        // fails the comparisons.
        int top = -1, bottom = -1, left = 99, right = -1;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (bmp->pixel(x, y).a > 128) {
                    // Rows are scanned downwards, so `top` keeps the first hit while `bottom` is
                    // overwritten until the last.
                    if (top < 0) top = y;
                    bottom = y;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_EQ(top, k.top) << "mode " << k.mode;
        EXPECT_EQ(bottom, k.bottom) << "mode " << k.mode;
        EXPECT_EQ(left, k.left) << "mode " << k.mode;
        EXPECT_EQ(right, k.right) << "mode " << k.mode;
    }
}

TEST(Views, AutoresizingFollowsTheSuperview) {
    Pool pool;
    struct Case {
        unsigned long mask;
        // The parent gains 100 points in width and none in height, so y and height never change.
        // With both margins flexible the gain is shared in proportion to the old margins, 10 on
        // the left and 90 on the right: the left gets 100 × 10 / 100 = 10 and x becomes 20, not
        // the 60 of an equal split.
        CGRect expected;  // a 100 x 40 child at (10, 5) of a 200 x 50 parent, after the parent grows to 300 x 50
    } cases[] = {
        {UIViewAutoresizingNone, CGRectMake(10, 5, 100, 40)},
        {UIViewAutoresizingFlexibleWidth, CGRectMake(10, 5, 200, 40)},
        {UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 5, 100, 40)},
        {UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin, CGRectMake(20, 5, 100, 40)},
        {UIViewAutoresizingFlexibleRightMargin, CGRectMake(10, 5, 100, 40)},
    };
    for (const Case& k : cases) {
        auto parent = objc::make<UIView>();
        parent->setFrame(CGRectMake(0, 0, 200, 50));
        auto child = objc::make<UIView>();
        child->setFrame(CGRectMake(10, 5, 100, 40));
        objc::send<void>(static_cast<id>(child.get()), "setAutoresizingMask:"_sel, k.mask);
        // The child has to be in the parent before the parent grows, as it is the change of the
        // parent's size that moves it.
        parent->addSubview(child);
        objc::send<void>(static_cast<id>(parent.get()), "setFrame:"_sel, CGRectMake(0, 0, 300, 50));
        EXPECT_TRUE(CGRectEqualToRect(child->frame(), k.expected))
            << "mask " << k.mask << ": " << child->frame().origin.x << " " << child->frame().size.width;
    }
    // Flush with both edges, with flexible margins: centred as the parent grows (the banner's image).
    auto parent = objc::make<UIView>();
    parent->setFrame(CGRectMake(0, 0, 320, 130));
    auto image = objc::make<UIView>();
    image->setFrame(CGRectMake(0, 0, 320, 130));
    image->setAutoresizingMask(UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin);
    parent->addSubview(image);
    // Both margins are 0 here, so there is no proportion to share by and the extra 38 points are
    // halved: x = 19.
    parent->setFrame(CGRectMake(0, 0, 358, 130));
    EXPECT_EQ(image->frame().origin.x, 19);
}

TEST(Controls, SwitchSendsItsActionWhenToggled) {
    Pool pool;
    auto window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
    auto page = objc::make<sample::SamplePage>();
    auto nav = objc::strong<UINavigationController>::adopt(static_cast<UINavigationController*>(
        objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel), "initWithRootViewController:"_sel,
                       static_cast<id>(page.get()))));
    objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nav.get()));
    ASSERT_TRUE(plat::ui::setSwitch(window.get(), "Enabled", false).ok());
    EXPECT_FALSE(page->enabled);
    // `toggles` tells a real flip from a call that found the switch already in the wanted state,
    // which `enabled` alone could not show.
    EXPECT_EQ(page->toggles, 1);
    ASSERT_TRUE(plat::ui::setSwitch(window.get(), "Enabled", false).ok());  // already off: no flip
    EXPECT_EQ(page->toggles, 1);
    // "Themes" is a row of the sample page that can be tapped but not switched, and "Nowhere" is
    // no row at all. Both come back as a failed result.
    EXPECT_FALSE(plat::ui::setSwitch(window.get(), "Themes", true).ok());
    EXPECT_FALSE(plat::ui::setSwitch(window.get(), "Nowhere", true).ok());

    // Setting the state in code sends nothing; an action taking no argument gets none.
    static int bare = 0;
    Class target = objc_allocateClassPair(NSObject::class_(), "BareActionTarget", 0);
    objc::addFunction(
        target, "flip", +[](id, SEL) { ++bare; });
    objc_registerClassPair(target);
    auto t = objc::strong<NSObject>::adopt(static_cast<NSObject*>(objc::allocInit(target)));
    auto sw = objc::make<UISwitch>();
    // The event mask given here must match the one sent below, or the action would not run.
    objc::send<void>(static_cast<id>(sw.get()), "addTarget:action:forControlEvents:"_sel, static_cast<id>(t.get()),
                     "flip"_sel, 4096ul);
    objc::send<void>(static_cast<id>(sw.get()), "setOn:"_sel, true);
    EXPECT_EQ(bare, 0);
    objc::send<void>(static_cast<id>(sw.get()), "sendActionsForControlEvents:"_sel, 4096ul);
    EXPECT_EQ(bare, 1);
    objc::send<void>(static_cast<id>(sw.get()), "addTarget:action:forControlEvents:"_sel, static_cast<id>(t.get()),
                     "missing:"_sel, 4096ul);
    objc::send<void>(static_cast<id>(sw.get()), "sendActionsForControlEvents:"_sel, 4096ul);  // logged, no crash
    // Rose from 1 to 2: the action with no matching method must not keep the valid one from
    // running.
    EXPECT_EQ(bare, 2);
    t = nullptr;  // targets are not retained: a gone target hears nothing
    objc::send<void>(static_cast<id>(sw.get()), "sendActionsForControlEvents:"_sel, 4096ul);
}

TEST(Navigation, PushShowsBackTitleAndRightButton) {
    Pool pool;
    static std::vector<std::string> log;
    // The log is static so that the class's captureless methods can write to it, and hence it
    // outlives the test's scope.
    log.clear();
    Class pageClass = objc_allocateClassPair(UIViewController::class_(), "AppearanceLogPage", 0);
    // One implementation serves all four selectors and logs the `cmd` it was called with, preceded
    // by the page's title to tell the two pages apart.
    for (const char* sel : {"viewWillAppear:", "viewDidAppear:", "viewWillDisappear:", "viewDidDisappear:"})
        class_addMethod(pageClass, sel_registerName(sel), reinterpret_cast<IMP>(+[](id self, SEL cmd, bool) {
                            log.push_back(ns::describe(objc::send<id>(self, "title"_sel)) + " " + sel_getName(cmd));
                        }),
                        "v@:B");
    objc::addFunction(
        pageClass, "tapped", +[](id self, SEL) { log.push_back("tapped"); });
    objc_registerClassPair(pageClass);
    auto make = [&](const char* title) {
        auto p = objc::strong<UIViewController>::adopt(static_cast<UIViewController*>(objc::allocInit(pageClass)));
        objc::send<void>(static_cast<id>(p.get()), "setTitle:"_sel, static_cast<id>(ns::str(title)));
        return p;
    };
    auto first = make("Morvane"), second = make("Themes");
    auto window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
    auto nav = objc::strong<UINavigationController>::adopt(static_cast<UINavigationController*>(
        objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel), "initWithRootViewController:"_sel,
                       static_cast<id>(first.get()))));
    objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nav.get()));
    auto item = UIBarButtonItem::itemWithTitle(ns::str("Reset Themes"), 0, static_cast<id>(second.get()), "tapped"_sel);
    // Set on the second page's own navigation item, because the bar shows the items of the page on
    // top; the button appears once that page is pushed.
    objc::send<void>(objc::send<id>(static_cast<id>(second.get()), "navigationItem"_sel), "setRightBarButtonItem:"_sel,
                     static_cast<id>(item.get()));
    // Drops whatever the first page logged while the window was being set up, so the comparison
    // covers the push alone.
    log.clear();
    objc::send<void>(static_cast<id>(nav.get()), "pushViewController:animated:"_sel, static_cast<id>(second.get()),
                     true);
    // The two pages alternate: both "will" calls come before either "did" call, the leaving page
    // first in each pair. All four are logged by the time the push returns, although it is
    // animated.
    EXPECT_EQ(log, (std::vector<std::string>{"Morvane viewWillDisappear:", "Themes viewWillAppear:",
                                             "Morvane viewDidDisappear:", "Themes viewDidAppear:"}));
    auto page = plat::ui::describePage(window.get());
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->title, "Themes");
    EXPECT_EQ(page->backButton, "Morvane");
    EXPECT_EQ(page->rightButton, "Reset Themes");
    log.clear();
    EXPECT_TRUE(plat::ui::tapRightButton(window.get(), "Reset Themes").ok());
    EXPECT_EQ(log, std::vector<std::string>{"tapped"});
    // The label has to match the button on show, which is "Reset Themes".
    EXPECT_FALSE(plat::ui::tapRightButton(window.get(), "Respring").ok());
    EXPECT_TRUE(plat::ui::goBack(window.get()).ok());
    // Back at the root there is nothing to return to, so the back button is absent rather than
    // empty, and a second `goBack` fails.
    EXPECT_EQ(plat::ui::describePage(window.get())->backButton, std::nullopt);
    EXPECT_FALSE(plat::ui::goBack(window.get()).ok());
}

TEST(Application, OpenURLIsLogged) {
    Pool pool;
    auto url = NSURL::URLWithString(ns::str("https://example.org/morvane"));
    ASSERT_TRUE(url);
    EXPECT_FALSE(NSURL::URLWithString(ns::str("not a url")));
    // The options are empty and the completion handler is nil, so the call has to cope with having
    // no handler to run.
    objc::send<void>(static_cast<id>(UIApplication::sharedApplication()), "openURL:options:completionHandler:"_sel,
                     static_cast<id>(url.get()), static_cast<id>(NSDictionary::dictionary().get()),
                     static_cast<id>(nullptr));
    auto lines = plat::foundation::loggedLines();
    ASSERT_FALSE(lines.empty());
    // Looks at the last logged line, so nothing may be logged between the call and this check.
    // Searching within the line leaves room for text around the message.
    EXPECT_NE(lines.back().find("openURL: https://example.org/morvane"), std::string::npos);
}

TEST(Automation, DescribesTheSamplePage) {
    Pool pool;
    auto window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
    auto page = objc::make<sample::SamplePage>();
    objc::send<void>(static_cast<id>(page.get()), "setTitle:"_sel, static_cast<id>(ns::str("Sample")));
    auto nav = objc::strong<UINavigationController>::adopt(static_cast<UINavigationController*>(
        objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel), "initWithRootViewController:"_sel,
                       static_cast<id>(page.get()))));
    objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nav.get()));
    auto state = plat::ui::describePage(window.get());
    ASSERT_TRUE(state.ok());
    ASSERT_EQ(state->sections.size(), 3u);
    EXPECT_EQ(state->sections[0].footer, "Respring to fully apply changes.");
    EXPECT_EQ(state->sections[0].rows[0].height, 130);
    EXPECT_EQ(state->sections[1].header, "Options");
    ASSERT_EQ(state->sections[1].rows.size(), 3u);
    EXPECT_EQ(state->sections[1].rows[0].text, "Enabled");
    // `switchOn` has three states: on, off, and no value for a row without a switch. Row 2 below
    // is the last kind, which must not be mistaken for off.
    EXPECT_EQ(state->sections[1].rows[0].switchOn, true);
    EXPECT_EQ(state->sections[1].rows[2].switchOn, std::nullopt);
    EXPECT_EQ(state->sections[1].rows[2].accessory, 1);
    EXPECT_EQ(state->sections[2].rows[1].detail, "Read it, change it");
    EXPECT_FALSE(state->sections[1].rows[0].reorder);
    EXPECT_TRUE(plat::ui::tapRow(window.get(), "Themes").ok());
    EXPECT_FALSE(plat::ui::tapRow(window.get(), "Missing").ok());
    // Rows can also be tapped by section and row number. The page has three sections, so section 9
    // must fail instead of being read out of range.
    EXPECT_FALSE(plat::ui::tapRow(window.get(), 9, 0).ok());
}
