// A device made for one command and gone with it, on which the theme commands
// run the engine: a folder under the host's temporary folder, made the process's
// device while it lives and removed at the end.
#pragma once

#include <simcli/ThemeFolder.h>

#include <plat/Result.h>
#include <plat/plist/Value.h>
#include <plat/sim/Environment.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace simcli::theme {

class ScratchDevice {
public:
    // A device of the sample screen (390 x 844 points at 3x, en_US, UTC) on `iosVersion`.
    static plat::Result<std::unique_ptr<ScratchDevice>> create(const std::string& iosVersion = "16.0");
    // A device as `device` is: its apps, layout and wallpapers, its themes (but
    // `exceptTheme` under the root of that rank), its settings, iOS version and own
    // settings, by links where the file system allows. Nothing in `device` changes.
    static plat::Result<std::unique_ptr<ScratchDevice>> mirror(const std::filesystem::path& device,
                                                               const std::string& exceptTheme, bool exceptSecondRoot);
    ~ScratchDevice();
    ScratchDevice(const ScratchDevice&) = delete;
    ScratchDevice& operator=(const ScratchDevice&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The device's theme root of that rank, as a device path ending in "/".
    static const char* themeRoot(bool second);

    // Puts the theme folder under a theme root, as an install would, by links
    // where the file system allows.
    plat::Result<CopyReport> addTheme(const std::filesystem::path& folder, const std::string& name, bool secondRoot);
    plat::Result<void> writePlist(const std::string& devicePath, const plat::plist::Value& value);
    // The device's settings with `theme` given the highest priority (last of
    // enabledThemes, which the engine consults first) unless it is enabled already,
    // out of disabledThemes, and both switches on; `edit` changes them further
    // before they are written.
    plat::Result<void> enableTheme(const std::string& theme,
                                   const std::function<void(plat::plist::Dictionary&)>& edit = {});
    plat::Result<void> writeFile(const std::string& devicePath, const std::vector<uint8_t>& bytes);

    // The main screen as the device's own settings give it (its size, scale and
    // refresh rate), as the home-screen host makes it.
    void configureMainScreen() const;

    // The device's clock, fixed at these seconds since 1970, or the host's.
    void setDate(std::optional<double> secondsSince1970);

private:
    ScratchDevice() = default;
    static plat::Result<std::unique_ptr<ScratchDevice>> createBare();
    // Writes what every device has and this one lacks.
    plat::Result<void> completeWith(const std::string& iosVersion);
    std::filesystem::path root_;
    plat::sim::Environment previous_;
    void* pool_ = nullptr;
};

// Runs the engine's initialisers' work in this process, on the current device:
// the settings snapshot, then (once per process) the hook table. The app-list
// service is left out: these tools are no home screen and serve nobody.
// Main thread only.
void startEngine();

}  // namespace simcli::theme
