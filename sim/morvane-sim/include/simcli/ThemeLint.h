// `morvane-sim theme lint`: every way a theme folder will not behave as its author
// expects, judged by the system's own code. The folder is put on a scratch device
// as an install would put it, the engine runs in this process, and each question
// goes to the code that decides it on the device: the engine's icon path lookup and
// enablement check (through its methods on the home screen's classes), its icon
// update and calendar overlay, the GIF core's decoder, limits, delay rule and cache
// tiers, and the platform's property-list and image readers.
#pragma once

#include <plat/Result.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simcli::theme {

enum class Level { Error, Warning, Note };
const char* levelName(Level level);

struct Finding {
    Level level = Level::Note;
    std::string kind;         // a stable name for the kind of fault, documented in the README
    std::string file;         // relative to the theme folder; empty for the folder itself
    std::string message;      // what is wrong
    std::string consequence;  // what the system does instead
};

struct LintOptions {
    std::filesystem::path folder;
    // Which theme root the theme is judged under; unset: the second when the folder
    // sits in a device's second theme root, else the first.
    std::optional<bool> secondRoot = std::nullopt;
    // After each GIF decoded: GIFs done, GIFs in all.
    std::function<void(size_t done, size_t total)> progress = {};
    // The device the theme is judged on (its apps, layout, wallpapers, other themes
    // and settings); nothing: the sample device.
    std::optional<std::filesystem::path> device = std::nullopt;
    // Told before the sample device is made, the first time (it takes a while).
    std::function<void()> makingSample = {};
};

// How one icon file fares under the home screen's image budget.
struct IconMemory {
    std::string file;      // relative to the theme folder
    std::string bundleId;  // the app it is for
    // Where it was judged: "light" or "dark", by the device's home screen that shows
    // the app in that appearance; "alone" for a file the home screen does not show.
    std::string where;
    bool loads = false;
    // Why not: "header" (the decoder's limit, from the header), "one-image" (more than
    // the budget gives one image), "budget" (more than was left); empty when it loads.
    std::string reason;
    size_t bytes = 0;  // what it takes, or would take
    size_t limit = 0;  // the limit it broke: the decoder's, one image's, or what was left
};

struct LintReport {
    std::string theme;  // the theme name the folder gives
    std::filesystem::path folder;
    bool secondRoot = false;
    std::filesystem::path device;  // the device it was judged on; empty: the sample device
    size_t gifs = 0;               // GIFs decoded
    std::vector<Finding> findings;
    std::vector<IconMemory> icons;       // each icon file under the image budget
    size_t budgetBytes = 0;              // the home screen's image budget
    size_t usedLight = 0, usedDark = 0;  // what the home screen held, built, in each appearance
    bool darkAppearance = false;         // the device has one (iOS 13 and later)

    size_t count(Level level) const;
};

// Fails only when the folder cannot be read at all (or no scratch device can be
// made); everything wrong inside it is a finding.
plat::Result<LintReport> lintTheme(const LintOptions& options);

// One finding a line ("level: file: message -> consequence"), then a summary line.
std::string lintText(const LintReport& report);
nlohmann::ordered_json lintJson(const LintReport& report);

}  // namespace simcli::theme
