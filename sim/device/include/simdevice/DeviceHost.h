// What the processes of a running device share with its launchd: where the device
// is, how a host joins the device's kernel, and launchd's control channel.
//
// Simulator only: hosts, tools and tests use it; the system's own code never does.
#pragma once

#include <plat/Result.h>

#include <string>
#include <vector>

namespace simdevice {

// Set by launchd for every process it starts: the device it belongs to.
inline constexpr const char* kDeviceRootVariable = "MV_DEVICE_ROOT";
inline constexpr const char* kLaunchdPidVariable = "MV_LAUNCHD_PID";
// Inside a device folder.
inline constexpr const char* kControlSocket = ".simulator/launchd.sock";
inline constexpr const char* kLaunchdLock = ".simulator/launchd.lock";
inline constexpr const char* kLaunchdPidFile = ".simulator/launchd.pid";
inline constexpr const char* kLaunchdLog = ".simulator/launchd.log";
inline constexpr const char* kSystemLog = ".simulator/system.log";
// A host's automation service is this prefix and the host's name; launchd reserves
// the Settings app's for it, since the sandbox cannot register a name of its own.
inline constexpr const char* kAutomationServicePrefix = "com.morvane.sim.automation.";

// A host that launchd started joins its device's kernel through the inherited
// channel, and ends when launchd does (so no process outlives its device).
plat::Result<void> attachFromLaunchd();

// One request to a device's launchd over its control socket; the answer's lines
// after its "ok" line. Requests:
//   tasks                     one line per task: "PID<TAB>PRIVILEGE<TAB>LABEL<TAB>spawned|attached"
//   kill SIGNAL NAME          signals the device's processes labelled NAME; one line per pid
//   start JOB [ARG...]        starts an on-demand job (Preferences); its pid
//   jobs                      one line per job: "NAME<TAB>PID<TAB>RESTARTS"
plat::Result<std::vector<std::string>> askLaunchd(const std::string& deviceRoot, const std::vector<std::string>& words,
                                                  int timeoutMs = 10000);

// Appends one line to the device's platform log, as "WHO[PID]: TEXT".
void appendSystemLog(const std::string& deviceRoot, const std::string& who, const std::string& text);

}  // namespace simdevice
