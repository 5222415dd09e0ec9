/*
 * Declares the icons, screenshot and record commands and runs the one that was parsed. Options are
 * checked first as usage errors, then the device and output path. A booted device is then asked
 * for its live home screen, while one that is not booted gets a one-shot SpringBoard child
 * process, whose exit status becomes the command's. The parsed options live in one
 * HomeScreenCommands, which the declaring step fills in through CLI11 and the running step reads.
 */
#include <simcli/HomeScreenCommands.h>

#include <simcli/CommandLine.h>
#include <simcli/Device.h>
#include <simcli/LiveRecord.h>
#include <simcli/Running.h>
#include <simcli/SettingsApp.h>

#include <plat/text/Calendar.h>
#include <simdevice/Capture.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace fs = std::filesystem;

namespace simcli {

namespace {

// CLI11 writes into `v` when the command line is parsed, so `v` must outlive the parse. Each
// command gets its own ViewOptions.
void addViewOptions(CLI::App* cmd, ViewOptions& v) {
    cmd->add_flag("--dark", v.dark, "dark appearance (a device that is not booted, iOS 13 and later)");
    cmd->add_option("--time", v.time, "seconds after the home screen started (a device that is not booted)");
    cmd->add_option("--date", v.date,
                    "the device's date: YYYY-MM-DD or YYYY-MM-DDTHH:MM (a device that is not booted)");
    cmd->add_flag("--verbose", v.verbose, "print the one-shot run's platform log on standard error");
}

// Asks whether the options were given, not what they hold, so an explicit --time 0 counts too.
bool moment(const CLI::App* cmd) { return cmd->count("--time") || cmd->count("--date"); }

// What a one-shot run is given of the moment and appearance asked for.
std::vector<std::string> viewArgs(const ViewOptions& v, const CLI::App* cmd) {
    // --verbose is not among these; runHomeScreenOnce takes it separately and turns it into --log.
    std::vector<std::string> a;
    if (v.dark) a.push_back("--dark");
    if (cmd->count("--time")) a.insert(a.end(), {"--time", std::to_string(v.time)});
    if (!v.date.empty()) a.insert(a.end(), {"--date", v.date});
    return a;
}

// Usage errors of the moment, before any work.
plat::Result<void> checkView(const ViewOptions& v) {
    MV_TRY(simdevice::checkClockSeconds(v.time));
    if (!v.date.empty() && !plat::text::parseDate(v.date, "UTC")) return simdevice::notADate(v.date);
    return {};
}

// The child a one-shot run is, while it runs: an interrupt for this command is
// one for the run, which cleans up after itself.
volatile pid_t g_child = 0;
// Runs as a signal handler, so it does no more than call kill, which is async-signal-safe. With
// g_child at 0 it does nothing, since kill with pid 0 would signal our whole process group.
void forwardSignal(int sig) {
    if (g_child > 0) ::kill(g_child, sig);
}

}  // namespace

// Starts SpringBoard from this program's own folder, waits for it and returns its exit status.
// While it runs, SIGINT, SIGTERM and SIGHUP are passed on to it; the previous handlers come back
// afterwards.
int runHomeScreenOnce(const fs::path& device, const std::vector<std::string>& args, bool verbose) {
    fs::path host = selfDir() / "SpringBoard";
    std::vector<std::string> argv = {host.string(), "--device",    fs::absolute(device).string(),
                                     "--tool",      "morvane-sim", "--no-device-log"};
    if (verbose) argv.push_back("--log");
    argv.insert(argv.end(), args.begin(), args.end());
    // execv wants a null-terminated array of mutable pointers. These point into argv's strings, so
    // argv must not change from here on.
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::cout.flush();  // what we said so far comes before what the home screen prints
    std::fflush(stdout);
    struct sigaction forward {
    }, old[3]{};
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    // The old actions are kept for both sides of the fork: the child restores them before exec,
    // the parent after the wait.
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &forward, &old[i]);
    pid_t pid = fork();
    if (pid < 0) return fail("cannot start the home screen");
    if (pid == 0) {
        // Exec resets a caught signal to its default but keeps an ignored one ignored. Without
        // this, a SIGHUP ignored under nohup would become deadly to the child.
        for (int i = 0; i < 3; ++i) sigaction(signals[i], &old[i], nullptr);
        execv(host.c_str(), cargs.data());
        std::perror("morvane-sim: cannot start the home screen");
        // Reached only if execv failed. _exit skips the atexit handlers and stdio flushing that
        // belong to the parent; the parent returns 127 as the exit status.
        _exit(127);
    }
    g_child = pid;
    int status = 0;
    // The handlers are installed without SA_RESTART, so a forwarded signal interrupts waitpid. The
    // loop goes on waiting for the child to finish its cleanup.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    g_child = 0;
    for (int i = 0; i < 3; ++i) sigaction(signals[i], &old[i], nullptr);
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The shell's convention for death by signal: SIGINT is 2, so the result is 130. Other
        // signals are reported as a crash.
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) return 128 + sig;
        return fail("the home screen crashed (signal " + std::to_string(sig) + ")");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The three commands share c.device and c.out, while scale and view options are kept per command.
// `c` must stay where it is until parsing is done, because CLI11 holds references into it.
void addHomeScreenCommands(CLI::App& app, HomeScreenCommands& c) {
    c.icons = app.add_subcommand("icons", "print every icon's state: the running home screen's, or of one run");
    c.icons->add_option("DEVICE", c.device, "device folder, or \"booted\"")->required();
    c.icons->add_flag("--json", c.json, "as JSON (the format the README documents)");
    addViewOptions(c.icons, c.iconsView);

    c.screenshot = app.add_subcommand("screenshot", "render the home screen (or the Settings app) to a PNG");
    c.screenshot->add_option("DEVICE", c.device, "device folder, or \"booted\"")->required();
    c.screenshot->add_option("OUT", c.out, "PNG file to write (its name ends in .png)")->required();
    c.screenshot->add_option("--scale", c.shotScale,
                             "pixels per point, above 0 and at most 10 (default: the screen's, 3)");
    c.screenshot->add_option("--app", c.shotApp,
                             "whose screen: SpringBoard (default) or Preferences (a booted device's Settings app)");
    addViewOptions(c.screenshot, c.shotView);

    c.record = app.add_subcommand("record", "record the home screen as an animated GIF");
    c.record->add_option("DEVICE", c.device, "device folder, or \"booted\"")->required();
    c.record->add_option("OUT", c.out, "GIF file to write (its name ends in .gif)")->required();
    c.record->add_option("--seconds", c.recordSeconds, "length, above 0 and at most 120 (default 3)");
    c.record->add_option("--fps", c.recordFps, "frames per second, 1 to 60 (default 15)");
    c.record->add_option("--scale", c.recordScale, "pixels per point, above 0 and at most 3 (default 1)");
    addViewOptions(c.record, c.recordView);
}

namespace {

int icons(const HomeScreenCommands& c, const fs::path& device, bool booted) {
    if (booted) return liveIcons(device, c.json);
    auto args = viewArgs(c.iconsView, c.icons);
    // The child prints its icons in one of two forms, so exactly one of these flags is passed.
    args.push_back(c.json ? "--json" : "--icons");
    return runHomeScreenOnce(device, args, c.iconsView.verbose);
}

int screenshot(const HomeScreenCommands& c, const fs::path& device, bool booted) {
    if (booted) {
        if (int rc = liveScreenshot(device, c.out, c.shotScale)) return rc;
    } else {
        auto args = viewArgs(c.shotView, c.screenshot);
        args.insert(args.end(), {"--screenshot", fs::absolute(c.out).string()});
        // Left out unless given, so that the child applies its own default. The record command
        // passes its values in every case.
        if (c.screenshot->count("--scale")) args.insert(args.end(), {"--scale", std::to_string(c.shotScale)});
        if (int rc = runHomeScreenOnce(device, args, c.shotView.verbose)) return rc;
    }
    // Printed only once the picture was made; a non-zero status has already returned above.
    std::cout << "wrote " << c.out << "\n";
    return 0;
}

int record(const HomeScreenCommands& c, const fs::path& device, bool booted) {
    if (booted) {
        if (int rc = liveRecord(device, c.out, c.recordSeconds, c.recordFps, c.recordScale)) return rc;
    } else {
        auto args = viewArgs(c.recordView, c.record);
        args.insert(args.end(), {"--record", fs::absolute(c.out).string(), "--seconds", std::to_string(c.recordSeconds),
                                 "--fps", std::to_string(c.recordFps), "--scale", std::to_string(c.recordScale)});
        if (int rc = runHomeScreenOnce(device, args, c.recordView.verbose)) return rc;
    }
    std::cout << "wrote " << c.out << "\n";
    return 0;
}

}  // namespace

// Returns -1 when none of the three commands was parsed, which is distinct from the exit statuses
// of a command that ran. The order of checks matters: usage errors come before anything that
// touches the device, and the output path is checked before any rendering starts.
int runHomeScreenCommand(const HomeScreenCommands& c) {
    // A CLI::App converts to true once its subcommand has been parsed.
    const CLI::App* cmd = *c.icons ? c.icons : *c.screenshot ? c.screenshot : *c.record ? c.record : nullptr;
    if (!cmd) return -1;
    const ViewOptions& view = *c.icons ? c.iconsView : *c.screenshot ? c.shotView : c.recordView;
    // Usage first: nothing is looked at before the command line is right.
    if (auto checked = checkView(view); !checked) return usageError(checked.error());
    if (*c.screenshot) {
        if (auto checked = checkExtension(c.out, ".png", "screenshot"); !checked) return usageError(checked.error());
        if (c.screenshot->count("--scale"))
            if (auto checked = simdevice::checkScale(c.shotScale, simdevice::kMaxScreenshotScale); !checked)
                return usageError(checked.error());
    }
    if (*c.record) {
        if (auto checked = checkExtension(c.out, ".gif", "record"); !checked) return usageError(checked.error());
        if (auto checked = simdevice::checkRecordSeconds(c.recordSeconds); !checked) return usageError(checked.error());
        if (auto checked = simdevice::checkFps(c.recordFps); !checked) return usageError(checked.error());
        if (auto checked = simdevice::checkScale(c.recordScale, simdevice::kMaxRecordScale); !checked)
            return usageError(checked.error());
    }
    // An empty --app means the home screen, the same as SpringBoard.
    const bool settingsApp = *c.screenshot && !c.shotApp.empty() && c.shotApp != "SpringBoard";
    if (settingsApp && c.shotApp != "Preferences")
        return usageError("--app is SpringBoard or Preferences, not " + c.shotApp);
    if (settingsApp && moment(cmd))
        return usageError("the Settings app is shown as it is now: --time and --date are for the home screen");

    DeviceArgument device = resolveDevice(c.device);
    if (!device.error.empty()) return fail(device.error);
    if (auto checked = checkDevice(device.path); !checked) return fail(checked.error());
    const std::string name = device.path.string();
    if (view.dark)
        if (auto checked = darkRefused(device.path, name); !checked) return fail(checked.error());
    if (*c.screenshot || *c.record)
        if (auto checked = checkOutput(c.out); !checked) return fail(checked.error());
    // Returns before the booted check below, so --dark is not refused here for a booted device;
    // the choice goes to settingsScreenshot.
    if (settingsApp) {
        if (int rc = settingsScreenshot(device.path, c.out, c.shotScale, c.shotView.dark)) return rc;
        std::cout << "wrote " << c.out << "\n";
        return 0;
    }
    // A booted device shows its home screen as it is now; a chosen moment needs a one-shot run.
    const bool booted = bootedLaunchd(device.path).has_value();
    // Refused rather than ignored, because the live home screen would not show the moment or
    // appearance asked for.
    if (booted && (view.dark || moment(cmd)))
        return fail(name + " is booted and shows the home screen as it is now: --dark, --time and --date " +
                    "apply to a device that is not booted (morvane-sim shutdown " + name + ")");
    if (*c.icons) return icons(c, device.path, booted);
    if (*c.screenshot) return screenshot(c, device.path, booted);
    return record(c, device.path, booted);
}

}  // namespace simcli
