/*
 * Defines the "theme" command with its lint, preview and install subcommands, and runs the one
 * that was chosen. Parsing stores the options in a single ThemeCommands; the dispatcher then reads
 * it, and the chosen runner resolves the device, fills an options struct, calls into the theme
 * library with a progress counter and prints the outcome. Problems go through fail or usageError,
 * whose value becomes the exit status. Subcommands share fields such as the folder and the
 * second-root flag, which works because exactly one of them is accepted per run.
 */
#include <simcli/ThemeCommands.h>

#include <simcli/CommandLine.h>
#include <simcli/Device.h>
#include <simcli/ThemeInstall.h>
#include <simcli/ThemeLint.h>
#include <simcli/ThemePreview.h>

#include <simout/JsonText.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>

namespace simcli {

namespace {

// A counter on standard error, only where a person watches it.
struct Progress {
    std::string what;
    // True while a counter line stands on the terminal and still has to be erased.
    bool shown = false;
    void operator()(size_t done, size_t total) {
        if (!isatty(STDERR_FILENO)) return;
        // The carriage return without a newline makes each count overwrite the last one.
        std::fprintf(stderr, "\r%s %zu/%zu", what.c_str(), done, total);
        shown = true;
    }
    // Called before results are printed, so they don't land on the counter's line, and again by
    // the destructor for other ways out. Clearing shown makes the second call do nothing.
    void finish() {
        if (shown) std::fprintf(stderr, "\r\033[K");
        shown = false;
    }
    ~Progress() { finish(); }
};

// Said once, the first time: the sample device takes a moment to make.
void makingSample() {
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "morvane-sim: making the sample device the theme is judged on (once, in the cache)\n");
}

// Returns 1 both when the lint cannot run and when it finds errors; findings below the Error level
// alone give 0.
int runLint(const ThemeCommands& c) {
    theme::LintOptions options;
    options.folder = c.folder;
    // The option is set only when the flag was given. Left alone, it lets the default apply, which
    // depends on where the folder sits.
    if (c.lint->count("--second-root")) options.secondRoot = true;
    // Without --device, options.device stays unset and the theme is judged on the sample device.
    if (!c.judgeOn.empty()) {
        DeviceArgument device = resolveDevice(c.judgeOn);
        if (!device.error.empty()) return fail(device.error);
        if (auto checked = checkDevice(device.path); !checked) return fail(checked.error());
        options.device = device.path;
    }
    options.makingSample = makingSample;
    Progress progress{"lint: decoding GIFs"};
    // The callback holds progress by reference, so progress has to live until lintTheme returns.
    options.progress = [&](size_t done, size_t total) { progress(done, total); };
    auto report = theme::lintTheme(options);
    progress.finish();
    // This is a lint that could not be done at all, as opposed to a report that contains errors.
    if (!report) return fail(report.error());
    if (c.json) std::cout << simout::jsonText(theme::lintJson(*report), 2) << "\n";
    else std::cout << theme::lintText(*report);
    std::cout.flush();
    return report->count(theme::Level::Error) > 0 ? 1 : 0;
}

// The checks come before the drawing, so a wrong option, extension or unusable output path is
// reported without first waiting for a sheet.
int runPreview(const ThemeCommands& c) {
    theme::PreviewOptions options;
    options.folder = c.folder;
    // The library gets absolute paths, while the messages below repeat the path as it was typed.
    options.png = std::filesystem::absolute(c.out);
    if (!c.gif.empty()) options.gif = std::filesystem::absolute(c.gif);
    options.dark = c.dark;
    options.date = c.date;
    if (c.preview->count("--second-root")) options.secondRoot = true;
    options.scale = c.scale;
    options.seconds = c.seconds;
    options.fps = c.fps;
    // Comes before the device is looked up, so a bad option is reported as a usage error even if
    // the device is wrong too.
    if (auto checked = theme::checkPreviewOptions(options); !checked) return usageError(checked.error());
    if (!c.judgeOn.empty()) {
        DeviceArgument device = resolveDevice(c.judgeOn);
        if (!device.error.empty()) return fail(device.error);
        if (auto checked = checkDevice(device.path); !checked) return fail(checked.error());
        // Asked only for a device named with --device; the sample device doesn't go through this
        // check.
        if (c.dark)
            if (auto checked = darkRefused(device.path, device.path.string()); !checked) return fail(checked.error());
        options.device = device.path;
    }
    options.makingSample = makingSample;
    // A wrong extension is a usage error, while an output that fails checkOutput is an ordinary
    // failure.
    if (auto checked = checkExtension(c.out, ".png", "theme preview"); !checked) return usageError(checked.error());
    if (options.gif)
        if (auto checked = checkExtension(c.gif, ".gif", "theme preview --gif"); !checked)
            return usageError(checked.error());
    if (auto checked = checkOutput(options.png); !checked) return fail(checked.error());
    if (options.gif)
        if (auto checked = checkOutput(*options.gif); !checked) return fail(checked.error());
    Progress progress{"preview: GIF frame"};
    options.progress = [&](size_t done, size_t total) { progress(done, total); };
    auto summary = theme::previewTheme(options);
    progress.finish();
    if (!summary) return fail(summary.error());
    std::cout << "wrote " << c.out << " (" << summary->width << "x" << summary->height << " px): " << summary->apps
              << (summary->apps == 1 ? " app" : " apps");
    if (summary->withDark) std::cout << ", " << summary->withDark << " with a dark variant beside it";
    std::cout << "\n";
    // The count is of apps beyond the sheet's limit; they don't make the command fail.
    if (summary->leftOut)
        std::cout << summary->leftOut << (summary->leftOut == 1 ? " more app is" : " more apps are")
                  << " left out: a sheet shows at most " << theme::kMaxPreviewTiles << " icons\n";
    // The sheet may be drawn at a lower scale than requested. Asking for 3 and getting 1.5 prints
    // the line; getting 3 prints nothing.
    if (summary->scale < c.scale) std::cout << "the sheet is large: drawn at " << summary->scale << " pixels a point\n";
    if (options.gif) std::cout << "wrote " << c.gif << " (" << summary->gifFrames << " frames)\n";
    return 0;
}

int runInstall(const ThemeCommands& c) {
    theme::InstallOptions options;
    DeviceArgument device = resolveDevice(c.device);
    if (!device.error.empty()) return fail(device.error);
    options.device = device.path;
    options.folder = c.folder;
    // Read directly, unlike in lint and preview: without the flag an install goes to the first
    // root, wherever the source folder sits.
    options.secondRoot = c.secondRoot;
    options.enable = c.enable;
    Progress progress{"install: copying files"};
    options.progress = [&](size_t done, size_t total) { progress(done, total); };
    auto report = theme::installTheme(options);
    progress.finish();
    if (!report) return fail(report.error());
    // Skipped entries are told on standard error, and the install still counts as a success.
    for (const theme::Entry& e : report->copy.skipped) {
        std::cerr << "morvane-sim: skipped " << e.path << ": "
                  << (e.kind == theme::EntryKind::Symlink
                          ? "a symbolic link (to \"" + e.linkTarget + "\"); themes are copied without links"
                      : e.kind == theme::EntryKind::Folder ? std::string("a folder too deep")
                                                           : std::string("not a regular file or folder"))
                  << "\n";
    }
    char size[32];
    // A megabyte here is 1,048,576 bytes, so 1,572,864 bytes print as "1.5 MB" and a very small
    // theme as "0.0 MB".
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(report->copy.bytes) / (1 << 20));
    std::cout << (report->replaced ? "replaced " : "installed ") << report->theme << " at " << report->devicePath
              << " on " << c.device << " (" << report->copy.files << (report->copy.files == 1 ? " file, " : " files, ")
              << size << ")\n";
    if (report->otherRootHasIt)
        std::cout << "note: a theme of the same name is under the other theme root too; the engine treats the two "
                     "as one theme, first root first\n";
    // The rest concerns the order of enabled themes, which an install without --enable doesn't
    // report.
    if (!c.enable) {
        std::cout << "enable it in Settings > Morvane > Themes, or install again with --enable\n";
        return 0;
    }
    // Joined in stored order, so the theme with the highest priority is the last one named.
    std::string order;
    for (auto& t : report->enabledThemes) order += (order.empty() ? "" : ", ") + t;
    // With the order unchanged there is nothing for a respring to pick up, so none is suggested.
    if (!report->orderChanged) {
        std::cout << report->theme << " already has the highest priority (enabledThemes: " << order << ")\n";
        return 0;
    }
    std::cout << "enabled " << report->theme << " with the highest priority: last of enabledThemes (" << order
              << "), which the engine consults first\n";
    // A running home screen needs a respring to take the new order; one that isn't running reads
    // it at its next start.
    if (report->booted)
        std::cout << "the device is running: respring it (morvane-sim respring " << c.device
                  << ", or Settings > Morvane > Respring) for the new order to take effect\n";
    else std::cout << "the home screen takes the new order when the device next starts\n";
    return 0;
}

}  // namespace

// The options are bound to the fields of c by reference, so c must outlive the parsing of app.
// Fields whose option isn't given keep the values they had.
void addThemeCommands(CLI::App& app, ThemeCommands& c) {
    c.theme = app.add_subcommand("theme", "tools for theme authors: lint, preview and install a theme folder");
    // Makes "theme" without a subcommand, or with two, a parse error.
    c.theme->require_subcommand(1);

    c.lint = c.theme->add_subcommand("lint", "report every way the theme will not behave as its author expects");
    c.lint->add_option("THEME_FOLDER", c.folder, "the theme folder (NAME.theme)")->required();
    c.lint->add_flag("--json", c.json, "the findings as JSON (the form the README documents)");
    c.lint->add_flag("--second-root", c.secondRoot,
                     "judge it under the second theme root (the default when it sits in one)");
    // Stored in judgeOn, separate from install's DEVICE: here the device is optional and serves
    // for comparison, there it is required and written to.
    c.lint->add_option("--device", c.judgeOn,
                       "judge it on this device (its apps, home screen and enabled themes), or \"booted\"; "
                       "default: the sample device");

    c.preview =
        c.theme->add_subcommand("preview", "draw a contact sheet of the theme's icons, as the device draws them");
    c.preview->add_option("THEME_FOLDER", c.folder, "the theme folder (NAME.theme)")->required();
    // Positional arguments are filled in the order they are declared, so the folder comes before
    // the output file.
    c.preview->add_option("OUT", c.out, "PNG file to write")->required();
    c.preview->add_flag("--dark", c.dark, "the sheet in the dark appearance (light variants beside the dark)");
    c.preview->add_option("--date", c.date, "the date the calendar icon shows: YYYY-MM-DD (default today)");
    c.preview->add_option("--gif", c.gif, "also write the sheet animated, as a GIF");
    c.preview->add_flag("--second-root", c.secondRoot,
                        "as if under the second theme root (the default when it sits in one)");
    c.preview->add_option("--scale", c.scale, "pixels per point (default 2)");
    c.preview->add_option("--device", c.judgeOn,
                          "draw it for this device (its apps' own icons, its home screen's image budget), or "
                          "\"booted\"; default: the sample device");
    c.preview->add_option("--seconds", c.seconds, "length of the GIF (default: the longest loop, at most 10)");
    c.preview->add_option("--fps", c.fps, "frames per second of the GIF (default 20)");

    c.install = c.theme->add_subcommand("install", "copy the theme onto a device, and perhaps enable it");
    // Declared before the folder, which fixes the order as DEVICE THEME_FOLDER.
    c.install->add_option("DEVICE", c.device, "device folder")->required();
    c.install->add_option("THEME_FOLDER", c.folder, "the theme folder (NAME.theme)")->required();
    c.install->add_flag("--second-root", c.secondRoot, "into the second theme root (/var/mobile/Library/Brisken)");
    c.install->add_flag("--enable", c.enable,
                        "give it the highest priority: last of enabledThemes, out of disabledThemes");
}

// Returns -1 when no theme command was given, which the caller can tell from the exit statuses of
// the runners. The null test covers a ThemeCommands that addThemeCommands never filled.
int runThemeCommand(const ThemeCommands& c) {
    if (!c.theme || !*c.theme) return -1;
    // A CLI::App converts to true once it has been parsed, so these tests pick the subcommand the
    // user typed.
    if (*c.lint) return runLint(c);
    if (*c.preview) return runPreview(c);
    if (*c.install) return runInstall(c);
    return -1;
}

}  // namespace simcli
