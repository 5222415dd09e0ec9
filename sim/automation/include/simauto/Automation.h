// Automation of a running host over Mach: a tool sends one request (JSON) to a
// host's automation service and gets one answer (JSON, and bytes such as a PNG),
// both out-of-line. The home screen serves one; the Settings app can serve another.
//
// Simulator only. Server side: call serve() on the main thread, then run the main
// run loop; the handler runs there, between frames, as the host's own code does.
#pragma once

#include <plat/Result.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace simauto {

struct Response {
    nlohmann::json json = nlohmann::json::object();
    std::vector<uint8_t> data;  // e.g. a PNG; empty when the answer has none
};

// A failure's message goes back to the caller as its error.
using Handler = std::function<plat::Result<Response>(const nlohmann::json& request)>;

// The service name of a host's automation ("com.morvane.sim.automation.SpringBoard").
std::string serviceName(const std::string& host);

// Registers `name` on this task's bootstrap port and serves it on the current
// thread's run loop in the common modes. Not unlocked: the sandbox cannot reach it.
plat::Result<void> serve(const std::string& name, Handler handler);
// As serve(), for a name launchd keeps for this job: checked in rather than
// registered, which the sandbox allows for the job's own names only.
plat::Result<void> serveCheckedIn(const std::string& name, Handler handler);

// One request to the service `name`; waits up to timeoutMs for its answer.
plat::Result<Response> call(const std::string& name, const nlohmann::json& request, int timeoutMs);

// As call(), but a service that is not there yet, or ends before it answers, is
// tried again until waitMs have passed (a host that is restarting).
plat::Result<Response> callWaiting(const std::string& name, const nlohmann::json& request, int waitMs);

// The wire: msgh_id of a request and of the two answers; the error's text
// travels in the JSON region as {"error": "..."}.
inline constexpr int32_t kRequestId = 0x4d560001;
inline constexpr int32_t kAnswerId = 0x4d560002;
inline constexpr int32_t kErrorId = 0x4d560003;
// The largest JSON request and answer region taken (the data region is bounded by the kernel).
inline constexpr uint32_t kMaxJson = 64u << 20;

}  // namespace simauto
