// `morvane-sim theme lint|preview|install`: the theme author's commands.
#pragma once

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>

namespace simcli {

struct ThemeCommands {
    CLI::App* theme = nullptr;
    CLI::App* lint = nullptr;
    CLI::App* preview = nullptr;
    CLI::App* install = nullptr;

    std::string folder;
    std::string judgeOn;  // lint, preview: --device
    bool json = false;
    bool secondRoot = false;
    // preview
    std::string out, gif, date;
    bool dark = false;
    double scale = 2, seconds = 0;
    int fps = 20;
    // install
    std::string device;
    bool enable = false;
};

void addThemeCommands(CLI::App& app, ThemeCommands& commands);
// The exit status of the theme command given, or -1 when none was given.
int runThemeCommand(const ThemeCommands& commands);

}  // namespace simcli
