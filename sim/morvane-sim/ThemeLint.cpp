// The driver of `theme lint`: the folder onto a scratch device, the engine
// started there, then each check in turn (lint/), findings errors first.
#include <simcli/ThemeLint.h>

#include <simcli/Device.h>
#include <simcli/SampleDevice.h>
#include "lint/Checks.h"

#include <morvane/engine/ThemePaths.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

plat::Result<void> run(lint::Context& c) {
    if (auto named = checkThemeName(c.report.theme); !named) {
        bool oneComponent = morvane::engine::isThemeFolderName(ns::str(c.report.theme));
        c.add(Level::Error, "theme-name", "", named.error(),
              oneComponent ? "the theme list never lists it, so it can never be enabled"
                           : "no path can be built from it: the theme themes nothing");
        if (!oneComponent) return {};
    }
    c.entries = MV_TRY(walk(c.report.folder));
    MV_TRY(c.prepare());
    lint::checkEntries(c);
    lint::checkInfoPlist(c);
    lint::checkIconNames(c);
    lint::checkGifs(c);
    lint::checkStills(c);
    lint::checkImageBudget(c);
    lint::checkSmallIcons(c);
    lint::checkCalendar(c);
    std::stable_sort(c.report.findings.begin(), c.report.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.level < b.level; });
    return {};
}

}  // namespace

plat::Result<LintReport> lintTheme(const LintOptions& options) {
    using R = plat::Result<LintReport>;
    LintReport report;
    report.folder = themeFolderPath(options.folder);
    std::error_code ec;
    if (!fs::exists(report.folder, ec)) return R::failure("no such folder: " + options.folder.string());
    if (!fs::is_directory(report.folder, ec)) return R::failure("not a folder: " + options.folder.string());
    report.theme = themeNameOf(report.folder);
    // A theme in a device's second root is judged where it is.
    report.secondRoot = options.secondRoot.value_or(sitsInSecondThemeRoot(report.folder));

    // The device it is judged on: the one named, or the sample.
    fs::path judgedOn;
    if (options.device) {
        judgedOn = *options.device;
        report.device = themeFolderPath(*options.device);
        if (!isDevice(judgedOn)) return R::failure(notADevice(*options.device));
    } else {
        judgedOn = MV_TRY(sampleDevice(options.makingSample));
    }

    void* pool = objc_autoreleasePoolPush();
    plat::Result<void> ran = [&]() -> plat::Result<void> {
        auto device = MV_TRY(ScratchDevice::mirror(judgedOn, report.theme, report.secondRoot));
        lint::Context context(report, *device, options);
        return run(context);
    }();
    objc_autoreleasePoolPop(pool);
    MV_TRY(std::move(ran));
    return report;
}

}  // namespace simcli::theme
