/*
 * Drives the Settings app of a booted device from the command line and follows restarts of its
 * home screen. A command's words become one JSON request; the request path checks that the device
 * is booted, attaches to its kernel, starts the app and pings it until it answers, then sends the
 * request once and detaches. The reply is printed as text or JSON, or saved as a screenshot. The
 * kernel attachment belongs to the whole process, so the functions that need one drop whatever was
 * attached before and leave the process detached.
 */
#include <simcli/SettingsApp.h>

#include <simcli/CommandLine.h>
#include <simcli/Running.h>

#include <plat/mach/Simulator.h>
#include <simauto/Automation.h>
#include <simdevice/DeviceHost.h>
#include <simout/JsonText.h>
#include <simout/OutputFile.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace msim = plat::mach::sim;

namespace simcli {

namespace {

const char* kUsage =
    "ui DEVICE show [--json] | tap TEXT | tap --section S --row R | switch TEXT on|off | "
    "move S R S2 R2 | button TITLE | back";

// The Settings app answers even while a page waits for the home screen (the icon
// list asks it for the app list), so its requests may take a respring's time.
constexpr int kWaitMs = 30000;
// The budget for all start attempts together. With pings of 500 ms that is about twenty rounds;
// the time is checked between rounds, so the last may run a little past it.
constexpr int kStartMs = 10000;
// How long one start of the app may take to answer before it is started again
// (a start of an app that is already up does nothing).
constexpr int kPingMs = 500;

// Starts the app if it is not running, then sends it one request.
plat::Result<simauto::Response> request(const fs::path& device, const nlohmann::json& req) {
    using R = plat::Result<simauto::Response>;
    // The launchd and kernel calls below all take this one canonical form of the path.
    fs::path root = canonicalRoot(device);
    if (!bootedLaunchd(root))
        return R::failure(device.string() +
                          " is not booted: the Settings app runs on a booted device (morvane-sim boot " +
                          device.string() + ")");
    MV_TRY(notAnswering(root));
    // A leftover attachment may belong to another device.
    if (msim::attached()) msim::detach();
    MV_TRY_CONTEXT(msim::attachToDevice(root.string(), msim::Privilege::ordinary), "cannot reach the device's kernel");
    // Waits for an app that is starting, and starts it again on demand when it
    // ended before it answered (killed, crashed), as the first time. The request
    // itself goes once, so an app that ends while it handles it is an error at
    // once, not a wait.
    const std::string name = simauto::serviceName("Preferences");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    // Begins as a failure so that the loop is entered. The text is a placeholder: why collects the
    // latest actual reason and is what the caller sees.
    plat::Result<simauto::Response> up = R::failure("not started");
    std::string why;
    while (!up && std::chrono::steady_clock::now() < deadline) {
        auto started = simdevice::askLaunchd(root.string(), {"start", "Preferences"});
        if (!started) {
            why = "cannot start the Settings app: " + started.error();
            // Without the pause a launchd that refuses at once would be asked in a tight loop. The
            // ping below needs none, as it does its own waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // A ping can be repeated without effect on the page. The real request cannot: a second
        // "tap" or "move" would act twice.
        up = simauto::callWaiting(name, {{"command", "ping"}}, kPingMs);
        if (!up) why = "the Settings app did not come up: " + up.error();
    }
    if (!up) {
        msim::detach();
        return R::failure(why);
    }
    // The result is held so that the process detaches after success and failure alike.
    auto r = simauto::call(name, req, kWaitMs);
    msim::detach();
    // The transport's own failures name the service; a person knows it as the app.
    if (!r)
        if (size_t at = r.error().find(name); at != std::string::npos)
            return R::failure(std::string(r.error()).replace(at, name.size(), "the Settings app") +
                              " (see morvane-sim log " + device.string() + ")");
    return r;
}

// Takes digits only: no sign, no spaces. Nine digits give at most 999999999, which fits a 32-bit
// long, so stol cannot throw. out is untouched on failure.
bool parseIndex(const std::string& s, long& out) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    out = std::stol(s);
    return true;
}

// A number not listed, such as the 0 pageText uses for a row without an accessory, gives an empty
// mark, which pageText leaves out.
std::string accessoryMark(long type) {
    switch (type) {
        case 1:
            return ">";
        case 2:
            return "(i) >";
        case 3:
            return "✓";
        case 4:
            return "(i)";
        default:
            return "";
    }
}

}  // namespace

// Returns 0 when launchd can't be asked, the job isn't listed or no number follows its name, so
// callers can treat 0 as "not running".
pid_t jobPid(const fs::path& device, const std::string& job) {
    auto lines = simdevice::askLaunchd(canonicalRoot(device).string(), {"jobs"});
    if (!lines) return 0;
    // The tab is part of the match, so a job whose name merely begins with this one is passed
    // over. "Preferences\t412" gives 412.
    for (auto& l : *lines)
        if (l.rfind(job + "\t", 0) == 0) return static_cast<pid_t>(std::atoi(l.c_str() + job.size() + 1));
    return 0;
}

// Waits in two steps under one deadline: first for a process other than old, then for that process
// to answer. If old is 40 and the polls give 40, 0, 57, the ping must report 57 as well. Returns 0
// on timeout, failed attachment or a mismatch; passing 0 as old accepts whichever home screen is
// running.
pid_t waitForNewHomeScreen(const fs::path& device, pid_t old, int waitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    pid_t now = 0;
    while ((now = jobPid(device, "SpringBoard")) == 0 || now == old) {
        // Tested after a poll, so even a waitMs of 0 looks once.
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (msim::attached()) msim::detach();
    if (!msim::attachToDevice(canonicalRoot(device).string(), msim::Privilege::ordinary)) return 0;
    // May be zero or negative by now, hence the minimum of 1 ms for the ping.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto ping = simauto::callWaiting(simauto::serviceName("SpringBoard"), {{"command", "ping"}},
                                     static_cast<int>(std::max<int64_t>(left.count(), 1)));
    msim::detach();
    // If the process found above has died and another one answered, the pids differ and now would
    // be stale.
    return ping && ping->json.value("pid", 0) == now ? now : 0;
}

// Keys read with value() may be missing. Those read with [] must be present, though possibly null,
// since [] on a const JSON object doesn't tolerate a missing key.
std::string pageText(const nlohmann::json& page) {
    std::ostringstream out;
    out << page.value("title", std::string());
    if (page["backButton"].is_string()) out << "    < " << page["backButton"].get<std::string>();
    if (page["rightButton"].is_string()) out << "    [" << page["rightButton"].get<std::string>() << "]";
    out << "\n";
    // Sections count from 0 through the page and rows from 0 within each section, so a row is
    // identified by the pair, as in --section and --row.
    size_t index = 0;
    for (const auto& s : page["sections"]) {
        out << "\n";
        std::string header = s["header"].is_string() ? s["header"].get<std::string>() : std::string();
        out << "section " << index++ << (header.empty() ? std::string() : ": " + header) << "\n";
        size_t row = 0;
        for (const auto& r : s["rows"]) {
            // A full line might read "  0  [29x29] Sounds  - Default  [on]  >". Image sizes are
            // cut to whole numbers, so 29.5 shows as 29.
            std::string line = "  " + std::to_string(row++) + "  ";
            if (r.value("reorder", false)) line += "≡ ";
            if (r["image"].is_array())
                line += "[" + std::to_string(static_cast<int>(r["image"][0].get<double>())) + "x" +
                        std::to_string(static_cast<int>(r["image"][1].get<double>())) + "] ";
            std::string text = r.value("text", std::string());
            line += text.empty() ? "(no text)" : text;
            if (r["detail"].is_string()) line += "  - " + r["detail"].get<std::string>();
            if (r["switch"].is_boolean()) line += r["switch"].get<bool>() ? "  [on]" : "  [off]";
            if (std::string mark = accessoryMark(r.value("accessory", 0L)); !mark.empty()) line += "  " + mark;
            out << line << "\n";
        }
        if (s["rows"].empty()) out << "  (no rows)\n";
        if (s["footer"].is_string() && !s["footer"].get<std::string>().empty())
            out << "  (" << s["footer"].get<std::string>() << ")\n";
    }
    return out.str();
}

// The words and options are checked completely before the device is contacted, so a usage error
// changes nothing on it.
int ui(const fs::path& device, const UiOptions& o) {
    if (o.words.empty()) return usageError(std::string("usage: morvane-sim ") + kUsage);
    const std::string& action = o.words[0];
    const size_t n = o.words.size();
    nlohmann::json req;
    if (action == "show" && n == 1) {
        req = {{"command", "show"}};
    } else if (action == "tap" && n == 2 && !o.section && !o.row) {
        req = {{"command", "tap"}, {"text", o.words[1]}};
    } else if (action == "tap" && n == 1 && o.section && o.row) {
        req = {{"command", "tap"}, {"section", *o.section}, {"row", *o.row}};
    } else if (action == "switch" && n == 3 && (o.words[2] == "on" || o.words[2] == "off")) {
        req = {{"command", "switch"}, {"text", o.words[1]}, {"on", o.words[2] == "on"}};
    } else if (action == "move" && n == 5) {
        // Filled from words 1 to 4; one bad number refuses the whole move.
        long v[4];
        for (int i = 0; i < 4; ++i)
            if (!parseIndex(o.words[1 + i], v[i])) return usageError("move takes four numbers: S R S2 R2");
        req = {{"command", "move"}, {"section", v[0]}, {"row", v[1]}, {"toSection", v[2]}, {"toRow", v[3]}};
    } else if (action == "button" && n == 2) {
        req = {{"command", "button"}, {"title", o.words[1]}};
    } else if (action == "back" && n == 1) {
        req = {{"command", "back"}};
    } else {
        return usageError(std::string("usage: morvane-sim ") + kUsage);
    }
    // Checked after the words, so an unknown action gets the general usage text first.
    if (o.json && action != "show") return usageError("--json goes with show");
    if ((o.section || o.row) && action != "tap") return usageError("--section and --row go with tap");
    auto r = request(device, req);
    if (!r) return fail(r.error());
    if (action == "show") {
        // The pid describes the running process, not the page, and would make the JSON of an
        // unchanged page differ from run to run.
        r->json.erase("pid");
        std::cout << (o.json ? simout::jsonText(r->json, 2) + "\n" : pageText(r->json));
    }
    return std::cout.good() ? 0 : 1;
}

int settingsScreenshot(const fs::path& device, const fs::path& out, double scale, bool dark) {
    nlohmann::json req = {{"command", "screenshot"}, {"dark", dark}};
    // A scale of 0 or less is left out of the request, which leaves the choice to the app.
    if (scale > 0) req["scale"] = scale;
    auto r = request(device, req);
    if (!r) return fail(r.error());
    // The image arrives in the reply's data, apart from its JSON. The output file is touched only
    // once the app has answered.
    if (auto written = simout::writeOutput(out, r->data); !written) return fail(written.error());
    return 0;
}

}  // namespace simcli
