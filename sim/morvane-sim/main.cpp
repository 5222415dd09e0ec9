// morvane-sim: the user's command for simulated devices.
#include "Device.h"
#include "Running.h"
#include "SettingsApp.h"
#include "ThemeCommands.h"

#include <plat/text/Calendar.h>
#include <CLI/CLI.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// Reads the link the kernel keeps to the running binary, so the answer holds however the command
// was called: a binary at /opt/m/bin/morvane-sim gives /opt/m/bin. If the link can't be read, the
// result is the current folder. Both the home screen's binary and the lib folder are found from
// here.
fs::path selfDir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : p.parent_path();
}

// Returns 1 so that a caller can print the message and leave with a failing status in one
// statement, `return fail(...)`.
int fail(const std::string& message) {
    std::cerr << "morvane-sim: " << message << "\n";
    return 1;
}

// Checks that `out` can be written before minutes of work go into it.
std::optional<std::string> checkOutput(const fs::path& out) {
    // The error code overloads keep the file checks from throwing; a path that can't be examined
    // simply counts as not being a folder.
    std::error_code ec;
    // A bare name such as "shot.png" has an empty parent path, which is_directory would refuse, so
    // the current folder stands in for it.
    fs::path dir = out.has_parent_path() ? out.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) return "cannot write " + out.string() + ": no such folder " + dir.string();
    if (access(dir.c_str(), W_OK) != 0) return "cannot write " + out.string() + ": folder not writable";
    // The folder being writable says nothing about the name itself: "pictures/" or an existing
    // folder "shots" would get through the two checks above. An existing ordinary file passes, so
    // a picture may be replaced.
    if (fs::is_directory(out, ec)) return "cannot write " + out.string() + ": it is a folder";
    return std::nullopt;
}

// Runs the device's home screen once, as its own process, and passes its output on.
int runHomeScreen(const fs::path& device, std::vector<std::string> args) {
    fs::path host = selfDir() / "SpringBoard";
    // The first element is the program's own path, as argv[0] by convention. The device path is
    // made absolute so that it doesn't depend on the working folder.
    std::vector<std::string> argv = {host.string(), "--device", fs::absolute(device).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // These pointers lead into the strings held by argv, so argv must neither change nor go away
    // between here and execv.
    for (auto& a : argv) cargs.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    cargs.push_back(nullptr);
    std::cout.flush();  // what we said so far comes before what the home screen prints
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return fail("cannot start the home screen");
    if (pid == 0) {
        // Returns only on failure; on success the home screen has replaced this child process and
        // the lines below never run.
        execv(host.c_str(), cargs.data());
        std::perror("morvane-sim: cannot start the home screen");
        // _exit rather than exit or return: the child is a copy of this process and must not run
        // its exit handlers or carry on in the caller's code. The parent gets 127 as the child's
        // exit status and returns it.
        _exit(127);
    }
    int status = 0;
    // A signal arriving during the wait makes waitpid fail with EINTR while the child is still
    // running, so the wait is started again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) return fail("the home screen crashed (signal " + std::to_string(WTERMSIG(status)) + ")");
    // The home screen's own status becomes this command's: if it exits with 3, the caller gets 3,
    // and main returns it unchanged.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

struct ViewOptions {
    bool dark = false;
    double time = 0;
    std::string date;
    // Binds the options to this object's members by reference, so the object has to stay where it
    // is until parsing is done. main keeps one object per subcommand, each with its own values.
    void add(CLI::App* cmd) {
        cmd->add_flag("--dark", dark, "dark appearance");
        cmd->add_option("--time", time, "seconds after the home screen started");
        cmd->add_option("--date", date, "the device's date: YYYY-MM-DD or YYYY-MM-DDTHH:MM");
    }
    // Turns the parsed values back into the home screen's arguments and leaves out those still at
    // their defaults. With --dark --time 0.5 the result is --dark --time 0.500000, as to_string
    // writes six decimals.
    std::vector<std::string> args() const {
        std::vector<std::string> a;
        if (dark) a.push_back("--dark");
        // Any value but the default goes to the home screen, which holds it to its bounds.
        if (time != 0) a.insert(a.end(), {"--time", std::to_string(time)});
        if (!date.empty()) a.insert(a.end(), {"--date", date});
        return a;
    }
};

}  // namespace

// Works in three stages: declare the subcommands with their options bound to local variables,
// parse, then go through a chain of ifs in which a subcommand's App converts to true if it was
// given. The order of that chain matters: commands without a device come first, then the device
// check, then the booted case, then the one-shot runs.
int main(int argc, char** argv) {
    CLI::App app{"morvane-sim: simulated iOS devices for Morvane"};
    // Exactly one subcommand per call. This is what lets several subcommands share the variables
    // `device` and `out` below.
    app.require_subcommand(1);

    simcli::CreateOptions create;
    std::string createDir;
    auto* cCreate = app.add_subcommand("create", "make a device folder with Morvane installed");
    cCreate->add_option("DEVICE", createDir, "device folder")->required();
    cCreate->add_flag("--sample", create.sample, "add sample apps, a folder, a dock, themes and settings");
    cCreate->add_option("--ios", create.iosVersion, "iOS version of the device (default 16.0)");
    cCreate->add_flag("--force", create.force, "replace an existing device");

    std::string device, out;
    ViewOptions iconsOpt, shotOpt, recOpt;
    bool asJson = false;
    // A scale of 0 means that none was given; the default is then left to whoever draws the
    // picture.
    double shotScale = 0, recSeconds = 3, recScale = 1;
    int recFps = 15;
    auto* cIcons = app.add_subcommand("icons", "run the home screen once and print every icon's state");
    cIcons->add_option("DEVICE", device, "device folder")->required();
    cIcons->add_flag("--json", asJson, "as JSON (the format the README documents)");
    iconsOpt.add(cIcons);

    auto* cShot = app.add_subcommand("screenshot", "render the home screen to a PNG");
    cShot->add_option("DEVICE", device, "device folder")->required();
    cShot->add_option("OUT", out, "PNG file to write")->required();
    cShot->add_option("--scale", shotScale, "pixels per point (default: the screen's, 3)");
    std::string shotApp;
    cShot->add_option("--app", shotApp,
                      "whose screen: SpringBoard (default) or Preferences (a booted device's Settings app)");
    shotOpt.add(cShot);

    auto* cRec = app.add_subcommand("record", "record the home screen as an animated GIF");
    cRec->add_option("DEVICE", device, "device folder")->required();
    cRec->add_option("OUT", out, "GIF file to write")->required();
    cRec->add_option("--seconds", recSeconds, "length (default 3)");
    cRec->add_option("--fps", recFps, "frames per second (default 15)");
    cRec->add_option("--scale", recScale, "pixels per point (default 1)");
    recOpt.add(cRec);

    std::string locale, zone, fixedDate;
    double refresh = 0;
    auto* cSet = app.add_subcommand("settings", "set the device's language, time zone, clock or display");
    cSet->add_option("DEVICE", device, "device folder")->required();
    cSet->add_option("--locale", locale, "language, e.g. en_US, de_DE, fr_FR");
    cSet->add_option("--time-zone", zone, "time zone, e.g. Europe/Berlin");
    cSet->add_option("--date", fixedDate, "fix the device's clock (YYYY-MM-DD[THH:MM]); 'now' releases it");
    cSet->add_option("--refresh-rate", refresh, "display refresh rate in Hz (60 or 120)");

    auto* cBoot = app.add_subcommand("boot", "boot a device: its kernel, backboardd and the home screen, kept running");
    cBoot->add_option("DEVICE", device, "device folder")->required();
    auto* cShutdown = app.add_subcommand("shutdown", "shut a booted device down");
    cShutdown->add_option("DEVICE", device, "device folder")->required();
    bool listJson = false;
    auto* cList = app.add_subcommand("list", "the booted devices and their processes");
    cList->add_flag("--json", listJson, "as JSON");
    bool follow = false;
    auto* cLog = app.add_subcommand("log", "print the device's platform log");
    cLog->add_option("DEVICE", device, "device folder")->required();
    cLog->add_flag("--follow,-f", follow, "keep printing what is logged");
    bool appsJson = false;
    auto* cApps = app.add_subcommand("applist", "the app list as the Settings app receives it (booted device)");
    cApps->add_option("DEVICE", device, "device folder")->required();
    cApps->add_flag("--json", appsJson, "as JSON: bundle identifier to display name");

    simcli::UiOptions uiOpt;
    // -1 stands for "not given". The NonNegativeNumber checks refuse negative input, so a user
    // can't produce it, and 0 remains usable as a first section or row.
    long uiSection = -1, uiRow = -1;
    auto* cUi =
        app.add_subcommand("ui", "drive the Settings app of a booted device: show, tap, switch, move, button, back");
    cUi->add_option("DEVICE", device, "device folder")->required();
    cUi->add_option("ACTION", uiOpt.words,
                    "show | tap TEXT | switch TEXT on|off | move S R S2 R2 | button TITLE | back")
        ->required();
    cUi->add_flag("--json", uiOpt.json, "show: the page as JSON (the format the README documents)");
    cUi->add_option("--section", uiSection, "tap: the row's section (with --row)")->check(CLI::NonNegativeNumber);
    cUi->add_option("--row", uiRow, "tap: the row's index in its section (with --section)")
        ->check(CLI::NonNegativeNumber);

    std::string demoDir = "morvane-demo";
    auto* cDemo = app.add_subcommand("demo", "make a sample device and show it: screenshots, a capture, the icons");
    cDemo->add_option("FOLDER", demoDir, "where to put the device and the pictures (default ./morvane-demo)");

    simcli::ThemeCommands theme;
    simcli::addThemeCommands(app, theme);

    // The macro returns from main on a parse error and also after --help, so nothing below runs
    // with half-filled options.
    CLI11_PARSE(app, argc, argv);
    // A negative status lets the dispatch go on; 0 or more is the exit status of a theme command.
    // This has to come before the device check, because theme commands don't fill `device`.
    if (int status = simcli::runThemeCommand(theme); status >= 0) return status;
    // The lib folder is a sibling of the binary's folder: /opt/m/bin leads to /opt/m/lib.
    fs::path lib = selfDir().parent_path() / "lib";
    create.libDir = lib;

    if (*cCreate) {
        create.root = createDir;
        std::string error;
        if (!simcli::createDevice(create, error)) return fail(error);
        std::cout << "created " << (create.sample ? "sample " : "") << "device " << createDir << " (iOS "
                  << create.iosVersion << ")\n";
        return 0;
    }
    if (*cDemo) {
        fs::path folder = demoDir;
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The values go by position, so a change in the order of CreateOptions' members has to be
        // followed here.
        simcli::CreateOptions o{folder / "device", lib, "16.0", true, true};
        const std::string dev = o.root.string();
        std::string error;
        int n = 0;
        // The 15 is written by hand and has to match the number of step calls below; adding or
        // dropping a step means changing it.
        auto step = [&](const std::string& what) { std::cout << ++n << "/15 " << what << "\n" << std::flush; };
        auto picture = [&](const char* name) { return (folder / name).string(); };
        // Each call starts from fresh options, so nothing carries over from one action to the
        // next.
        auto ui = [&](std::vector<std::string> words) {
            simcli::UiOptions u;
            u.words = std::move(words);
            return simcli::ui(o.root, u);
        };
        // Takes the light picture first and stops if that fails. A null second name means that no
        // dark picture is wanted.
        auto settingsShot = [&](const char* light, const char* dark) {
            if (int rc = simcli::settingsScreenshot(o.root, picture(light), 0, false)) return rc;
            return dark ? simcli::settingsScreenshot(o.root, picture(dark), 0, true) : 0;
        };
        step("creating a sample device in " + dev);
        if (!simcli::createDevice(o, error)) return fail(error);
        step("the home screen, light and dark: " + picture("home.png") + ", " + picture("home-dark.png"));
        if (int rc = runHomeScreen(o.root, {"--screenshot", picture("home.png"), "--time", "0.5"})) return rc;
        if (int rc = runHomeScreen(o.root, {"--screenshot", picture("home-dark.png"), "--dark", "--time", "0.5"}))
            return rc;
        step("animated capture: " + picture("home.gif"));
        if (int rc = runHomeScreen(o.root, {"--record", picture("home.gif"), "--seconds", "2.4", "--fps", "10"}))
            return rc;
        step("the icons 0.5 s after start:");
        if (int rc = runHomeScreen(o.root, {"--icons", "--time", "0.5"})) return rc;
        step("booting the device");
        // If booting fails, this returns before `down` exists, so no shutdown is attempted from
        // here.
        if (int rc = simcli::boot(o.root, selfDir())) return rc;
        // Whatever goes wrong from here, the device does not stay up.
        struct Down {
            fs::path root;
            // Runs on every return below, the successful one included. The status of the shutdown
            // is dropped, so it doesn't alter the demo's result.
            ~Down() { simcli::shutdown(root); }
        } down{o.root};
        step("the app list, as the Settings app receives it:");
        if (int rc = simcli::appList(o.root, selfDir(), false)) return rc;
        step("the Settings app, started on demand at its root list: " + picture("settings.png"));
        if (int rc = ui({"show"}); rc || settingsShot("settings.png", nullptr)) return 1;
        step("tap Morvane: the root page, light and dark: " + picture("settings-morvane.png"));
        // The || chain runs left to right and stops at the first non-zero status: the tap has to
        // change the page before it is printed and pictured. The later pages follow the same
        // pattern, each starting from the page the one before left open.
        if (ui({"tap", "Morvane"}) || ui({"show"}) || settingsShot("settings-morvane.png", "settings-morvane-dark.png"))
            return 1;
        step("tap Themes: the theme list: " + picture("settings-themes.png"));
        if (ui({"tap", "Themes"}) || ui({"show"}) || settingsShot("settings-themes.png", "settings-themes-dark.png"))
            return 1;
        step("tap Neon: its icon list: " + picture("settings-icons.png"));
        if (ui({"tap", "Neon"}) || ui({"show"}) || settingsShot("settings-icons.png", "settings-icons-dark.png"))
            return 1;
        step("the home screen before the change: " + picture("home-before.png"));
        // Taken before Camera is switched off, so that it can be compared with home-after.png.
        if (int rc = simcli::liveScreenshot(o.root, picture("home-before.png"), 0)) return rc;
        step("tap Camera: Neon no longer themes it: " + picture("settings-icons-camera-off.png"));
        if (ui({"tap", "Camera"}) || ui({"show"}) || settingsShot("settings-icons-camera-off.png", nullptr)) return 1;
        step("back to the root page and Respring");
        // The process id has to be read before the respring; it is what tells the old home screen
        // from the new one in the wait below.
        pid_t home = simcli::jobPid(o.root, "SpringBoard");
        // Two steps back, from Neon's icon list to the theme list and from there to the root page,
        // where the Respring button is.
        if (ui({"back"}) || ui({"back"}) || ui({"button", "Respring"})) return 1;
        pid_t again = simcli::waitForNewHomeScreen(o.root, home, 20000);
        if (!again) return fail("the home screen did not come back after the respring");
        std::cout << "   SpringBoard " << home << " ended; SpringBoard " << again << " took a new snapshot\n";
        step("the home screen after the respring, Camera with its own icon: " + picture("home-after.png"));
        if (int rc = simcli::liveScreenshot(o.root, picture("home-after.png"), 0)) return rc;
        // Only announces it: the shutdown itself is done by `down` when the return below leaves
        // this block.
        step("shutting the device down");
        return 0;
    }
    // Takes no device, so it has to be answered before the device check, which would otherwise get
    // an empty path.
    if (*cList) return simcli::list(listJson);

    if (auto problem = simcli::checkDevice(device)) return fail(*problem);
    if (*cBoot) return simcli::boot(device, selfDir());
    if (*cShutdown) return simcli::shutdown(device);
    if (*cLog) return simcli::showLog(device, follow);
    if (*cApps) return simcli::appList(device, selfDir(), appsJson);
    if (*cUi) {
        // Compares whether each was given: --section 0 alone makes true != false and is refused,
        // while both or neither pass. After this, testing uiSection alone is enough.
        if ((uiSection >= 0) != (uiRow >= 0)) return fail("--section and --row go together");
        if (uiSection >= 0) {
            uiOpt.section = uiSection;
            uiOpt.row = uiRow;
        }
        return simcli::ui(device, uiOpt);
    }
    // Handled ahead of the booted home screen because --dark is allowed here, whereas a booted
    // home screen refuses it further down.
    if (*cShot && !shotApp.empty() && shotApp != "SpringBoard") {
        if (shotApp != "Preferences") return fail("--app is SpringBoard or Preferences, not " + shotApp);
        if (shotOpt.time > 0 || !shotOpt.date.empty())
            return fail("the Settings app is shown as it is now: --time and --date are for the home screen");
        if (auto problem = checkOutput(out)) return fail(*problem);
        return simcli::settingsScreenshot(device, out, shotScale, shotOpt.dark);
    }
    // `record` isn't asked about, so it always goes to a home screen process of its own, even when
    // the device is booted.
    bool booted = (*cIcons || *cShot) && simcli::bootedLaunchd(device).has_value();
    if (booted) {
        // A booted device shows its home screen as it is now; a chosen moment needs a one-shot run.
        const ViewOptions& o = *cIcons ? iconsOpt : shotOpt;
        if (o.dark || o.time != 0 || !o.date.empty())
            return fail(device +
                        " is booted and shows the home screen as it is now: --dark, --time and --date "
                        "apply to a device that is not booted (morvane-sim shutdown " +
                        device + ")");
        if (*cIcons) return simcli::liveIcons(device, asJson);
        // Only `screenshot` can get here, since `icons` has returned; `icons` writes no file and
        // needs no output check.
        if (auto problem = checkOutput(out)) return fail(*problem);
        return simcli::liveScreenshot(device, out, shotScale);
    }
    if (*cIcons) {
        auto args = iconsOpt.args();
        args.push_back(asJson ? "--json" : "--icons");
        return runHomeScreen(device, args);
    }
    if (*cShot) {
        if (auto problem = checkOutput(out)) return fail(*problem);
        auto args = shotOpt.args();
        args.insert(args.end(), {"--screenshot", fs::absolute(out).string()});
        // Passed on only if given, so that the home screen otherwise uses its own default scale.
        if (shotScale != 0) args.insert(args.end(), {"--scale", std::to_string(shotScale)});
        return runHomeScreen(device, args);
    }
    if (*cRec) {
        if (auto problem = checkOutput(out)) return fail(*problem);
        auto args = recOpt.args();
        args.insert(args.end(), {"--record", fs::absolute(out).string(), "--seconds", std::to_string(recSeconds),
                                 "--fps", std::to_string(recFps), "--scale", std::to_string(recScale)});
        return runHomeScreen(device, args);
    }
    if (*cSet) {
        // Only settings named on the command line enter the map, so an option that was left out
        // isn't sent as an empty value.
        std::map<std::string, plat::plist::Value> changes;
        if (!locale.empty()) changes["locale"] = plat::plist::Value(locale);
        if (!zone.empty()) changes["timeZone"] = plat::plist::Value(zone);
        if (refresh > 0) changes["refreshRate"] = plat::plist::Value(refresh);
        if (!fixedDate.empty()) {
            // The parsed date is used only as a check; what gets stored is the text as typed. It
            // is read in the zone given in this same command, or in UTC if there is none. "now"
            // isn't a date and skips the check.
            if (fixedDate != "now" && !plat::text::parseDate(fixedDate, zone.empty() ? "UTC" : zone))
                return fail("not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM): " + fixedDate);
            changes["date"] = plat::plist::Value(fixedDate == "now" ? std::string() : fixedDate);
        }
        std::string error;
        if (!simcli::setDeviceSettings(device, changes, error)) return fail(error);
        return 0;
    }
    return 0;
}
