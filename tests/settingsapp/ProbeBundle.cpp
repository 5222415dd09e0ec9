// A settings bundle for driving the running Settings app: one page whose rows show
// what the app did with each touch. Section 0 holds three rows that can be dragged
// within the section only (the delegate sends a drop elsewhere to the section's end);
// section 1 holds a switch, a row that opens a second page, "Last", whose detail
// tells the last thing the page's own code did, and "Crash", which ends the app. Its "Respring" button runs
// "killall backboardd" through /bin/sh, as a settings bundle does, and shows the
// shell's wait status.
#include <Preferences/Preferences.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves the declaration of environ to the program; it is passed on so that the spawned
// shell gets the app's environment.
extern char** environ;

namespace {

// The methods are static functions taking self and a selector, because setup() registers them as
// Objective-C methods. The page's state lives in the four members, and the table is drawn from
// them again after each recorded change. A pushed page is another object of this class with its
// own state.
class ProbePrefsController : public PSViewController {
    MV_OBJC_CLASS(ProbePrefsController)
public:
    ProbePrefsController() = default;
    std::vector<std::string> order{"Alpha", "Beta", "Gamma"};
    bool on = false;
    std::string last = "nothing yet";
    int depth = 1;

private:
    static ProbePrefsController* page(id self) { return static_cast<ProbePrefsController*>(self); }
    // The table is the controller's view itself; asking for the view also makes UIKit call
    // loadView when it is not there yet.
    static id table(id self) { return objc::send<id>(self, "view"_sel); }
    // Records the text and then reloads the table, which rebuilds the cells from the members.
    // Handlers must therefore change their state before calling this.
    static void note(id self, const std::string& what) {
        page(self)->last = what;
        objc::send<void>(table(self), "reloadData"_sel);
    }
    // The first page is "Probe" and the page opened from it "Probe 2", so the title tells how deep
    // the app has gone.
    static std::string title(id self) {
        return page(self)->depth == 1 ? "Probe" : "Probe " + std::to_string(page(self)->depth);
    }

    static void setSpecifier(id self, SEL cmd, id specifier) {
        objc::sendSuper<void>(self, ProbePrefsController::class_(), cmd, specifier);
        objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str(title(self))));
        id button = objc::send<id>(objc::send<id>(UIBarButtonItem::class_(), "alloc"_sel),
                                   "initWithTitle:style:target:action:"_sel, static_cast<id>(ns::str("Respring")), 0L,
                                   self, "respring"_sel);
        objc::send<void>(objc::send<id>(self, "navigationItem"_sel), "setRightBarButtonItem:"_sel, button);
        // alloc and init leave a reference owned by this function; the navigation item keeps its
        // own, so this one is given up. The table in loadView is handled the same way.
        objc_release(button);
    }
    static void loadView(id self, SEL) {
        id t = objc::send<id>(objc::send<id>(UITableView::class_(), "alloc"_sel), "initWithFrame:style:"_sel,
                              CGRectZero, 1L);
        objc::send<void>(t, "setDataSource:"_sel, self);
        objc::send<void>(t, "setDelegate:"_sel, self);
        // A table in editing mode ignores taps by default. This one stays in editing mode so that
        // its rows can be dragged, so selection has to be allowed explicitly.
        objc::send<void>(t, "setAllowsSelectionDuringEditing:"_sel, true);
        objc::send<void>(t, "setEditing:"_sel, true);
        objc::send<void>(self, "setView:"_sel, t);
        objc_release(t);
    }
    static long sections(id, SEL, id) { return 2; }
    // The 4 has to match the branches for section 1 in cell(): switch, Next, Last and Crash.
    static long rows(id self, SEL, id, long s) { return s == 0 ? static_cast<long>(page(self)->order.size()) : 4; }
    static id header(id, SEL, id, long s) { return s == 0 ? ns::str("Order") : ns::str("Controls"); }
    static id footer(id, SEL, id, long s) { return s == 1 ? ns::str("A page of the probe bundle.") : nullptr; }
    // Makes a new cell on each call and never takes a used one from the table, so no switch or
    // detail text from another row can remain in it.
    static id cell(id self, SEL, id t, id path) {
        long s = objc::send<long>(path, "section"_sel), r = objc::send<long>(path, "row"_sel);
        id c = objc::send<id>(objc::send<id>(UITableViewCell::class_(), "alloc"_sel),
                              "initWithStyle:reuseIdentifier:"_sel, 3L, static_cast<id>(ns::str("cell")));
        // The table expects a cell it does not own, so the reference from alloc is handed to the
        // autorelease pool.
        objc_autorelease(c);
        auto* cell = static_cast<UITableViewCell*>(c);
        ProbePrefsController* p = page(self);
        if (s == 0) {
            cell->textLabel()->setText(ns::str(p->order[static_cast<size_t>(r)]));
        } else if (r == 0) {
            cell->textLabel()->setText(ns::str("Probe Switch"));
            auto sw = objc::make<UISwitch>();
            // The switch is new after every reload, so its position has to come from the stored
            // value.
            sw->setOn(p->on);
            sw->addTarget(self, "flipped:"_sel, UIControlEventValueChanged);
            cell->setAccessoryView(sw);
        } else if (r == 1) {
            cell->textLabel()->setText(ns::str("Next"));
            cell->setAccessoryType(1);
        } else if (r == 2) {
            cell->textLabel()->setText(ns::str("Last"));
            cell->detailTextLabel()->setText(ns::str(p->last));
        } else {
            cell->textLabel()->setText(ns::str("Crash"));
        }
        return c;
    }
    // Only the order rows move, and only within their section.
    static bool canMove(id, SEL, id, id path) { return objc::send<long>(path, "section"_sel) == 0; }
    // In editing mode a row would show a delete control by default; style 0 shows none, and
    // indent() keeps the space for it from being reserved.
    static long editingStyle(id, SEL, id, id) { return 0; }
    static bool indent(id, SEL, id, id) { return false; }
    static id target(id self, SEL, id, id from, id proposed) {
        if (objc::send<long>(proposed, "section"_sel) == 0) return proposed;
        // Names the last row of the section. With three rows, a drop proposed at 1.2 lands at 0.2.
        return objc::autoreleased(NSIndexPath::indexPathForRow(static_cast<long>(page(self)->order.size()) - 1, 0));
    }
    static void move(id self, SEL, id, id from, id to) {
        auto& order = page(self)->order;
        long a = objc::send<long>(from, "row"_sel), b = objc::send<long>(to, "row"_sel);
        // Copied before the erase, which destroys the element.
        std::string name = order[static_cast<size_t>(a)];
        order.erase(order.begin() + a);
        // The target row counts positions after the removal. Moving Alpha from 0 to 2 first leaves
        // Beta, Gamma and then gives Beta, Gamma, Alpha, noted as "moved Alpha to 0.2".
        order.insert(order.begin() + b, name);
        note(self,
             "moved " + name + " to " + std::to_string(objc::send<long>(to, "section"_sel)) + "." + std::to_string(b));
    }
    static void select(id self, SEL, id t, id path) {
        long s = objc::send<long>(path, "section"_sel), r = objc::send<long>(path, "row"_sel);
        objc::send<void>(t, "deselectRowAtIndexPath:animated:"_sel, path, true);
        if (s == 1 && r == 1) {
            auto next = objc::make<ProbePrefsController>();
            // The depth must be set before setSpecifier:, because that method builds the title
            // from it.
            next->depth = page(self)->depth + 1;
            objc::send<void>(static_cast<id>(next.get()), "setSpecifier:"_sel, objc::send<id>(self, "specifier"_sel));
            objc::send<void>(self, "pushController:animate:"_sel, static_cast<id>(next.get()), true);
            // Leaves without a note, so "Last" on this page keeps its earlier text.
            return;
        }
        // Ends the process at once with status 3, without running destructors or exit handlers.
        if (s == 1 && r == 3) std::_Exit(3);
        note(self, "selected " + std::to_string(s) + "." + std::to_string(r));
    }
    static void flipped(id self, SEL, id sw) {
        // Stored before the note, whose reload builds a new switch from this value.
        page(self)->on = objc::send<bool>(sw, "isOn"_sel);
        note(self, page(self)->on ? "switched on" : "switched off");
    }
    static void respring(id self, SEL) {
        const char* argv[] = {"sh", "-c", "killall backboardd", nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number and does not set errno. On failure that number stays
        // in status and is shown as it is.
        int status = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
        // On success waitpid replaces status with the raw wait status, in which an exit code of 1
        // appears as 256 on Linux; -1 means the wait failed. The call blocks the page until the
        // shell ends.
        if (status == 0 && waitpid(pid, &status, 0) < 0) status = -1;
        note(self, "sh " + std::to_string(status));
    }
    // Binds each selector to its function. A function takes self, the selector and then one
    // argument per colon in the name, so the name and the parameter list have to change together.
    static void setup(Class c) {
        objc::addFunction(c, "setSpecifier:", &setSpecifier);
        objc::addFunction(c, "loadView", &loadView);
        objc::addFunction(c, "numberOfSectionsInTableView:", &sections);
        objc::addFunction(c, "tableView:numberOfRowsInSection:", &rows);
        objc::addFunction(c, "tableView:titleForHeaderInSection:", &header);
        objc::addFunction(c, "tableView:titleForFooterInSection:", &footer);
        objc::addFunction(c, "tableView:cellForRowAtIndexPath:", &cell);
        objc::addFunction(c, "tableView:canMoveRowAtIndexPath:", &canMove);
        objc::addFunction(c, "tableView:editingStyleForRowAtIndexPath:", &editingStyle);
        objc::addFunction(c, "tableView:shouldIndentWhileEditingRowAtIndexPath:", &indent);
        objc::addFunction(c, "tableView:targetIndexPathForMoveFromRowAtIndexPath:toProposedIndexPath:", &target);
        objc::addFunction(c, "tableView:moveRowAtIndexPath:toIndexPath:", &move);
        objc::addFunction(c, "tableView:didSelectRowAtIndexPath:", &select);
        objc::addFunction(c, "flipped:", &flipped);
        objc::addFunction(c, "respring", &respring);
    }
};
MV_OBJC_IMPLEMENT(ProbePrefsController, PSViewController, &ProbePrefsController::setup)

struct Register {
    // Static objects are constructed when the bundle is loaded. Asking for the class at that
    // moment brings it into being before anyone calls its methods; the other uses of class_() here
    // lie inside those methods.
    Register() { (void)ProbePrefsController::class_(); }
} registerAtLoad;

}  // namespace
