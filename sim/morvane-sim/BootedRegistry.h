// What boot and shutdown write into the registry of booted devices (Running.h
// reads it: registryFolder, bootedDevices).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace simcli {

void registerBooted(const std::filesystem::path& root, pid_t launchd);
void unregisterBooted(const std::filesystem::path& root);

}  // namespace simcli
