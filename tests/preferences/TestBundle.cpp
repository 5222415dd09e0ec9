// The executable of a settings bundle for the loader tests: its principal class is a
// page that notes what the Settings app sends it, in order.
#include <Preferences/Preferences.h>

namespace {

NSMutableArray* calls() {
    static NSMutableArray* list = NSMutableArray::array().release();
    return list;
}

void note(const std::string& what) { calls()->addObject(static_cast<id>(ns::str(what))); }

class TestPrefsController : public PSViewController {
    MV_OBJC_CLASS(TestPrefsController)
public:
    TestPrefsController() = default;

private:
    static void setup(Class c) {
        objc::addFunction(
            object_getClass(reinterpret_cast<id>(c)), "calls", +[](id, SEL) -> id { return calls(); });
        objc::addFunction(
            c, "setSpecifier:", +[](id self, SEL cmd, id specifier) {
                objc::sendSuper<void>(self, TestPrefsController::class_(), cmd, specifier);
                note("setSpecifier: " + ns::describe(objc::send<id>(specifier, "name"_sel)));
                objc::send<void>(self, "setTitle:"_sel, static_cast<id>(ns::str("Test Page")));
            });
        objc::addFunction(
            c, "viewWillAppear:", +[](id self, SEL cmd, bool animated) {
                objc::sendSuper<void>(self, TestPrefsController::class_(), cmd, animated);
                note("viewWillAppear:");
            });
    }
};
MV_OBJC_IMPLEMENT(TestPrefsController, PSViewController, &TestPrefsController::setup)

// A principal class that is no page.
class TestNotAPage : public NSObject {
    MV_OBJC_CLASS(TestNotAPage)
public:
    TestNotAPage() = default;
};
MV_OBJC_IMPLEMENT(TestNotAPage, NSObject, [](Class) {})

// Classes register as the bundle loads, as the device's loader registers them.
struct Register {
    Register() {
        (void)TestPrefsController::class_();
        (void)TestNotAPage::class_();
    }
} registerAtLoad;

}  // namespace
