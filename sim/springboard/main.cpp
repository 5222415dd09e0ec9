// The home-screen host of the simulated device. It loads the injected libraries
// as the device's loader would, builds the home screen and, in a one-shot run,
// reports its icons, takes a screenshot or records an animated capture on a
// virtual clock, so that "the home screen 1.25 s after start" is exact. Started
// by launchd with --live, it stays up on its run loop with a real-time display
// clock and answers automation requests (its icons, a screenshot) over Mach.
#include "Report.h"

#include <CoreFoundation/CFRunLoop.h>
#include <simauto/Automation.h>
#include <simdevice/Capture.h>
#include <simdevice/DeviceHost.h>
#include <simdevice/Interrupts.h>
#include <simdevice/MemoryFile.h>
#include <simout/JsonText.h>
#include <simout/OutputFile.h>

#include <morvane/Shared.h>
#include <plat/gif/GifWriter.h>
#include <plat/sim/DeviceSettings.h>
#include <plat/sim/Environment.h>
#include <plat/springboard/HomeScreen.h>
#include <plat/text/Calendar.h>
#include <plat/ui/DisplayClock.h>
#include <plat/ui/ImageBudget.h>
#include <plat/ui/Render.h>
#include <plat/ui/Screen.h>
#include <substrate/Loader.h>
#include <CLI/CLI.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

// Who a message is from: this host, or the tool that ran it once (--tool).
std::string g_speaker = "SpringBoard";

int fail(const std::string& message) {
    std::cerr << g_speaker << ": " << message << "\n";
    return 1;
}

// The screen's pixels, one word each (premultiplied ARGB; the screen is opaque).
std::vector<uint32_t> screenWords(const plat::render::Bitmap& bmp) {
    std::vector<uint32_t> out(static_cast<size_t>(bmp.width()) * bmp.height());
    for (int y = 0; y < bmp.height(); ++y)
        std::memcpy(out.data() + size_t(y) * bmp.width(), bmp.data() + size_t(y) * bmp.stride(),
                    size_t(bmp.width()) * 4);
    return out;
}

// The same as RGBA bytes, for a recording made by another process.
std::vector<uint8_t> toRGBA(const plat::render::Bitmap& bmp) {
    // The cast comes first so that the whole product is computed in size_t and cannot overflow int
    // for a large bitmap.
    std::vector<uint8_t> out(static_cast<size_t>(bmp.width()) * bmp.height() * 4);
    size_t k = 0;
    for (int y = 0; y < bmp.height(); ++y)
        for (int x = 0; x < bmp.width(); ++x) {
            auto p = bmp.pixel(x, y);
            out[k++] = p.r;
            out[k++] = p.g;
            out[k++] = p.b;
            out[k++] = 255;  // the screen is opaque
        }
    return out;
}

// Silent unless standard error is a terminal, so logs and pipes get no bar. The carriage return
// redraws the same line, and the newline comes with the last frame.
void progress(size_t done, size_t total) {
    if (!isatty(STDERR_FILENO)) return;
    int width = 30;
    // The max avoids a division by zero. Done 9 of 45 fills 30 * 9 / 45 = 6 places.
    int filled = static_cast<int>(width * done / std::max<size_t>(total, 1));
    std::fprintf(stderr, "\rrecording [%s%s] %zu/%zu frames", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), done, total);
    if (done == total) std::fprintf(stderr, "\n");
}

std::string today() {
    NSDateComponentsRef parts = NSCalendar::currentCalendar()->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, NSDate::date().get());
    char text[32];
    std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", parts->year(), parts->month(), parts->day());
    return text;
}

// The screen as PNG bytes, through a memory file: the renderer writes to paths only.
plat::Result<std::vector<uint8_t>> screenshotBytes(UIView* window, double scale) {
    return simdevice::bytesWrittenTo([&](const std::string& path) { return plat::ui::writePNG(window, scale, path); },
                                     "cannot render the screen");
}

// Records the screen on the virtual clock into an animated GIF at `path`: each
// frame goes to the GIF writer as it is drawn (two frames held at most, whatever
// the length), into a file beside `path` that takes its name only when whole.
plat::Result<void> recordScreen(UIView* window, const std::string& path, double seconds, int fps, double scale) {
    using R = plat::Result<void>;
    // Noted from before the temporary exists, so that no interrupt leaves it behind.
    simdevice::InterruptWatch interrupts;
    auto file = MV_TRY(simout::OutputFile::create(path));
    const size_t frames = simdevice::recordFrames(seconds, fps);
    std::unique_ptr<plat::gif::GifStreamWriter> writer;
    for (size_t i = 0; i < frames; ++i) {
        // What was written goes with the temporary.
        if (simdevice::InterruptWatch::interrupted()) return R::failure("interrupted: " + path + " not written");
        auto bmp = plat::ui::renderView(window, scale);
        if (!bmp) return R::failure("cannot render the screen");
        if (!writer) {
            auto made = plat::gif::GifStreamWriter::create(
                bmp->width(), bmp->height(),
                [&file](const uint8_t* bytes, size_t size) { return file.write(bytes, size).ok(); });
            writer = MV_TRY_CONTEXT(std::move(made), "cannot encode " + path);
        }
        const int delay = simdevice::frameDelayCs(i, fps);
        // The render's words go to the writer as it keeps them (the screen is opaque,
        // so premultiplied is plain), and the render goes first: no RGBA copy, one
        // full-screen buffer less.
        std::vector<uint32_t> words = screenWords(*bmp);
        bmp.reset();
        MV_TRY_CONTEXT(writer->addWords(std::move(words), delay), "cannot write " + path);
        progress(i + 1, frames);
        plat::ui::DisplayClock::main().advance(1.0 / fps);
    }
    if (simdevice::InterruptWatch::interrupted()) return R::failure("interrupted: " + path + " not written");
    MV_TRY_CONTEXT(writer->finish(), "cannot write " + path);
    return file.commit();
}

// The running home screen's answers to the simulator's tools.
plat::Result<simauto::Response> automation(const nlohmann::json& request, sb::HomeScreen& home,
                                           simhost::ReportContext& ctx) {
    using R = plat::Result<simauto::Response>;
    std::string command = request.value("command", std::string());
    simauto::Response out;
    ctx.time = plat::ui::DisplayClock::main().now();
    ctx.date = today();
    if (command == "ping") {
        out.json = {{"pid", getpid()}, {"injected", ctx.injected}};
    } else if (command == "icons") {
        if (request.value("text", false)) out.json = {{"text", simhost::reportText(home, ctx)}};
        else out.json = simhost::reportJson(home, ctx);
        out.json["pid"] = getpid();
    } else if (command == "screenshot") {
        double scale = request.value("scale", 0.0);
        if (!(scale > 0)) scale = UIScreen::mainScreen()->scale();
        MV_TRY(simdevice::checkScale(scale, simdevice::kMaxScreenshotScale));
        out.data = MV_TRY(screenshotBytes(home.window(), scale));
        out.json = {{"pid", getpid()}, {"scale", scale}};
    } else if (command == "frame") {
        // One frame of a recording: the screen as it is now, opaque RGBA rows.
        double scale = request.value("scale", 1.0);
        MV_TRY(simdevice::checkScale(scale, simdevice::kMaxRecordScale));
        auto bmp = plat::ui::renderView(home.window(), scale);
        if (!bmp) return R::failure("cannot render the screen");
        out.data = toRGBA(*bmp);
        out.json = {{"pid", getpid()},
                    {"width", bmp->width()},
                    {"height", bmp->height()},
                    {"time", plat::ui::DisplayClock::main().now()}};
    } else {
        return R::failure("unknown automation request: " + command);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The simulated device's home screen"};
    std::string device, screenshot, record, date;
    double time = 0, seconds = 3, scale = 0, play = 0;
    int fps = 15;
    bool dark = false, icons = false, json = false, log = false, live = false, noDeviceLog = false;
    std::string tool;
    app.add_option("--device", device, "device folder")->required();
    app.add_option("--time", time, "seconds of the home screen's clock before the output");
    app.add_option("--play", play,
                   "seconds of the clock played after --time, every layer's picture asked for at each refresh as the "
                   "display asks (icons decode their frames; nothing is drawn to pixels)");
    app.add_flag("--dark", dark, "dark appearance");
    app.add_option("--date", date, "the device's date, YYYY-MM-DD or YYYY-MM-DDTHH:MM");
    app.add_flag("--icons", icons, "print every icon's state");
    app.add_flag("--json", json, "print the icons as JSON");
    app.add_option("--screenshot", screenshot, "write a PNG of the screen");
    app.add_option("--scale", scale, "pixels per point of the output");
    app.add_option("--record", record, "write an animated GIF of the screen");
    app.add_option("--seconds", seconds, "length of the recording");
    app.add_option("--fps", fps, "frames per second of the recording");
    app.add_flag("--log", log, "print the platform log on standard error as well");
    app.add_flag("--no-device-log", noDeviceLog, "keep the platform log out of the device's own (a one-shot run)");
    app.add_option("--tool", tool, "the tool that runs this one-shot run, whose name its messages carry");
    app.add_flag("--live", live, "stay up on the run loop in real time (as launchd starts it)");
    CLI11_PARSE(app, argc, argv);
    if (!tool.empty()) g_speaker = tool;
    // Bounds first, before any work: each says why in one line.
    if (auto checked = simdevice::checkClockSeconds(time); !checked) return fail(checked.error());
    if (!(play >= 0 && play <= simdevice::kMaxClockSeconds))
        return fail("--play must be between 0 and " + std::to_string(int(simdevice::kMaxClockSeconds)) + " seconds");
    if (app.count("--scale"))
        if (auto checked = simdevice::checkScale(
                scale, record.empty() ? simdevice::kMaxScreenshotScale : simdevice::kMaxRecordScale);
            !checked)
            return fail(checked.error());
    if (!record.empty()) {
        if (auto checked = simdevice::checkFps(fps); !checked) return fail(checked.error());
        if (auto checked = simdevice::checkRecordSeconds(seconds); !checked) return fail(checked.error());
    }
    if (live) {
        // First of all: a host that launchd started ends with it.
        if (auto r = simdevice::attachFromLaunchd(); !r) return fail(r.error());
    }

    std::error_code ec;
    if (!std::filesystem::is_directory(device, ec)) return fail("no such device: " + device);
    if (!std::filesystem::exists(std::filesystem::path(device) / plat::sim::device_settings::kRelativePath, ec))
        return fail(std::string("not a device (no ") + plat::sim::device_settings::kRelativePath + "): " + device);
    plat::sim::Environment env;
    env.deviceRoot = device;
    env.processName = "SpringBoard";
    env.logToStandardError = log;
    env.logToDevice = !noDeviceLog;
    if (auto configured = plat::sim::configure(env); !configured) return fail(configured.error());
    void* pool = objc_autoreleasePoolPush();
    // Every icon's decoded pictures share one budget, whatever the themes hold.
    plat::ui::imageBudget().setCapacity(plat::image_policy::kHomeScreenBudgetBytes);

    const plat::sim::DeviceSettings settings = plat::sim::readDeviceSettings();
    if (date.empty()) date = settings.date;  // a clock fixed by `morvane-sim settings`
    if (!date.empty()) {
        auto when = plat::text::parseDate(date, settings.timeZone);
        if (!when) return fail(simdevice::notADate(date).message);
        env.fixedDate = *when;
        if (auto configured = plat::sim::configure(env); !configured) return fail(configured.error());
    }
    const double hz = settings.refreshRate;
    plat::ui::configureMainScreen(settings);
    auto* screen = UIScreen::mainScreen();
    plat::ui::DisplayClock::main().setRefreshRate(hz);
    if (live) plat::ui::DisplayClock::main().runLive(CFRunLoopGetMain());

    simhost::ReportContext ctx;
    auto version =
        NSDictionary::dictionaryWithContentsOfFile(ns::str("/System/Library/CoreServices/SystemVersion.plist"));
    auto* productVersion = version ? objc::cast<NSString>(version->objectForKey("ProductVersion")) : nullptr;
    ctx.systemVersion = productVersion ? productVersion->str() : std::string();
    ctx.refreshRate = hz;

    // The loader runs first: the libraries' initialisers see no icons yet.
    ctx.injected = substrate::injectLibraries(morvane::kHomeScreenBundleIdentifier);

    sb::HomeScreen home;
    home.setInitialAppearance(dark ? UIUserInterfaceStyleDark : UIUserInterfaceStyleLight);
    if (!home.build()) NSLog("SpringBoard: no IconState.plist; the home screen is empty");

    if (live) {
        auto served = simauto::serve(simauto::serviceName("SpringBoard"),
                                     [&](const nlohmann::json& request) { return automation(request, home, ctx); });
        if (!served) return fail(served.error());
        objc_autoreleasePoolPop(pool);
        CFRunLoopRun();
        return 0;
    }

    auto& clock = plat::ui::DisplayClock::main();
    clock.advance(time);
    // The display pass: at each refresh the layer tree is read as the render
    // server reads it, so every visible icon composes the frame it shows.
    const uint64_t refreshes = uint64_t(std::llround(play * clock.refreshRate()));
    for (uint64_t r = 0; r < refreshes; ++r) {
        clock.tick();
        (void)plat::ui::renderTree(home.window()->layer());
    }
    ctx.time = clock.now();
    NSDateComponentsRef parts = NSCalendar::currentCalendar()->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, NSDate::date().get());
    char dateText[32];
    std::snprintf(dateText, sizeof dateText, "%04ld-%02ld-%02ld", parts->year(), parts->month(), parts->day());
    ctx.date = dateText;

    double outScale = scale > 0 ? scale : screen->scale();
    if (!screenshot.empty()) {
        auto file = simout::OutputFile::create(screenshot);
        if (!file) return fail(file.error());
        if (!plat::ui::writePNG(home.window(), outScale, file->writingPath()))
            return fail("cannot write " + screenshot);
        if (auto done = file->commit(); !done) return fail(done.error());
    }
    if (!record.empty()) {
        if (auto recorded = recordScreen(home.window(), record, seconds, fps, scale > 0 ? scale : 1); !recorded) {
            fail(recorded.error());
            return simdevice::InterruptWatch::interrupted() ? simdevice::kExitInterrupted : 1;
        }
    }
    if (json) std::cout << simout::jsonText(simhost::reportJson(home, ctx), 2) << "\n";
    else if (icons) std::cout << simhost::reportText(home, ctx);
    std::cout.flush();
    objc_autoreleasePoolPop(pool);
    // An ordinary end: the home screen and its views go first (the libraries'
    // hooks still in place), then the process's own teardown, and under the
    // sanitizers the leak check.
    return std::cout.good() ? 0 : 1;
}
