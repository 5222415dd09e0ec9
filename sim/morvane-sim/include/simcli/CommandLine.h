// How every command of morvane-sim speaks: each message one line on standard
// error that starts "morvane-sim: ", exit status 1 for a failure and 2 for a
// usage error (a flag or a value refused before any work); and what the commands
// share about their arguments (outputs, the device a name stands for).
#pragma once

#include <plat/Result.h>

#include <filesystem>
#include <optional>
#include <string>

namespace simcli {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Says `message` and gives the exit status of a failure.
int fail(const std::string& message);
// Says `message` and gives the exit status of a usage error.
int usageError(const std::string& message);

// The folder morvane-sim runs from (build/bin): the hosts it starts are there.
std::filesystem::path selfDir();

// The device folder made absolute and its links resolved, as the registry keys it.
std::filesystem::path canonicalRoot(const std::filesystem::path& root);

// Checks that `out` can be written before the work that fills it.
plat::Result<void> checkOutput(const std::filesystem::path& out);
// An output must be named for what is written into it: ".png", ".gif".
plat::Result<void> checkExtension(const std::filesystem::path& out, const char* extension, const char* what);

// The word that names the one booted device of this user wherever a command takes
// a device.
inline constexpr const char* kBootedAlias = "booted";

// The device a DEVICE argument names: the argument itself, or for "booted" the one
// booted device of this user. Fails, with the candidates, when none or several are.
struct DeviceArgument {
    std::filesystem::path path;
    std::string error;  // empty when `path` is the device
};
DeviceArgument resolveDevice(const std::string& argument);

}  // namespace simcli
