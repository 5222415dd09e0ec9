// What a device's home screen makes of its themes, learnt by running it: the
// home screen built in this process on the current (scratch) device, as its host
// builds it, under the home screen's image budget (plat::image_policy::kHomeScreenBudgetBytes), the
// engine's hooks taking part; once in each appearance, each time from nothing.
// Every image load and refusal is the platform's own, taken from its loaders.
// Main thread only; the engine must be started on the device.
#pragma once

#include <SpringBoard/SpringBoard.h>
#include <plat/render/Bitmap.h>
#include <plat/ui/ImageBudget.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace simcli::theme {

// What the home screen shows for one app.
struct ShownIcon {
    enum class Shows { OwnIcon, Animated, Still, Nothing };
    Shows shows = Shows::OwnIcon;
    std::string path;  // the file shown (Animated, Still), as the device names it
    // The view as the home screen draws it, at the scale asked for; only for apps
    // whose theme file the budget refused (what a picture of them must show).
    std::shared_ptr<const plat::render::Bitmap> picture;
};

struct AppearanceRun {
    std::map<std::string, plat::ui::ImageLoad> loads;  // by device path: each file's first load or refusal
    std::map<std::string, ShownIcon> apps;             // by bundle identifier: what the home screen shows
    size_t used = 0;                                   // bytes of the budget the home screen held, built
};

struct HomeScreenRun {
    AppearanceRun light;
    std::optional<AppearanceRun> dark;  // a device before iOS 13 has no dark appearance
};

// What an icon image view shows now.
ShownIcon shownBy(SBIconImageView* view);

// `pictureScale`: pixels per point of the pictures of refused apps (0: none).
HomeScreenRun runHomeScreen(double pictureScale = 0);

// What an icon view of the app shows made alone, in the appearance asked for, under
// an empty budget of the home screen's size; with its picture at `pictureScale`.
// For an app the home screen does not show: a file that fits no home screen's
// budget shows as the device shows it, the app's own icon.
ShownIcon showAlone(const std::string& bundleId, bool dark, double pictureScale);

// How one file loads alone, under an empty budget of the home screen's size: what
// it would take, or why the one-image part or the decoder's limit refuses it.
// Nothing when it gives no image for another reason (not a picture, unreadable).
std::optional<plat::ui::ImageLoad> loadAlone(const std::string& devicePath);

}  // namespace simcli::theme
