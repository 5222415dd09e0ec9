/*
 * Starts, stops, lists and queries simulated devices, each identified by its root folder. Whether
 * a device is booted is judged by the lock its launchd holds together with the recorded pid, while
 * whether it answers is a separate question put to launchd. Commands that talk to the home screen
 * or start a task first check that launchd answers, then attach this process to the device's
 * kernel, make their request and detach. Booting and shutting down also keep the registry of
 * booted devices up to date, which listing and shutting down all devices read.
 */
#include <simcli/Running.h>

#include "BootedRegistry.h"

#include <simcli/CommandLine.h>
#include <simcli/DeviceProcesses.h>
#include <simcli/SettingsApp.h>

#include <plat/StateFolder.h>

#include <plat/mach/Simulator.h>
#include <simauto/Automation.h>
#include <simdevice/DeviceHost.h>
#include <simout/JsonText.h>
#include <simout/OutputFile.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace msim = plat::mach::sim;
using namespace std::chrono_literals;

namespace simcli {

namespace {

// A pidfd stays tied to one process, so a pid used again later cannot be mistaken for it. Gives -1
// on failure, for instance when the process is already gone.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits for a process to end; false when it still runs after `timeout`.
bool waitGone(int pidfd, std::chrono::milliseconds timeout) {
    pollfd p{pidfd, POLLIN, 0};
    // A pidfd becomes readable when its process ends. A timeout of 0 only checks, and a failed
    // poll counts as still running.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// A file that cannot be opened gives an empty string, which appList takes as no list.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file of the device's state folder, reached through the device's jail.
std::string readStateFile(const fs::path& root, const char* name) {
    int fd = plat::state::openFile(root.string(), name, O_RDONLY);
    if (fd < 0) return {};
    std::string text;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that interrupts the read is no end of the file; any other error ends it with
        // the text read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

// Gives 0 when the file is absent, empty or holds no plausible number. The upper bound is checked
// on the long, before the cast could cut a larger value down to some other pid.
pid_t launchdPid(const fs::path& root) {
    std::string text = readStateFile(root, "launchd.pid");
    long pid = std::strtol(text.c_str(), nullptr, 10);
    return pid > 0 && pid < (1L << 30) ? static_cast<pid_t>(pid) : 0;
}

// Walks back from the end to the newline before the wanted lines. A final newline counts as the
// end of the last line: for "a\nb\nc\n" and 1 line, the second newline from the end stops it and
// "c\n" is returned.
std::string tail(const std::string& text, size_t lines) {
    size_t at = text.size();
    for (size_t n = 0; at > 0 && n <= lines; --at)
        if (text[at - 1] == '\n' && ++n > lines) break;
    return text.substr(at);
}

// One row of launchd's answer to "tasks"; the fields stand in the order of the row's tab-separated
// columns, which tasksOf relies on.
struct Task {
    pid_t pid = 0;
    std::string privilege, label, how;
};

// The device's tasks, or nothing when launchd does not answer.
std::optional<std::vector<Task>> tasksOf(const fs::path& root) {
    std::vector<Task> out;
    auto lines = simdevice::askLaunchd(root.string(), {"tasks"}, 3000);
    if (!lines) return std::nullopt;
    for (auto& line : *lines) {
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string part;
        while (std::getline(s, part, '\t')) f.push_back(part);
        // A row without exactly four columns is skipped rather than failing the whole list.
        if (f.size() == 4) out.push_back({std::atoi(f[0].c_str()), f[1], f[2], f[3]});
    }
    return out;
}

}  // namespace

// The attachment belongs to the whole process, so an earlier one is dropped first. Callers detach
// once their request is done.
plat::Result<void> attach(const fs::path& root) {
    if (msim::attached()) msim::detach();
    MV_TRY_CONTEXT(msim::attachToDevice(root.string(), msim::Privilege::ordinary), "cannot reach the device's kernel");
    return {};
}

std::optional<pid_t> bootedLaunchd(const fs::path& root) {
    // The lock, not an answer: a launchd that is slow to answer is still booted.
    const fs::path r = canonicalRoot(root);
    // The record alone proves nothing, since a launchd that was killed leaves it behind; the pid
    // counts only while the lock is held.
    if (!launchdHoldsLock(r)) return std::nullopt;
    pid_t pid = recordedLaunchd(r);
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Succeeds when the device does answer, despite the name; the error says whether it is not booted
// or booted but silent. Callers run it before attaching.
plat::Result<void> notAnswering(const fs::path& device) {
    const fs::path root = canonicalRoot(device);
    auto pid = bootedLaunchd(root);
    if (!pid) return plat::Error{device.string() + " is not booted"};
    if (simdevice::askLaunchd(root.string(), {"jobs"}, 3000)) return {};
    return plat::Error{device.string() + " is booted but does not answer (launchd " + std::to_string(*pid) +
                       "); morvane-sim shutdown " + device.string() + " ends it"};
}

int boot(const fs::path& device, const fs::path& binDir, int waitSeconds) {
    fs::path root = canonicalRoot(device);
    // One boot of a device at a time: a second one waits, then finds it booted.
    BootLock bootLock(root);
    if (bootLock.problem()) return fail(*bootLock.problem());
    if (auto pid = bootedLaunchd(root)) {
        std::cerr << "morvane-sim: " << device.string() << " is already booted (launchd " << *pid << ")\n";
        return 1;
    }
    fs::path launchd = binDir / "launchd";
    // launchd's own output, in the state folder through the device's jail.
    int out = plat::state::openFile(root.string(), "launchd.log", O_WRONLY | O_CREAT | O_APPEND);
    if (out < 0) return fail("cannot open the device's launchd.log: " + std::string(std::strerror(errno)));
    // The log is appended to across boots. Its size before launchd starts marks where this boot's
    // lines begin, so that an error quotes no older ones.
    const off_t logStart = logSize(root, "launchd.log");
    int report[2];
    // Close-on-exec keeps the pipe out of launchd, which would otherwise hold it open for as long
    // as it runs.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(out);
        return fail("cannot start launchd: " + std::string(std::strerror(errno)));
    }
    std::cout.flush();
    // launchd runs in a session of its own, not as our child: it outlives this
    // command. Its pid comes back through the pipe, so that whatever fails, what
    // this boot started is ended by pid.
    pid_t child = ::fork();
    if (child < 0) return fail("cannot start launchd");
    if (child == 0) {
        ::setsid();
        // The middle process reports the second fork's result and exits at once, leaving launchd
        // to be adopted. A failed fork reports -1, which the parent treats as nothing started.
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            [[maybe_unused]] ssize_t n = ::write(report[1], &grandchild, sizeof grandchild);
            ::_exit(0);
        }
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execl(launchd.c_str(), launchd.c_str(), root.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. Standard error is the log by now, so the message turns up
        // in launchdLog below.
        std::perror("morvane-sim: cannot start launchd");
        ::_exit(127);
    }
    ::close(out);
    ::close(report[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    pid_t started = 0;
    // The parent has closed its own write end, so the read returns short instead of hanging if the
    // child died before writing.
    if (::read(report[0], &started, sizeof started) != sizeof started) started = 0;
    ::close(report[0]);
    // Stays -1 without a pid or when launchd has already ended; the loop below reports both as a
    // failed start.
    int launchdFd = started > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, started, 0)) : -1;
    auto launchdLog = [&] {
        std::string text = tail(logSince(root, "launchd.log", logStart), 5);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };

    // Ready once the home screen answers: its run loop is up and its libraries are loaded.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waitSeconds);
    // Each break out of the loop sets this first, and success returns from inside the loop, so it
    // holds a value at the end.
    std::optional<std::string> problem;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            problem = "the device did not come up within " + std::to_string(waitSeconds) + " s";
            break;
        }
        if (launchdFd < 0 || waitGone(launchdFd, 0ms)) {
            // launchd gave up: its log says why.
            problem = "launchd did not start:\n" + launchdLog();
            break;
        }
        pid_t pid = launchdPid(root);
        // The pid file may still name an earlier launchd, so only the pid that came through the
        // pipe is accepted, and only once it answers.
        if (pid != started || !simdevice::askLaunchd(root.string(), {"jobs"}, 1000)) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        if (!attach(root)) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        // The ping gets what is left of the whole wait: with 30 s allowed and 4 s used, 26000 ms.
        // The steps before it may have used up the time, hence the minimum of 1 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto ping = simauto::callWaiting(simauto::serviceName("SpringBoard"), {{"command", "ping"}},
                                         static_cast<int>(std::max<int64_t>(left.count(), 1)));
        msim::detach();
        if (!ping) {
            problem = "the home screen did not come up: " + ping.error() + "\n" + launchdLog();
            break;
        }
        if (launchdFd >= 0) ::close(launchdFd);
        // Registered only after the home screen has answered, so a failed boot never enters its
        // device here.
        registerBooted(root, pid);
        std::cout << "booted " << device.string() << ": launchd " << pid << ", SpringBoard "
                  << ping->json.value("pid", 0) << "\n";
        return 0;
    }
    // Nothing half-booted is left behind: what this boot started ends, by pid.
    if (launchdFd >= 0) ::close(launchdFd);
    endDevice(root, started, 5s);
    return fail(*problem);
}

// Returns 0 only if the device was booted and all its processes ended. The registry entry goes in
// each case, even a stale one of a device that is not booted.
int shutdown(const fs::path& device) {
    fs::path root = canonicalRoot(device);
    auto pid = bootedLaunchd(root);
    if (!pid) {
        // A launchd killed outright leaves its record: what it started and still runs ends too.
        if (!launchdHoldsLock(root)) endDevice(root, 0, 0ms);
        unregisterBooted(root);
        std::cerr << "morvane-sim: " << device.string() << " is not booted\n";
        return 1;
    }
    // By pid, whether or not launchd answers: launchd ends its processes on SIGTERM,
    // and what it recorded ends after it in any case.
    bool clean = endDevice(root, *pid, 15s);
    unregisterBooted(root);
    if (!clean) return fail("some processes of " + device.string() + " did not end");
    std::cout << "shut down " << device.string() << "\n";
    return 0;
}

// Goes on after a failure, so one stubborn device does not keep the others running; the status is
// that of the last one that failed.
int shutdownAll() {
    auto devices = bootedDevices();
    if (!devices) return fail(devices.error());
    if (devices->empty()) std::cout << "no device is booted\n";
    int status = 0;
    for (const BootedDevice& d : *devices)
        if (int rc = shutdown(d.root)) status = rc;
    return status;
}

int respring(const fs::path& device) {
    fs::path root = canonicalRoot(device);
    if (auto checked = notAnswering(root); !checked) return fail(checked.error());
    // Read before the kill: the wait below needs the old pid to tell the new home screen from the
    // one about to end.
    const pid_t old = jobPid(root, "SpringBoard");
    auto ended = simdevice::askLaunchd(root.string(), {"kill", std::to_string(SIGTERM), "backboardd"});
    if (!ended) return fail("cannot respring " + device.string() + ": " + ended.error());
    // An empty answer means launchd replied but had no such job to signal, unlike the error above,
    // where it gave no usable reply.
    if (ended->empty()) return fail("cannot respring " + device.string() + ": backboardd is not running");
    const pid_t now = waitForNewHomeScreen(root, old, 30000);
    if (!now)
        return fail("the home screen did not come back within 30 s (see morvane-sim log " + device.string() + ")");
    std::cout << "resprung " << device.string() << ": SpringBoard " << now;
    if (old) std::cout << " (was " << old << ")";
    std::cout << "\n";
    return 0;
}

// Both forms of output come from the same JSON array, so a field renamed here must be renamed in
// the text part below too.
int list(bool json) {
    auto devices = bootedDevices();
    if (!devices) return fail(devices.error());
    nlohmann::json out = nlohmann::json::array();
    for (const BootedDevice& d : *devices) {
        nlohmann::json processes = nlohmann::json::array();
        auto tasks = tasksOf(d.root);
        // A device whose launchd is silent is still listed, with no processes and "answers" false.
        // The loop keeps the temporary vector alive while it runs.
        for (auto& t : tasks ? *tasks : std::vector<Task>{})
            if (t.how == "spawned")
                processes.push_back({{"pid", t.pid}, {"name", t.label}, {"privilege", t.privilege}});
        out.push_back({{"device", d.root.string()},
                       {"launchd", d.launchd},
                       {"processes", processes},
                       {"answers", tasks.has_value()}});
    }
    if (json) {
        std::cout << simout::jsonText(out, 2) << "\n";
        return 0;
    }
    if (out.empty()) std::cout << "no device is booted\n";
    for (auto& d : out) {
        std::cout << d["device"].get<std::string>() << "  (launchd " << d["launchd"].get<int>()
                  << (d["answers"].get<bool>() ? ")\n" : ", not answering)\n");
        for (auto& p : d["processes"])
            std::printf("  %7d  %-16s %s\n", p["pid"].get<int>(), p["name"].get<std::string>().c_str(),
                        p["privilege"].get<std::string>().c_str());
        std::fflush(stdout);
    }
    return 0;
}

// Prints the log from its start and, with follow, polls for more until output fails. In that mode
// a missing log is waited for.
int showLog(const fs::path& device, bool follow) {
    fs::path root = canonicalRoot(device);
    int fd = plat::state::openFile(root.string(), "system.log", O_RDONLY);
    if (fd < 0 && !follow) return 0;  // nothing logged yet
    char buf[65536];
    auto drain = [&] {
        // Does nothing without an open log. False means standard output took no more, as with a
        // closed pipe, and ends the command with status 1.
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
            if (std::fwrite(buf, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return false;
        return std::fflush(stdout) == 0;
    };
    for (;;) {
        if (!drain()) return 1;
        if (!follow) break;
        std::this_thread::sleep_for(200ms);
        // As tail -F: a log replaced by another file (rotated away, made anew) is
        // followed into the new one, a log that shrank (truncated) from its start.
        int now = plat::state::openFile(root.string(), "system.log", O_RDONLY);
        struct stat ours {
        }, theirs{};
        // A different inode or device means a different file under the same name. With no log open
        // yet, the first one to appear is taken as well.
        if (now >= 0 && (fd < 0 || ::fstat(fd, &ours) != 0 || ::fstat(now, &theirs) != 0 ||
                         ours.st_ino != theirs.st_ino || ours.st_dev != theirs.st_dev)) {
            // Lines added to the old file since the last pass are printed before it is closed.
            if (!drain()) return 1;
            if (fd >= 0) ::close(fd);
            // The new descriptor is kept, so it must not reach the close below; it stands at
            // offset 0 and the next pass prints the file from its start.
            fd = now;
            continue;
        }
        if (now >= 0) ::close(now);
        // Having read to 9000 and finding a size of 100, reading starts again at 0.
        if (fd >= 0 && ::fstat(fd, &ours) == 0 && ours.st_size < ::lseek(fd, 0, SEEK_CUR)) ::lseek(fd, 0, SEEK_SET);
    }
    if (fd >= 0) ::close(fd);
    return 0;
}

int appList(const fs::path& device, const fs::path& binDir, bool json) {
    fs::path root = canonicalRoot(device);
    if (auto checked = notAnswering(root); !checked) return fail(checked.error());
    if (auto checked = attach(root); !checked) return fail(checked.error());
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/morvane-applist-XXXXXX";
    if (!::mkdtemp(tmpl)) return fail("cannot make a temporary folder");
    fs::path dir = tmpl;
    fs::path out = dir / "apps.json";
    // The list comes to a sandboxed task of the device, as it comes to the Settings app.
    auto pid = msim::spawn({{(binDir / "morvane-applist").string(), "--device", root.string(), "--out", out.string()},
                            {},
                            msim::Privilege::sandboxed,
                            "morvane-applist"});
    msim::detach();
    // Passing an error code keeps a failed cleanup from throwing and hiding the command's own
    // result.
    std::error_code ec;
    if (!pid) {
        fs::remove_all(dir, ec);
        return fail("cannot start a task on the device: " + pid.error());
    }
    // Without a pidfd the wait is skipped and the file is read at once; a list that is not there
    // then ends in the error below.
    int pfd = openPidfd(*pid);
    // The client waits without a timeout, as the Settings app does; this tool does not.
    if (pfd >= 0 && !waitGone(pfd, 60s)) {
        ::syscall(SYS_pidfd_send_signal, pfd, SIGKILL, nullptr, 0);
        ::close(pfd);
        fs::remove_all(dir, ec);
        return fail("no app list: the home screen did not answer within 60 s");
    }
    if (pfd >= 0) ::close(pfd);
    // The text has to be in memory before the folder that holds the file is removed.
    std::string text = readFile(out);
    fs::remove_all(dir, ec);
    // With exceptions turned off, bad JSON gives a discarded value, which the next test catches
    // along with an empty file or a non-object.
    nlohmann::json apps = nlohmann::json::parse(text, nullptr, false);
    if (text.empty() || apps.is_discarded() || !apps.is_object())
        return fail("no app list (see morvane-sim log " + device.string() + ")");
    if (json) {
        std::cout << simout::jsonText(apps, 2) << "\n";
    } else {
        // Values line up two spaces after the longest key: if that has 20 characters, a key of 12
        // is followed by 10 spaces. The width is the maximum, so the subtraction cannot wrap below
        // zero.
        size_t width = 0;
        for (auto& [k, v] : apps.items()) width = std::max(width, k.size());
        for (auto& [k, v] : apps.items())
            std::cout << k << std::string(width - k.size() + 2, ' ') << v.get<std::string>() << "\n";
    }
    return std::cout.good() ? 0 : 1;
}

int liveIcons(const fs::path& device, bool json) {
    fs::path root = canonicalRoot(device);
    if (auto checked = notAnswering(device); !checked) return fail(checked.error());
    if (auto checked = attach(root); !checked) return fail(checked.error());
    // The home screen is asked to prepare the text form only when it will be printed.
    nlohmann::json request = {{"command", "icons"}, {"text", !json}};
    auto r = simauto::callWaiting(simauto::serviceName("SpringBoard"), request, 10000);
    // Detached before the reply is looked at, so success and failure both leave this process
    // unattached.
    msim::detach();
    if (!r) return fail("the home screen did not answer: " + r.error());
    if (json) std::cout << simout::jsonText(r->json, 2) << "\n";
    else std::cout << r->json.value("text", std::string());
    return std::cout.good() ? 0 : 1;
}

int liveScreenshot(const fs::path& device, const fs::path& out, double scale) {
    fs::path root = canonicalRoot(device);
    if (auto checked = notAnswering(device); !checked) return fail(checked.error());
    if (auto checked = attach(root); !checked) return fail(checked.error());
    nlohmann::json request = {{"command", "screenshot"}};
    // A scale of 0 or less is left out of the request, which leaves the choice to the home screen.
    if (scale > 0) request["scale"] = scale;
    auto r = simauto::callWaiting(simauto::serviceName("SpringBoard"), request, 10000);
    msim::detach();
    if (!r) return fail("the home screen did not answer: " + r.error());
    if (auto written = simout::writeOutput(out, r->data); !written) return fail(written.error());
    return 0;
}

}  // namespace simcli
