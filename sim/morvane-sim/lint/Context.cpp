/*
 * Sets up the device a theme is judged on and answers the checks' questions about it. prepare()
 * copies the theme and a small probe theme onto the scratch device, writes the settings, starts
 * the engine, and records the home screen's run and how the engine treats the two probe apps. The
 * lookups and the sentences built for findings read that recorded state, so prepare() has to
 * succeed before they are called. Files are known by two names, relative to the theme and as the
 * device spells them, and the helpers at the end convert between these and search the folder's
 * entries.
 */
#include "lint/Context.h"

#include <simcli/Device.h>
#include <simcli/HomeScreenIcons.h>
#include "lint/Wording.h"

#include <FLAnimatedImage/FLAnimatedImage.h>
#include <morvane/Shared.h>
#include <morvane/engine/ThemePaths.h>
#include <plat/device/FileSystem.h>
#include <plat/gif/GifWriter.h>
#include <plat/plist/Codec.h>
#include <plat/ui/Screen.h>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace simcli::theme::lint {

namespace {

// Each probe isolates one cause. This app gets a GIF that decodes but no recorded choice; the next
// gets a recorded choice but a file that does not decode.
constexpr const char* kProbeShown = "morvane.lint.probe.unchecked";
constexpr const char* kProbeBroken = "morvane.lint.probe.broken";

// The probe's picture: a GIF of one white pixel, written out rather than encoded
// (the writer's set-up costs more than the lint's own work on a small theme).
// clang-format off
const std::vector<uint8_t> kWhitePixelGif = {
    'G', 'I', 'F', '8', '9', 'a',     // signature
    1, 0, 1, 0,                       // logical screen 1 x 1
    0x80, 0, 0,                       // a global table of 2 colours; background 0; no aspect
    255, 255, 255, 0, 0, 0,           // white, black
    0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // an image at 0,0 of 1 x 1, no local table
    2, 2, 0x44, 0x01, 0,              // LZW minimum code size 2; one sub-block: clear, 0, end
    0x3B,                             // trailer
};
// clang-format on

}  // namespace

// ---- the scratch device and the engine -----------------------------------------------

plat::Result<void> Context::prepare() {
    MV_TRY(device.addTheme(report.folder, report.theme, report.secondRoot));

    // A probe theme beside the author's, consulted after it: one app with no choice
    // recorded, one whose file does not decode.
    probeTheme = "morvane-lint-probe-" + std::to_string(::getpid()) + ".theme";
    // Were the author's theme to bear the very name just built, the probe's files would land in
    // it. The fallback has no process number, so it cannot equal that name.
    if (probeTheme == report.theme) probeTheme = "morvane-lint-probe.theme";
    // The probe goes under the first root even when the author's theme is on the second.
    std::string probeIcons = std::string(morvane::kThemeRootFirst) + probeTheme + "/Icons/";
    MV_TRY(device.writeFile(probeIcons + kProbeShown + ".gif", kWhitePixelGif));
    if (auto w = device.writeFile(probeIcons + kProbeBroken + ".gif", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F'});
        !w)
        return w;

    // The device's settings with the theme first in the order, and the probe theme
    // consulted last of all.
    auto written = device.enableTheme(report.theme, [&](plat::plist::Dictionary& settings) {
        using plat::plist::Value;
        // The front of this list is the end of the consulting order: with A and B enabled it
        // becomes probe, A, B, and the probe comes last.
        plat::plist::Array enabled{Value(probeTheme)};
        // With no list in the settings, or a value that is no array, the probe theme stands alone
        // in the list.
        if (const Value* v = settings.find(morvane::kEnabledThemesKey))
            if (const auto* list = v->getIf<plat::plist::Array>())
                enabled.insert(enabled.end(), list->begin(), list->end());
        // A theme's choices are kept under its own name, one entry an app. Only the broken probe
        // gets an entry; adding one for the other would spoil the missing-choice test.
        plat::plist::Dictionary probeChoices;
        probeChoices.set(kProbeBroken, Value(static_cast<int64_t>(morvane::kChoiceThemed)));
        settings.set(morvane::kEnabledThemesKey, Value(enabled));
        settings.set(probeTheme, Value(probeChoices));
    });
    if (!written) return written;

    // By now every file and setting is written, so the engine, the home screen run and the probe
    // views below all work from the finished device.
    startEngine();
    device.configureMainScreen();
    run = runHomeScreen();
    installed = DeviceApps::loaded();
    lookupView = objc::make<SBIconImageView>();

    // Gives null where no icon can be made; the matching field of the behaviour then keeps its
    // default, true.
    auto probe = [](const char* bundleId) {
        auto app = makeApplication(bundleId, "Probe");
        auto icon = makeAppIcon(app.get());
        return icon ? makeIconImageView(static_cast<id>(icon.get()), nullptr, CGRectMake(0, 0, 60, 60)) : nullptr;
    };
    if (auto view = probe(kProbeShown)) {
        // The probe's file decodes, so an animated view without an image means that the engine
        // showed nothing for want of a choice.
        auto* animated =
            objc::cast<FLAnimatedImageView>(objc::send<id>(static_cast<id>(view.get()), "briskenAnimatedIconView"_sel));
        behaviour.missingChoiceShows = animated && animated->animatedImage();
    }
    // The broken file can supply no picture, so contents on the layer can only be the app's own
    // icon.
    if (auto view = probe(kProbeBroken)) behaviour.failedFileKeepsOwnIcon = view->layer()->contents() != nullptr;
    // A fresh view tells how pictures are laid out by default, so the findings' wording follows
    // the view itself. A mode not named here reads as "stretched to".
    auto plainView = objc::make<FLAnimatedImageView>();
    long mode = plainView->contentMode();
    contentMode = mode == UIViewContentModeScaleAspectFit    ? "fitted inside"
                  : mode == UIViewContentModeScaleAspectFill ? "cropped to"
                  : mode == UIViewContentModeCenter          ? "centred, uncut, in"
                                                             : "stretched to";
    return {};
}

// Asks the engine's own method, which answers an array with the path first. An answer that is no
// array, is empty or does not start with a string gives an empty Answer. A path alone does not
// prove a file, hence the separate exists flag.
Answer Context::lookup(const std::string& bundleId, bool dark) const {
    id answer = objc::send<id>(static_cast<id>(lookupView.get()),
                               "getIconPathAndThemeWithEnabledTheme:bundleIdentifier:andDarkModeID:"_sel,
                               static_cast<id>(ns::str(report.theme)), static_cast<id>(ns::str(bundleId)),
                               static_cast<id>(ns::str(dark ? morvane::kDarkSuffix : "")));
    auto* list = objc::cast<NSArray>(answer);
    auto* path = list && list->count() > 0 ? objc::cast<NSString>(list->objectAtIndex(0)) : nullptr;
    if (!path) return {};
    return {path->str(), morvane::engine::answeredPathExists(path)};
}

bool Context::engineTakes(const std::string& bundleId) const {
    auto info = SBApplicationInfo::infoWithBundleIdentifier(ns::str(bundleId), ns::str(name(bundleId)));
    return objc::send<bool>(static_cast<id>(info.get()), "isEnabledWithEnabledTheme:bundleIdentifier:"_sel,
                            static_cast<id>(ns::str(report.theme)), static_cast<id>(ns::str(bundleId)));
}

std::string Context::ownIcon(const std::string& bundleId) const {
    return name(bundleId) + (behaviour.failedFileKeepsOwnIcon ? " keeps its own icon" : " shows no picture");
}

// On a device without a dark run, a dark question finds no recorded icons and falls to showAlone
// with dark off, so it is answered in the light appearance.
ShownIcon Context::shownOnDevice(const std::string& bundleId, bool dark) const {
    const AppearanceRun* seen = dark ? (run.dark ? &*run.dark : nullptr) : &run.light;
    if (seen)
        if (auto it = seen->apps.find(bundleId); it != seen->apps.end()) return it->second;
    // Not on the home screen: an icon view of its own, in that appearance.
    return showAlone(bundleId, dark && run.dark, 0);
}

std::string Context::deviceShows(const std::string& bundleId, const std::string& file) const {
    const std::string themeFolder = std::string(ScratchDevice::themeRoot(report.secondRoot)) + report.theme + "/";
    auto words = [&](const ShownIcon& s) -> std::string {
        switch (s.shows) {
            case ShownIcon::Shows::OwnIcon:
                return "keeps its own icon";
            case ShownIcon::Shows::Nothing:
                return "shows no picture";
            case ShownIcon::Shows::Animated:
            case ShownIcon::Shows::Still:
                break;
        }
        // The folder ends in a slash, so a theme called A.theme does not claim the files of
        // A.theme2.
        if (s.path.rfind(themeFolder, 0) == 0) {
            const std::string relative = s.path.substr(themeFolder.size());
            return relative == file ? "shows this file" : "shows " + relative;
        }
        // Another theme's file is told by its theme folder and bare file name:
        // Aurora.theme/Icons/com.apple.podcasts.gif below either root becomes "Aurora.theme's
        // com.apple.podcasts.gif". A path below neither root is given in full.
        for (bool second : {false, true}) {
            const std::string root = ScratchDevice::themeRoot(second);
            if (s.path.rfind(root, 0) != 0) continue;
            const std::string rest = s.path.substr(root.size());
            const size_t slash = rest.find('/');
            return "shows " + rest.substr(0, slash) + "'s " + fs::path(rest).filename().string();
        }
        return "shows " + s.path;
    };
    const std::string light = words(shownOnDevice(bundleId, false));
    if (!run.dark) return name(bundleId) + " " + light;
    const std::string dark = words(shownOnDevice(bundleId, true));
    if (light == dark) return name(bundleId) + " " + light + " in both appearances";
    return name(bundleId) + " " + light + " in the light appearance and " + dark + " in the dark";
}

bool Context::deviceShowsFile(const std::string& bundleId, const std::string& relative) const {
    const std::string path = devicePath(relative);
    return shownOnDevice(bundleId, false).path == path || (run.dark && shownOnDevice(bundleId, true).path == path);
}

// ---- the folder ----------------------------------------------------------------------

std::string Context::devicePath(const std::string& relative) const {
    return std::string(ScratchDevice::themeRoot(report.secondRoot)) + report.theme + "/" + relative;
}

// Undoes devicePath; a path outside the theme comes back unchanged.
std::string Context::relativeOf(const std::string& path) const {
    std::string prefix = std::string(ScratchDevice::themeRoot(report.secondRoot)) + report.theme + "/";
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// The pointer leads into entries and holds only until that vector changes.
const Entry* Context::entry(const std::string& relative) const {
    for (const Entry& e : entries)
        if (e.path == relative) return &e;
    return nullptr;
}

// An exact match is left out, so asking for "Icons" can find "icons" but not "Icons" itself.
const Entry* Context::entryIgnoringCase(const std::string& relative) const {
    for (const Entry& e : entries)
        if (lower(e.path) == lower(relative) && e.path != relative) return &e;
    return nullptr;
}

}  // namespace simcli::theme::lint
