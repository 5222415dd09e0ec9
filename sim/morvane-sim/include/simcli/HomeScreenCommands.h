// `morvane-sim icons|screenshot|record`: the home screen's icons and its pictures.
// On a booted device they are the running home screen's, as it is now; on one
// that is not booted the home-screen host runs once, on a virtual clock, at the
// moment and in the appearance asked for.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace simcli {

// The moment and appearance of a one-shot run.
struct ViewOptions {
    bool dark = false;
    double time = 0;
    std::string date;
    bool verbose = false;  // the run's platform log on standard error
};

struct HomeScreenCommands {
    CLI::App* icons = nullptr;
    CLI::App* screenshot = nullptr;
    CLI::App* record = nullptr;

    std::string device, out;
    ViewOptions iconsView, shotView, recordView;
    bool json = false;
    double shotScale = 0;  // 0: the screen's own
    std::string shotApp;
    double recordSeconds = 3, recordScale = 1;
    int recordFps = 15;
};

void addHomeScreenCommands(CLI::App& app, HomeScreenCommands& commands);
// The exit status of the command given, or -1 when it is none of these.
int runHomeScreenCommand(const HomeScreenCommands& commands);

// Runs the device's home screen once, as its own process, with `args`, and passes
// its output on. Its platform log stays out of the device's log (a one-shot run is
// no process of the device): on standard error when `verbose`, else nowhere. An
// interrupt goes to the run, which removes what it had begun to write.
int runHomeScreenOnce(const std::filesystem::path& device, const std::vector<std::string>& args, bool verbose);

}  // namespace simcli
