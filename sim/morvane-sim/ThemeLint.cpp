// The driver of `theme lint`: the folder onto a scratch device, the engine
// started there, then each check in turn (lint/), findings errors first.
#include "ThemeLint.h"

#include "SampleDevice.h"
#include "lint/Checks.h"

#include <ThemePaths.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace simcli::theme {

namespace {

plat::Result<void> run(lint::Context& c) {
    if (std::string problem = themeNameProblem(c.report.theme); !problem.empty()) {
        bool oneComponent = morvane::engine::isThemeFolderName(ns::str(c.report.theme));
        c.add(Level::Error, "theme-name", "", problem,
              oneComponent ? "the theme list never lists it, so it can never be enabled"
                           : "no path can be built from it: the theme themes nothing");
        if (!oneComponent) return {};
    }
    auto walked = walk(c.report.folder);
    if (!walked) return plat::Result<void>::failure(walked.error());
    c.entries = std::move(*walked);
    if (auto prepared = c.prepare(); !prepared) return prepared;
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
        if (!fs::exists(judgedOn / ".simulator/device.plist", ec))
            return R::failure("not a device (no .simulator/device.plist): " + options.device->string());
    } else {
        auto sample = sampleDevice(options.makingSample);
        if (!sample) return R::failure(sample.error());
        judgedOn = *sample;
    }

    void* pool = objc_autoreleasePoolPush();
    auto device = ScratchDevice::mirror(judgedOn, report.theme, report.secondRoot);
    if (!device) {
        objc_autoreleasePoolPop(pool);
        return R::failure(device.error());
    }
    plat::Result<void> ran = [&] {
        lint::Context context(report, **device, options);
        return run(context);
    }();
    device->reset();
    objc_autoreleasePoolPop(pool);
    if (!ran) return R::failure(ran.error());
    return report;
}

}  // namespace simcli::theme
