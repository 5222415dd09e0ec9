// The simulator's environment of one process: which device it runs on and how
// that device differs from the host. The host program that starts a process
// (the home-screen host, morvane-sim, a test) says it here, once or as it
// changes; nothing in the platform reads the host's environment variables.
//
// More fields join as the simulator grows (the running device adds the
// connection to its kernel); a host copies current(), changes what it means to
// and configures the result.
#pragma once

#include <plat/Result.h>

#include <optional>
#include <string>

namespace plat::sim {

struct Environment {
    // Host folder of the device: every device path resolves under it. Empty: no
    // device, every path is missing.
    std::string deviceRoot;
    // The device's clock, fixed at these seconds since 1970; nothing: the host's clock.
    std::optional<double> fixedDate;
    // Log lines go to standard error as well as to the device's log.
    bool logToStandardError = false;
    // Log lines go to the device's log (.simulator/system.log). A run that is no
    // process of the device (a one-shot home screen) keeps its lines out of it.
    bool logToDevice = true;
    // The name this process logs under ("SpringBoard", "Preferences", ...).
    std::string processName = "process";
};

// Puts `environment` in force for the whole process. A device root that cannot
// be opened is refused with its reason, and nothing changes.
[[nodiscard]] Result<void> configure(const Environment& environment);

// The environment in force; the default one until a host configures another.
Environment current();

}  // namespace plat::sim
