#include "ThemeCommands.h"

#include "ThemeLint.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace simcli {

namespace {

int fail(const std::string& message) {
    std::cerr << "morvane-sim: " << message << "\n";
    return 1;
}

// A counter on standard error, only where a person watches it.
struct Progress {
    std::string what;
    bool shown = false;
    void operator()(size_t done, size_t total) {
        if (!isatty(STDERR_FILENO)) return;
        std::fprintf(stderr, "\r%s %zu/%zu", what.c_str(), done, total);
        shown = true;
    }
    void finish() {
        if (shown) std::fprintf(stderr, "\r\033[K");
        shown = false;
    }
    ~Progress() { finish(); }
};

int runLint(const ThemeCommands& c) {
    theme::LintOptions options;
    options.folder = c.folder;
    if (c.lint->count("--second-root")) options.secondRoot = true;
    Progress progress{"lint: decoding GIFs"};
    options.progress = [&](size_t done, size_t total) { progress(done, total); };
    auto report = theme::lintTheme(options);
    progress.finish();
    if (!report) return fail(report.error());
    if (c.json) std::cout << theme::lintJson(*report).dump(2) << "\n";
    else std::cout << theme::lintText(*report);
    std::cout.flush();
    return report->count(theme::Level::Error) > 0 ? 1 : 0;
}

}  // namespace

void addThemeCommands(CLI::App& app, ThemeCommands& c) {
    c.theme = app.add_subcommand("theme", "tools for theme authors: lint, preview and install a theme folder");
    c.theme->require_subcommand(1);

    c.lint = c.theme->add_subcommand("lint", "report every way the theme will not behave as its author expects");
    c.lint->add_option("THEME_FOLDER", c.folder, "the theme folder (NAME.theme)")->required();
    c.lint->add_flag("--json", c.json, "the findings as JSON (the form the README documents)");
    c.lint->add_flag("--second-root", c.secondRoot,
                     "judge it under the second theme root (the default when it sits in one)");
}

int runThemeCommand(const ThemeCommands& c) {
    if (!c.theme || !*c.theme) return -1;
    if (*c.lint) return runLint(c);
    return -1;
}

}  // namespace simcli
