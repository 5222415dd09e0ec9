// `morvane-sim theme preview`: a contact sheet of a theme's icons, drawn through
// the engine's own views and the platform's renderer, so that what the sheet shows
// is what the device shows. The theme goes onto a scratch device with every icon
// checked, the engine runs in this process, and each app's icon view is made by the
// home screen's messages at the home screen's size; where the theme has a dark
// variant, a second view in the dark appearance stands beside the first.
#pragma once

#include <plat/Result.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simcli::theme {

struct PreviewOptions {
    std::filesystem::path folder;
    std::filesystem::path png;                                // the sheet, still
    std::optional<std::filesystem::path> gif = std::nullopt;  // the sheet, animated
    bool dark = false;                              // the sheet in the dark appearance (its other column light)
    std::string date = "";                          // the device's date (YYYY-MM-DD[THH:MM], UTC); empty: today
    std::optional<bool> secondRoot = std::nullopt;  // as for lint
    double scale = 2;                               // pixels per point
    double seconds = 0;                             // the GIF's length; 0: the longest loop, at most kMaxSeconds
    int fps = 20;
    // Frames of the GIF written so far, and in all.
    std::function<void(size_t done, size_t total)> progress = {};
    // The device whose apps and home screen the sheet is drawn for; nothing: the sample device.
    std::optional<std::filesystem::path> device = std::nullopt;
    // Told before the sample device is made, the first time (it takes a while).
    std::function<void()> makingSample = {};
};

inline constexpr double kMaxGifSeconds = 10;
// The most icon views a sheet draws (each holds its pictures while the sheet is
// drawn): 50 rows of 8. The apps past them, in the sheet's order, are counted
// and named as left out, so preview's memory stays bounded however many icons
// a theme holds.
inline constexpr size_t kMaxPreviewTiles = 400;

// One icon view on the sheet.
struct PreviewIcon {
    std::string bundleId;
    bool dark = false;
    double x = 0, y = 0, size = 0;  // its frame on the sheet, in points
    enum class Shows { Animated, Still, Nothing } shows = Shows::Nothing;
    size_t frames = 0;
    // The file the device's home screen would not load for its memory (then the view
    // shows the app's own icon, as the device does).
    bool overBudget = false;
};

struct PreviewSummary {
    size_t apps = 0, withDark = 0;
    size_t leftOut = 0;         // apps the engine takes that the sheet had no room for
    int width = 0, height = 0;  // of the PNG, in pixels
    double scale = 0;           // used, perhaps lowered to keep the sheet within bounds
    size_t gifFrames = 0;
    std::vector<PreviewIcon> icons;
};

// Fails with the bound or the value of the options that is refused before any
// work; succeeds when they keep to them.
plat::Result<void> checkPreviewOptions(const PreviewOptions& options);

plat::Result<PreviewSummary> previewTheme(const PreviewOptions& options);

}  // namespace simcli::theme
