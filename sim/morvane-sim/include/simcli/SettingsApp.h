// Driving the Settings app of a booted device, as a UI test would: its visible page,
// taps, switch flips, drags, the bar's right button, back, and its screen. The app
// starts on demand; each command returns once the app is idle again.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace simcli {

struct UiOptions {
    std::vector<std::string> words;  // ACTION and its arguments
    bool json = false;
    std::optional<long> section, row;  // a tap's row by position
};

// Each prints its own output and errors; the result is the exit status.
int ui(const std::filesystem::path& device, const UiOptions& options);
int settingsScreenshot(const std::filesystem::path& device, const std::filesystem::path& out, double scale, bool dark);

// The pid launchd has for a job of a booted device; 0 while it is down.
pid_t jobPid(const std::filesystem::path& device, const std::string& job);
// Waits until the home screen runs with a pid other than `old` and answers; its pid, or 0.
pid_t waitForNewHomeScreen(const std::filesystem::path& device, pid_t old, int waitMs);

// The text form of a page `ui show` prints for people.
std::string pageText(const nlohmann::json& page);

}  // namespace simcli
