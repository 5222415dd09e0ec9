/*
 * Defines the command line of the device commands and carries them out. addDeviceCommands ties
 * each option to a field of one DeviceCommands; once the line is parsed, runDeviceCommand checks
 * how the options combine, resolves and checks the device, and calls the function for the command
 * given. Usage errors are found before the device is looked at. The results are exit statuses,
 * with -1 kept for a command line that holds none of these commands.
 */
#include <simcli/DeviceCommands.h>

#include <simcli/CommandLine.h>
#include <simcli/Running.h>

#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>
#include <plat/sim/DeviceSettings.h>
#include <plat/text/Calendar.h>
#include <simdevice/Capture.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace fs = std::filesystem;

namespace simcli {

namespace {

// The device a command names, checked to be one; its path, or the exit status of
// the failure already said.
struct Named {
    fs::path path;
    // Zero means path can be used; with any other value path is empty, so callers test this first.
    int status = 0;
};
// The argument is resolved first, since it may be the alias for the booted device, and the
// resulting path is then checked. Both failures are reported here, so the caller just passes the
// status on.
Named namedDevice(const std::string& argument) {
    DeviceArgument device = resolveDevice(argument);
    if (!device.error.empty()) return {{}, fail(device.error)};
    if (auto checked = checkDevice(device.path); !checked) return {{}, fail(checked.error())};
    return {device.path, 0};
}

// alternative is added straight after the closing bracket, so it brings its own comma and space.
std::string bootedRefusal(const fs::path& device, const std::string& alternative = "") {
    return device.string() + " is booted: shut it down first (morvane-sim shutdown " + device.string() + ")" +
           alternative;
}

// Takes the folder as written and does not go through namedDevice, because the device need not
// exist yet. The alias is compared exactly, which is why ./booted gets past the test and still
// names the same folder.
int create(DeviceCommands& c) {
    if (c.createFolder == kBootedAlias)
        return usageError("\"booted\" names the booted device; to make a device of that name, write ./booted");
    if (auto checked = checkIosVersion(c.createOptions.iosVersion); !checked) return usageError(checked.error());
    c.createOptions.root = c.createFolder;
    // The libraries are expected beside the program's own folder: a program in /x/bin looks in
    // /x/lib.
    c.createOptions.libDir = selfDir().parent_path() / "lib";
    if (auto created = createDevice(c.createOptions); !created) return fail(created.error());
    std::cout << "created " << (c.createOptions.sample ? "sample " : "") << "device " << c.createFolder << " (iOS "
              << c.createOptions.iosVersion << ")\n";
    return 0;
}

// Contents and settings back to those of a new device of the same iOS version.
int erase(const fs::path& device) {
    if (bootedLaunchd(device)) return fail(bootedRefusal(device));
    // Has to be read before createDevice, which removes the System folder that holds it.
    std::string version = deviceVersion(device);
    // A version that is missing or would be refused by create falls back to the default of
    // CreateOptions, 16.0, so a damaged device can still be erased.
    if (!checkIosVersion(version)) version = CreateOptions{}.iosVersion;
    // No sample, and force, since the device exists. The last option keeps its default of true, so
    // the engine and the settings bundle are installed again.
    CreateOptions o{device, selfDir().parent_path() / "lib", version, false, true};
    if (auto created = createDevice(o); !created) return fail(created.error());
    std::cout << "erased " << device.string() << ": a new device (iOS " << version << ")\n";
    return 0;
}

// Removes the whole folder, including files that do not belong to the device, whereas remaking a
// device with force clears only the device's own folders.
int remove(const fs::path& device, bool shutdownFirst) {
    std::error_code ec;
    // The device itself goes, not a link to it: remove_all would take the link alone.
    if (fs::is_symlink(device, ec))
        return fail(device.string() + " is a symbolic link: name the device's folder itself");
    if (bootedLaunchd(device)) {
        if (!shutdownFirst) return fail(bootedRefusal(device, ", or delete it with --shutdown"));
        // If the shutdown fails nothing is deleted, so running processes do not lose their folder.
        if (int rc = shutdown(device)) return rc;
    }
    fs::remove_all(device, ec);
    if (ec) return fail("cannot delete " + device.string() + ": " + ec.message());
    std::cout << "deleted " << device.string() << "\n";
    return 0;
}

// The device's own settings, as `settings` sets them, and what the device runs
// with where its file says nothing.
int printSettings(const fs::path& device, bool json) {
    // readDeviceSettings takes no path: it reads the device this process is set to, so this call
    // has to come first.
    if (auto used = useDevice(device); !used) return fail(used.error());
    const plat::sim::DeviceSettings s = plat::sim::readDeviceSettings();
    const double hz = s.refreshRate;
    const std::string& date = s.date;
    if (json) {
        // The ordered type prints the keys in the order written here. An empty date becomes null,
        // and a whole refresh rate is turned into an integer so that it prints as 60 and not 60.0.
        nlohmann::ordered_json out = {
            {"locale", s.locale},
            {"timeZone", s.timeZone},
            {"date", date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(date)},
            {"refreshRate",
             hz == std::floor(hz) ? nlohmann::ordered_json(static_cast<long>(hz)) : nlohmann::ordered_json(hz)}};
        std::cout << out.dump(2) << "\n";
        // Output that could not be written gives a failing status, so a script does not take
        // cut-off JSON for a complete answer.
        return std::cout.good() ? 0 : 1;
    }
    char rateText[32];
    // %g drops needless zeros: 60.0 prints as 60, 59.94 stays 59.94.
    std::snprintf(rateText, sizeof rateText, "%g", hz);
    std::cout << "locale        " << s.locale << "\n"
              << "time-zone     " << s.timeZone << "\n"
              << "date          " << (date.empty() ? std::string("now (the host's clock)") : date) << "\n"
              << "refresh-rate  " << rateText << "\n";
    return std::cout.good() ? 0 : 1;
}

// Prints when no option asks for a change, and otherwise stores just the options that were given.
int settings(DeviceCommands& c, const fs::path& device) {
    // An empty string means a text option was not given. The refresh rate is a number with no such
    // empty value, so the parser is asked whether the option was present.
    const bool changes = !c.locale.empty() || !c.zone.empty() || !c.date.empty() || c.settings->count("--refresh-rate");
    if (!changes) return printSettings(device, c.json);
    std::map<std::string, plat::plist::Value> changed;
    namespace key = plat::sim::device_settings;
    if (!c.locale.empty()) changed[key::kLocale] = plat::plist::Value(c.locale);
    if (!c.zone.empty()) changed[key::kTimeZone] = plat::plist::Value(c.zone);
    if (c.settings->count("--refresh-rate")) changed[key::kRefreshRate] = plat::plist::Value(c.refresh);
    // "now" is stored as an empty date, which printSettings shows as the host's clock.
    if (!c.date.empty()) changed[key::kDate] = plat::plist::Value(c.date == "now" ? std::string() : c.date);
    if (auto set = setDeviceSettings(device, changed); !set) return fail(set.error());
    // Printed after the change is stored, so the output shows the settings as they are now,
    // including those left alone.
    if (c.json && printSettings(device, true)) return 1;
    if (bootedLaunchd(device))
        std::cout << device.string() << " is running: it takes the change at its next respring (morvane-sim respring "
                  << device.string() << ")\n";
    return 0;
}

// Usage errors of `settings`, before anything is read.
plat::Result<void> checkSettings(const DeviceCommands& c) {
    if (!c.locale.empty() && !plat::text::isKnownLocale(c.locale))
        return plat::Error{"--locale must be a locale ICU knows, such as en_US or de_DE (not \"" + c.locale + "\")"};
    if (!c.zone.empty() && !plat::text::isKnownTimeZone(c.zone))
        return plat::Error{"--time-zone must be a time zone ICU knows, such as Europe/Berlin (not \"" + c.zone + "\")"};
    // Tested only when given, so the field's initial value is not judged.
    if (c.settings->count("--refresh-rate") && c.refresh != 60 && c.refresh != 120)
        return plat::Error{"--refresh-rate must be 60 or 120"};
    // The parsed date serves as a yes or no; what gets stored is the text itself. The zone is the
    // one from this same command line, or the default, because the device's own settings have not
    // been read at this point.
    if (!c.date.empty() && c.date != "now" &&
        !plat::text::parseDate(c.date, c.zone.empty() ? plat::sim::device_settings::kDefaultTimeZone : c.zone))
        return simdevice::notADate(c.date);
    return {};
}

}  // namespace

// The options keep references to the fields of c, so c must outlive the parsing. Several commands
// share c.device and c.json, which lets runDeviceCommand read one field whichever command was
// given.
void addDeviceCommands(CLI::App& app, DeviceCommands& c) {
    const char* deviceHelp = "device folder, or \"booted\" for the one booted device";
    c.create = app.add_subcommand("create", "make a device folder with Morvane installed");
    c.create->add_option("DEVICE", c.createFolder, "device folder")->required();
    c.create->add_flag("--sample", c.createOptions.sample, "add sample apps, a folder, a dock, themes and settings");
    // Without --ios the field keeps the default that CreateOptions gives it.
    c.create->add_option("--ios", c.createOptions.iosVersion,
                         "iOS version of the device, 11.0 and later (default 16.0)");
    c.create->add_flag("--force", c.createOptions.force, "replace an existing device (not a booted one)");

    c.erase = app.add_subcommand("erase", "a device's contents and settings back to a new device's (not booted)");
    c.erase->add_option("DEVICE", c.device, deviceHelp)->required();

    c.remove = app.add_subcommand("delete", "delete a device folder (not a booted one, unless --shutdown)");
    c.remove->add_option("DEVICE", c.device, deviceHelp)->required();
    c.remove->add_flag("--shutdown", c.shutdownFirst, "shut a booted device down first");

    c.settings = app.add_subcommand("settings", "the device's language, time zone, clock and display: print or set");
    c.settings->add_option("DEVICE", c.device, deviceHelp)->required();
    c.settings->add_option("--locale", c.locale, "language, e.g. en_US, de_DE, fr_FR");
    c.settings->add_option("--time-zone", c.zone, "time zone, e.g. Europe/Berlin");
    c.settings->add_option("--date", c.date, "fix the device's clock (YYYY-MM-DD[THH:MM]); 'now' releases it");
    c.settings->add_option("--refresh-rate", c.refresh, "display refresh rate in Hz (60 or 120)");
    c.settings->add_flag("--json", c.json, "print the settings as JSON");

    c.boot = app.add_subcommand("boot", "boot a device: its kernel, backboardd and the home screen, kept running");
    c.boot->add_option("DEVICE", c.device, deviceHelp)->required();
    c.shutdown = app.add_subcommand("shutdown", "shut a booted device down (--all: every one)");
    // Not required, unlike for the other commands, so that --all can stand alone; runDeviceCommand
    // checks that exactly one of the two is given.
    c.shutdown->add_option("DEVICE", c.device, deviceHelp);
    c.shutdown->add_flag("--all", c.all, "every booted device of this user");
    c.respring = app.add_subcommand("respring", "restart a booted device's home screen, as Settings' Respring does");
    c.respring->add_option("DEVICE", c.device, deviceHelp)->required();
    c.list = app.add_subcommand("list", "the booted devices and their processes");
    c.list->add_flag("--json", c.json, "as JSON");
    c.log = app.add_subcommand("log", "print the device's platform log");
    c.log->add_option("DEVICE", c.device, deviceHelp)->required();
    c.log->add_flag("--follow,-f", c.follow, "keep printing what is logged");
    c.applist = app.add_subcommand("applist", "the app list as the Settings app receives it (booted device)");
    c.applist->add_option("DEVICE", c.device, deviceHelp)->required();
    c.applist->add_flag("--json", c.json, "as JSON: bundle identifier to display name");

    c.ui = app.add_subcommand("ui", "drive the Settings app of a booted device: show, tap, switch, move, button, back");
    c.ui->add_option("DEVICE", c.device, deviceHelp)->required();
    c.ui->add_option("ACTION", c.uiOptions.words,
                     "show | tap TEXT | switch TEXT on|off | move S R S2 R2 | button TITLE | back")
        ->required();
    c.ui->add_flag("--json", c.uiOptions.json, "show: the page as JSON (the format the README documents)");
    // Negative numbers are refused here because runDeviceCommand reads a negative value as not
    // given.
    c.ui->add_option("--section", c.uiSection, "tap: the row's section (with --row)")->check(CLI::NonNegativeNumber);
    c.ui->add_option("--row", c.uiRow, "tap: the row's index in its section (with --section)")
        ->check(CLI::NonNegativeNumber);
}

// A command's pointer, dereferenced, tells whether that command was on the line. create and list
// go first because they do not need an existing device to be named.
int runDeviceCommand(DeviceCommands& c) {
    if (*c.create) return create(c);
    if (*c.list) return list(c.json);
    if (*c.shutdown) {
        if (c.all && !c.device.empty()) return usageError("shutdown takes DEVICE or --all, not both");
        // Handled before namedDevice, since with --all there is no device to resolve.
        if (c.all) return shutdownAll();
        if (c.device.empty()) return usageError("shutdown takes DEVICE (or --all)");
    }
    if (*c.settings)
        if (auto checked = checkSettings(c); !checked) return usageError(checked.error());
    // True when just one of the two was given: --section 0 without --row makes the sides true and
    // false, which differ.
    if (*c.ui && (c.uiSection >= 0) != (c.uiRow >= 0)) return usageError("--section and --row go together");
    const bool any =
        *c.erase || *c.remove || *c.settings || *c.boot || *c.shutdown || *c.respring || *c.log || *c.applist || *c.ui;
    // Tells the caller that the command belongs to someone else, before an empty device name could
    // be reported as an error.
    if (!any) return -1;

    Named named = namedDevice(c.device);
    if (named.status) return named.status;
    const fs::path& device = named.path;
    if (*c.erase) return erase(device);
    if (*c.remove) return remove(device, c.shutdownFirst);
    if (*c.settings) return settings(c, device);
    if (*c.boot) return boot(device, selfDir());
    if (*c.shutdown) return shutdown(device);
    if (*c.respring) return respring(device);
    if (*c.log) return showLog(device, c.follow);
    if (*c.applist) return appList(device, selfDir(), c.json);
    // Testing one is enough, since the check above made sure that both are given or neither.
    if (c.uiSection >= 0) {
        c.uiOptions.section = c.uiSection;
        c.uiOptions.row = c.uiRow;
    }
    // The last command left: the test of any has ruled out everything but those handled above and
    // ui.
    return ui(device, c.uiOptions);
}

}  // namespace simcli
