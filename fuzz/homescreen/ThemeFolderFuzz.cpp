// A whole theme folder: the input is cut into the theme's files (its Info.plist
// with the calendar keys, plain and dark GIFs and PNGs of a few apps), the
// theme is the one enabled, and the engine decides and updates every app's icon
// as the home screen asks it to: the class decision, the view class, the icon
// update with the calendar overlay, a frame change, and the other appearance.
#include "FuzzDevice.h"

#include <morvane/engine/ClassSelection.h>
#include <morvane/engine/HookTable.h>
#include <morvane/engine/Snapshot.h>

#include <SpringBoard/SpringBoard.h>

namespace {

const char* const kFiles[] = {
    "Info.plist",
    "Icons/com.apple.mobilecal.gif",
    "Icons/com.apple.mobilecal.png",
    "Icons/com.apple.mobilecal-dark.gif",
    "Icons/com.apple.camera.gif",
    "Icons/com.apple.camera-dark.png",
    "Icons/com.apple.mobiletimer.gif",
    "Icons/com.apple.weather.png",
};

struct Engine {
    std::vector<objc::strong<SBApplication>> apps;
    Engine() {
        const auto& root = fuzzdevice::root();
        fuzzdevice::writeText(root / "var/mobile/Library/Preferences/com.quellix.morvane.plist",
                              "<plist version=\"1.0\"><dict><key>enabledThemes</key><array><string>Fuzz.theme</string>"
                              "</array><key>morvaneEnabled</key><true/><key>darkModeEnabled</key><true/>"
                              "<key>Fuzz.theme</key><dict><key>com.apple.mobilecal</key><integer>3</integer>"
                              "<key>com.apple.camera</key><integer>3</integer><key>com.apple.mobiletimer</key>"
                              "<integer>3</integer><key>com.apple.weather</key><integer>3</integer></dict>"
                              "</dict></plist>");
        morvane::engine::takeSnapshot();
        morvane::engine::installHookTable();
        for (const char* id : fuzzdevice::kApps)
            apps.push_back(SBApplication::applicationWithBundleIdentifier(ns::str(id), ns::str(id), nullptr));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine* engine = new Engine;
    const auto theme = fuzzdevice::root() / "var/mobile/Library/Morvane/Fuzz.theme";
    std::error_code ec;
    std::filesystem::remove_all(theme, ec);
    std::filesystem::create_directories(theme / "Icons");
    for (auto& piece : fuzzdevice::pieces(data, size))
        fuzzdevice::writeFile(theme / kFiles[piece.kind % std::size(kFiles)], piece.bytes.data(), piece.bytes.size());

    void* pool = objc_autoreleasePoolPush();
    for (auto& app : engine->apps) {
        id info = static_cast<id>(app->info());
        Class cls = objc::send<Class>(info, "iconClass"_sel);
        id icon =
            objc::send<id>(objc::send<id>(cls, "alloc"_sel), "initWithApplication:"_sel, static_cast<id>(app.get()));
        Class viewClass =
            objc::send<Class>(icon, "iconImageViewClassForLocation:"_sel, static_cast<id>(SBIconLocationRoot));
        id view = objc::allocInit(viewClass);
        objc::send<void>(view, "setIcon:location:animated:"_sel, icon, static_cast<id>(SBIconLocationRoot), false);
        objc::send<void>(view, "setFrame:"_sel, CGRectMake(0, 0, 60, 60));
        objc::send<void>(view, "setFrame:"_sel, CGRectMake(0, 0, 76, 76));
        objc_release(view);
        objc_release(icon);
    }
    objc_autoreleasePoolPop(pool);
    return 0;
}
