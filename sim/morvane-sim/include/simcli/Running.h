// Running devices: booting and shutting down a device's launchd, the per-user
// registry of booted devices, and the commands that talk to a running device.
#pragma once

#include <plat/Result.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simcli {

struct BootedDevice {
    std::filesystem::path root;
    pid_t launchd = 0;
};

// The folder of the registry: MORVANE_SIM_STATE, else $XDG_RUNTIME_DIR/morvane-sim,
// else /tmp/morvane-sim-UID; made private to the user, refused if anyone else owns it.
plat::Result<std::filesystem::path> registryFolder();

// The launchd of a booted device (whether or not it answers), or nothing.
std::optional<pid_t> bootedLaunchd(const std::filesystem::path& root);
// Succeeds when the device's launchd answers; otherwise fails with why a command
// cannot talk to it now (not booted, or booted and not answering).
plat::Result<void> notAnswering(const std::filesystem::path& device);

// The booted devices of this user, by the registry; devices whose launchd is gone
// are pruned from it as they are found.
plat::Result<std::vector<BootedDevice>> bootedDevices();

// Attaches this tool to the device's kernel, as an ordinary task; the reason when
// it cannot.
plat::Result<void> attach(const std::filesystem::path& root);

// Each command prints its own output and errors; the result is the exit status.
int boot(const std::filesystem::path& root, const std::filesystem::path& binDir, int waitSeconds = 60);
int shutdown(const std::filesystem::path& root);
// Every booted device of this user.
int shutdownAll();
// What the root settings page's "Respring" does: backboardd ends, and with it the
// home screen; both start again. Prints the new home screen's pid.
int respring(const std::filesystem::path& root);
int list(bool json);
int showLog(const std::filesystem::path& root, bool follow);
int appList(const std::filesystem::path& root, const std::filesystem::path& binDir, bool json);
int liveIcons(const std::filesystem::path& root, bool json);
int liveScreenshot(const std::filesystem::path& root, const std::filesystem::path& out, double scale);

}  // namespace simcli
