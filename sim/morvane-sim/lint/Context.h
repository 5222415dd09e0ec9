// What every check of `theme lint` shares: the report the checks add their
// findings to, the scratch device the folder was put on with the engine running
// there, the folder's entries, and the engine's answers about them. The driver
// (ThemeLint.cpp) prepares it and runs the checks in order; a check may leave
// notes here for a later one (the files the lookup answers, small icons, GIFs
// kept whole).
#pragma once

#include <simcli/DeviceApps.h>
#include <simcli/HomeScreenRun.h>
#include <simcli/ScratchDevice.h>
#include <simcli/ThemeFolder.h>
#include <simcli/ThemeIcons.h>
#include <simcli/ThemeLint.h>

#include <SpringBoard/SpringBoard.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace simcli::theme::lint {

inline constexpr const char* kIcons = kIconsFolder;
inline constexpr const char* kInfoPlist = "Info.plist";
inline constexpr const char* kDisplayNameKey = "displayName";
inline constexpr const char* kPictureKey = "icon";

// What the engine does where the theme gives it no choice or no picture, learned by
// running its icon update once on a probe app of each kind.
struct EngineBehaviour {
    bool missingChoiceShows = true;
    bool failedFileKeepsOwnIcon = true;
};

// The engine's icon path lookup's answer for one app and appearance.
struct Answer {
    std::string path;
    bool exists = false;
};

struct Context {
    Context(LintReport& r, ScratchDevice& d, const LintOptions& o) : report(r), device(d), options(o) {}

    LintReport& report;
    ScratchDevice& device;
    const LintOptions& options;
    std::vector<Entry> entries;
    NSDictionaryRef info;  // the Info.plist as the system reads it
    std::map<std::string, AppIcons> apps;
    std::set<std::string> used;  // files the lookup answers for some app and appearance
    EngineBehaviour behaviour;
    DeviceApps installed;  // the apps of the device the theme is judged on
    HomeScreenRun run;     // what that device's home screen made of its themes
    // Each GIF of the theme as the home screen's loader would take it alone, by file.
    std::map<std::string, plat::ui::ImageLoad> aloneGifs;
    std::string probeTheme;
    objc::strong<SBIconImageView> lookupView;
    std::string contentMode = "stretched to";
    std::map<std::pair<int, int>, std::vector<std::string>> small;  // icons smaller than drawn, by size
    size_t keptWhole = 0, keptWholeBytes = 0, largestWholeBytes = 0;
    std::string largestWhole;

    // Puts the folder on the scratch device, starts the engine there and learns
    // what it does where a theme gives it nothing to show.
    plat::Result<void> prepare();

    void add(Level level, const char* kind, const std::string& file, std::string message, std::string consequence) {
        report.findings.push_back(Finding{level, kind, file, std::move(message), std::move(consequence)});
    }

    // A file of the theme as the device names it, and back.
    std::string devicePath(const std::string& relative) const;
    std::string relativeOf(const std::string& path) const;

    const Entry* entry(const std::string& relative) const;
    // An entry whose name differs from `relative` only in case.
    const Entry* entryIgnoringCase(const std::string& relative) const;

    Answer lookup(const std::string& bundleId, bool dark) const;
    bool engineTakes(const std::string& bundleId) const;
    // The device the theme is judged on, in a sentence: "the sample device", or its folder.
    std::string deviceName() const {
        return report.device.empty() ? std::string("the sample device") : report.device.string();
    }
    // The app's name on the device; the identifier for an app it lacks.
    std::string name(const std::string& bundleId) const { return installed.name(bundleId); }
    // What the app shows where the engine gets no picture from its file.
    std::string ownIcon(const std::string& bundleId) const;

    // What the device shows for the app, every theme of it taking part: from its
    // home screen where the app is on it, else from an icon view made for it.
    ShownIcon shownOnDevice(const std::string& bundleId, bool dark) const;
    // The same in words, for both appearances: "Podcasts shows Aurora.theme's
    // com.apple.podcasts.gif in the light appearance and this file in the dark";
    // `file` (relative to the theme) is called "this file".
    std::string deviceShows(const std::string& bundleId, const std::string& file = "") const;
    // Whether the device shows this file of the theme for the app, in either appearance.
    bool deviceShowsFile(const std::string& bundleId, const std::string& relative) const;
};

}  // namespace simcli::theme::lint
