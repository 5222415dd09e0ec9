// morvane-sim: the user's command for simulated devices.
#include <simcli/CommandLine.h>
#include <simcli/DemoCommand.h>
#include <simcli/DeviceCommands.h>
#include <simcli/HomeScreenCommands.h>
#include <simcli/ThemeCommands.h>

#include <CLI/CLI.hpp>

#include <iostream>

// Registers the commands, parses, then offers the result to one command group after another.
// Problems with the command line end in usageError.
int main(int argc, char** argv) {
    CLI::App app{"morvane-sim: simulated iOS devices for Morvane", "morvane-sim"};
    app.set_version_flag("--version", std::string("morvane-sim ") + MORVANE_VERSION);
    app.require_subcommand(1);

    simcli::DeviceCommands devices;
    simcli::addDeviceCommands(app, devices);
    simcli::HomeScreenCommands home;
    simcli::addHomeScreenCommands(app, home);
    // The option is bound to this variable by reference, so it must outlive the parse. It keeps
    // this default when no FOLDER is given.
    std::string demoFolder = "morvane-demo";
    auto* demo = app.add_subcommand("demo", "make a sample device and show it: screenshots, a capture, the icons");
    demo->add_option("FOLDER", demoFolder, "where to put the device and the pictures (default ./morvane-demo)");
    simcli::ThemeCommands theme;
    simcli::addThemeCommands(app, theme);

    // Has to come before the parse, which would treat a missing subcommand as an error.
    if (argc < 2) {
        std::cout << app.help();
        return 0;
    }
    auto isCommand = [&](const std::string& name) {
        // With an empty filter, get_subcommands lists every registered command; without an
        // argument it lists those that were parsed, and there are none yet.
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == name) return true;
        return false;
    };
    // Catches a mistyped command before the parser does, to give a plainer message. An empty first
    // argument also ends here.
    if (argv[1][0] != '-' && !isCommand(argv[1]))
        return simcli::usageError(std::string("no command \"") + argv[1] + "\" (morvane-sim --help lists them)");
    try {
        // CLI11 reports help and version requests by throwing too. Their types derive from
        // ParseError, so its handler must stay last or it would take them for errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << (app.get_subcommands().empty() ? app.help() : app.get_subcommands().back()->help());
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << "morvane-sim " << MORVANE_VERSION << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        // One line, as every message: which command's help says more.
        std::string command;
        // Follows the parsed commands down to the innermost one. A bad option after "theme lint"
        // thus points to "morvane-sim theme lint --help".
        for (const CLI::App* sub = &app; !sub->get_subcommands().empty();) {
            sub = sub->get_subcommands().back();
            command += " " + sub->get_name();
        }
        return simcli::usageError(std::string(e.what()) + " (morvane-sim" + command + " --help)");
    }

    // A negative status passes control to the next group; zero or more is the exit code.
    if (int status = simcli::runThemeCommand(theme); status >= 0) return status;
    if (int status = simcli::runHomeScreenCommand(home); status >= 0) return status;
    if (*demo) return simcli::demo(demoFolder);
    if (int status = simcli::runDeviceCommand(devices); status >= 0) return status;
    return 0;
}
