// The Settings app of the simulated device. launchd starts it on demand, sandboxed:
// it opens at its root list (the PreferenceLoader entries, each opening its settings
// bundle when tapped), stays up on its run loop and answers automation requests
// over Mach: the visible page, taps, switch flips, drags, the bar's right button,
// back, and a picture of the screen. Every request runs on the main thread between
// run-loop turns and ends with a display pass, so the app is idle when it answers.
//   Preferences --device DEVICE [--log]
#include "Page.h"

#include <CoreFoundation/CFRunLoop.h>
#include <Preferences/Preferences.h>
#include <simauto/Automation.h>
#include <simdevice/Capture.h>
#include <simdevice/DeviceHost.h>
#include <simdevice/MemoryFile.h>

#include <plat/sim/Environment.h>
#include <plat/ui/Automation.h>
#include <plat/ui/Screen.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "Preferences: %s\n", message.c_str());
    return 1;
}

// The screen as PNG bytes, through a memory file: the renderer writes to paths only.
plat::Result<std::vector<uint8_t>> screenshotBytes(UIWindow* window, double scale) {
    return simdevice::bytesWrittenTo(
        [&](const std::string& path) { return plat::ui::writeScreenPNG(window, path, scale).ok(); },
        "cannot draw the screen");
}

plat::Result<long> integer(const nlohmann::json& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_number_integer()) return plat::Result<long>::failure(std::string("no ") + key);
    return it->get<long>();
}

using Answer = plat::Result<simauto::Response>;

// An action's answer: the page it leaves on screen, by its title.
Answer done(plat::Result<void> r, UIWindow* window) {
    MV_TRY(std::move(r));
    simauto::Response out;
    auto page = plat::ui::describePage(window);
    out.json = {{"pid", ::getpid()}, {"title", page ? page->title : std::string()}};
    return out;
}

Answer automation(const nlohmann::json& request, UIWindow* window) {
    const std::string command = request.value("command", std::string());
    void* pool = objc_autoreleasePoolPush();
    struct Pop {
        void* pool;
        ~Pop() { objc_autoreleasePoolPop(pool); }
    } pop{pool};
    if (command == "ping") {
        simauto::Response out;
        out.json = {{"pid", ::getpid()}};
        return out;
    }
    if (command == "show") {
        const plat::ui::PageState page = MV_TRY(plat::ui::describePage(window));
        simauto::Response out;
        out.json = simprefs::pageJson(page);
        out.json["pid"] = ::getpid();
        return out;
    }
    if (command == "tap") {
        if (request.contains("text"))
            return done(plat::ui::tapRow(window, request.value("text", std::string())), window);
        auto section = integer(request, "section"), row = integer(request, "row");
        if (!section || !row) return Answer::failure("a tap names a row's text, or its section and row");
        return done(plat::ui::tapRow(window, *section, *row), window);
    }
    if (command == "switch")
        return done(plat::ui::setSwitch(window, request.value("text", std::string()), request.value("on", false)),
                    window);
    if (command == "move") {
        auto s = integer(request, "section"), r = integer(request, "row");
        auto s2 = integer(request, "toSection"), r2 = integer(request, "toRow");
        if (!s || !r || !s2 || !r2) return Answer::failure("a move names two rows by section and row");
        return done(plat::ui::moveRow(window, *s, *r, *s2, *r2), window);
    }
    if (command == "button")
        return done(plat::ui::tapRightButton(window, request.value("title", std::string())), window);
    if (command == "back") return done(plat::ui::goBack(window), window);
    if (command == "screenshot") {
        double scale = request.value("scale", 0.0);
        // 0: the screen's own scale.
        if (scale != 0) MV_TRY(simdevice::checkScale(scale, simdevice::kMaxScreenshotScale));
        // The picture in the asked appearance; the app goes back to its own after it.
        UIUserInterfaceStyle before = window->traitCollection()->userInterfaceStyle();
        UIUserInterfaceStyle style =
            request.value("dark", false) ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight;
        if (style != before) window->setUserInterfaceStyle(style);
        auto png = screenshotBytes(window, scale);
        if (style != before) {
            window->setUserInterfaceStyle(before);
            plat::ui::prepareForDisplay(window);
        }
        simauto::Response out;
        out.data = MV_TRY(std::move(png));
        out.json = {{"pid", ::getpid()}};
        return out;
    }
    return Answer::failure("unknown request to the Settings app: " + command);
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    bool log = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) device = argv[++i];
        else if (std::strcmp(argv[i], "--log") == 0) log = true;
    }
    if (device.empty()) {
        std::fprintf(stderr, "usage: Preferences --device DEVICE [--log] (started by launchd)\n");
        return 2;
    }
    // First of all: a host that launchd started ends with it.
    if (auto r = simdevice::attachFromLaunchd(); !r) return fail(r.error());
    plat::sim::Environment env;
    env.deviceRoot = device;
    env.processName = "Preferences";
    env.logToStandardError = log;
    if (auto configured = plat::sim::configure(env); !configured) return fail(configured.error());
    void* pool = objc_autoreleasePoolPush();

    plat::ui::configureMainScreen(plat::sim::readDeviceSettings());

    // The app opens at its root list, with the Settings app's large title.
    objc::strong<UIWindow> window = plat::ui::makeWindow(UIUserInterfaceStyleLight);
    auto root = objc::make<PSUIPrefsListController>();
    auto nav = objc::strong<UINavigationController>::adopt(static_cast<UINavigationController*>(
        objc::send<id>(objc::send<id>(UINavigationController::class_(), "alloc"_sel), "initWithRootViewController:"_sel,
                       static_cast<id>(root.get()))));
    objc::send<void>(objc::send<id>(static_cast<id>(nav.get()), "navigationBar"_sel), "setPrefersLargeTitles:"_sel,
                     true);
    objc::send<void>(static_cast<id>(window.get()), "setRootViewController:"_sel, static_cast<id>(nav.get()));
    plat::ui::prepareForDisplay(window.get());

    UIWindow* shown = window.get();
    auto served = simauto::serveCheckedIn(simauto::serviceName("Preferences"), [shown](const nlohmann::json& request) {
        return automation(request, shown);
    });
    if (!served) return fail(served.error());
    objc_autoreleasePoolPop(pool);
    CFRunLoopRun();
    // The pages and the bundles they came from live until the process ends.
    std::_Exit(0);
}
