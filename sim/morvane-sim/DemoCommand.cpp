/*
 * Runs a fixed tour of fifteen steps on a sample device made in folder/device, leaving its
 * pictures in folder. The first captures run before the device is booted; then it is booted, the
 * Settings app is walked page by page until one icon is switched off, and a respring makes the
 * change show. The order matters: each tap relies on the page the previous one left open. A step
 * that fails ends the tour with a non-zero status.
 */
#include <simcli/DemoCommand.h>

#include <simcli/CommandLine.h>
#include <simcli/Device.h>
#include <simcli/HomeScreenCommands.h>
#include <simcli/Running.h>
#include <simcli/SettingsApp.h>

#include <iostream>

namespace fs = std::filesystem;

namespace simcli {

int demo(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The two trues are sample and force: with force, the demo can run again over the device an
    // earlier run left in the same folder.
    CreateOptions o{folder / "device", selfDir().parent_path() / "lib", "16.0", true, true};
    const std::string dev = o.root.string();
    int n = 0;
    auto step = [&](const std::string& what) { std::cout << ++n << "/15 " << what << "\n" << std::flush; };
    auto picture = [&](const char* name) { return (folder / name).string(); };
    // The lambda hides the function of the same name, so the call inside has to be qualified with
    // simcli::.
    auto ui = [&](std::vector<std::string> words) {
        UiOptions u;
        u.words = std::move(words);
        return simcli::ui(o.root, u);
    };
    // A null dark name skips the second picture; otherwise the first non-zero status is returned.
    auto settingsShot = [&](const char* light, const char* dark) {
        if (int rc = settingsScreenshot(o.root, picture(light), 0, false)) return rc;
        return dark ? settingsScreenshot(o.root, picture(dark), 0, true) : 0;
    };
    auto once = [&](std::vector<std::string> args) { return runHomeScreenOnce(o.root, args, false); };
    step("creating a sample device in " + dev);
    // A device left booted by an earlier demo is the demo's own: it goes down first.
    if (isDevice(o.root) && bootedLaunchd(o.root))
        if (int rc = shutdown(o.root)) return rc;
    if (auto created = createDevice(o); !created) return fail(created.error());
    step("the home screen, light and dark: " + picture("home.png") + ", " + picture("home-dark.png"));
    if (int rc = once({"--screenshot", picture("home.png"), "--time", "0.5"})) return rc;
    if (int rc = once({"--screenshot", picture("home-dark.png"), "--dark", "--time", "0.5"})) return rc;
    step("animated capture: " + picture("home.gif"));
    if (int rc = once({"--record", picture("home.gif"), "--seconds", "2.4", "--fps", "10"})) return rc;
    step("the icons 0.5 s after start:");
    if (int rc = once({"--icons", "--time", "0.5"})) return rc;
    step("booting the device");
    if (int rc = boot(o.root, selfDir())) return rc;
    // Whatever goes wrong from here, the device does not stay up.
    struct Down {
        fs::path root;
        // Declared after boot has succeeded, so a failed boot does not reach it. From here on it
        // runs on every return, early or final. A local struct cannot capture o, so it keeps its
        // own copy of the path.
        ~Down() { shutdown(root); }
    } down{o.root};
    step("the app list, as the Settings app receives it:");
    if (int rc = appList(o.root, selfDir(), false)) return rc;
    step("the Settings app, started on demand at its root list: " + picture("settings.png"));
    if (int rc = ui({"show"}); rc || settingsShot("settings.png", nullptr)) return 1;
    step("tap Morvane: the root page, light and dark: " + picture("settings-morvane.png"));
    if (ui({"tap", "Morvane"}) || ui({"show"}) || settingsShot("settings-morvane.png", "settings-morvane-dark.png"))
        return 1;
    step("tap Themes: the theme list: " + picture("settings-themes.png"));
    if (ui({"tap", "Themes"}) || ui({"show"}) || settingsShot("settings-themes.png", "settings-themes-dark.png"))
        return 1;
    step("tap Neon: its icon list: " + picture("settings-icons.png"));
    if (ui({"tap", "Neon"}) || ui({"show"}) || settingsShot("settings-icons.png", "settings-icons-dark.png")) return 1;
    step("the home screen before the change: " + picture("home-before.png"));
    if (int rc = liveScreenshot(o.root, picture("home-before.png"), 0)) return rc;
    step("tap Camera: Neon no longer themes it: " + picture("settings-icons-camera-off.png"));
    if (ui({"tap", "Camera"}) || ui({"show"}) || settingsShot("settings-icons-camera-off.png", nullptr)) return 1;
    step("back to the root page and Respring");
    // Taken before the respring: the old process id is what lets the wait below tell the new home
    // screen from the old one.
    pid_t home = jobPid(o.root, "SpringBoard");
    // Two steps back, from the icon list to the theme list and on to the root page, where the
    // Respring button is.
    if (ui({"back"}) || ui({"back"}) || ui({"button", "Respring"})) return 1;
    pid_t again = waitForNewHomeScreen(o.root, home, 20000);
    if (!again) return fail("the home screen did not come back after the respring");
    std::cout << "   SpringBoard " << home << " ended; SpringBoard " << again << " took a new snapshot\n";
    step("the home screen after the respring, Camera with its own icon: " + picture("home-after.png"));
    if (int rc = liveScreenshot(o.root, picture("home-after.png"), 0)) return rc;
    step("shutting the device down");
    // The shutdown just announced happens as this return destroys down.
    return 0;
}

}  // namespace simcli
