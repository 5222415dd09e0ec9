// `morvane-sim demo [FOLDER]`: the whole road on a fresh sample device, step by
// step: the home screen once (light, dark, animated) and its icons, then the device
// booted, the Settings app's pages, a change and a respring, and the device shut
// down again.
#pragma once

#include <filesystem>

namespace simcli {

int demo(const std::filesystem::path& folder);

}  // namespace simcli
