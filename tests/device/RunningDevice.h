// Devices booted for a test through morvane-sim, in a folder of the test's own,
// with a registry of the test's own; every device a test booted is shut down
// after it, and every process of it is gone before the next test starts.
#pragma once

#include <mach/mach.h>
#include <mvtest/Eventually.h>
#include <mvtest/SampleDevice.h>
#include <plat/mach/Simulator.h>
#include <simdevice/DeviceHost.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
namespace msim = plat::mach::sim;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a program to its end, its output taken.
inline Outcome runProgram(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    Outcome o;
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return o;
    }
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0 && ::poll(p, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
            else {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

inline Outcome sim(std::vector<std::string> args) {
    args.insert(args.begin(), MORVANE_SIM);
    return runProgram(args);
}

// Signals one process; never a group or every process, whatever a lookup gave.
inline int signalProcess(pid_t pid, int sig) {
    if (pid <= 0) {
        ADD_FAILURE() << "no process to signal (pid " << pid << ")";
        return -1;
    }
    return ::kill(pid, sig);
}

// Whether a process still runs (a zombie does not).
inline bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

using mvtest::eventually;

inline std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pids of every process whose command line or environment names `device`:
// what is left of a device, whoever started it.
inline std::vector<pid_t> processesOf(const fs::path& device) {
    std::vector<pid_t> out;
    const std::string needle = device.string();
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::atoi(name.c_str());
        if (pid == ::getpid() || !alive(pid)) continue;
        for (const char* what : {"cmdline", "environ"})
            if (readText(e.path() / what).find(needle) != std::string::npos) {
                out.push_back(pid);
                break;
            }
    }
    return out;
}

// An app folder as the device keeps it.
inline void addApp(const fs::path& device, const std::string& folder, const std::string& bundle,
                   const std::string& name) {
    fs::create_directories(device / "Applications" / (folder + ".app"));
    std::ofstream(device / "Applications" / (folder + ".app") / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>" << bundle << "</string>"
        << "<key>CFBundleDisplayName</key><string>" << name << "</string></dict></plist>\n";
}

class RunningDevice : public ::testing::Test {
protected:
    static inline fs::path dir;

    static void SetUpTestSuite() {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("mv-running-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir / "state");
        ::setenv("MORVANE_SIM_STATE", (dir / "state").c_str(), 1);
        ::signal(SIGPIPE, SIG_IGN);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::vector<fs::path> booted;

    void TearDown() override {
        if (msim::attached()) msim::detach();
        for (auto& d : booted) {
            auto pids = devicePids(d);
            sim({"shutdown", d.string()});
            for (pid_t p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << "process " << p << " stayed";
        }
    }

    // A fresh device folder: a copy of the sample device, or with `sample` false one
    // `create` makes without apps.
    fs::path makeDevice(const std::string& name, bool sample = true) {
        fs::path d = dir / name;
        if (sample) {
            std::string failed = mvtest::copySampleDevice(d);
            EXPECT_TRUE(failed.empty()) << failed;
            return d;
        }
        Outcome o = sim({"create", d.string(), "--force"});
        EXPECT_EQ(o.status, 0) << o.err;
        return d;
    }

    void boot(const fs::path& d) {
        Outcome o = sim({"boot", d.string()});
        ASSERT_EQ(o.status, 0) << o.err << o.out;
        booted.push_back(d);
    }

    // launchd and every process the device's kernel started.
    static std::vector<pid_t> devicePids(const fs::path& d) {
        std::vector<pid_t> pids;
        std::ifstream in(d / simdevice::kLaunchdPidFile);
        pid_t launchd = 0;
        if (in >> launchd) pids.push_back(launchd);
        if (auto lines = simdevice::askLaunchd(d.string(), {"tasks"}))
            for (auto& l : *lines)
                if (l.find("\tspawned") != std::string::npos) pids.push_back(std::atoi(l.c_str()));
        return pids;
    }

    // The pid of a kept-alive job, 0 while it is down.
    static pid_t jobPid(const fs::path& d, const std::string& job) {
        auto lines = simdevice::askLaunchd(d.string(), {"jobs"});
        if (!lines) return 0;
        for (auto& l : *lines)
            if (l.rfind(job + "\t", 0) == 0) return std::atoi(l.c_str() + job.size() + 1);
        return 0;
    }

    // A new pid for the job, once it differs from `old` and the home screen answers:
    // it registered its app-list service while its libraries loaded, before its run
    // loop came up.
    static pid_t restarted(const fs::path& d, const std::string& job, pid_t old) {
        pid_t now = 0;
        eventually([&] {
            now = jobPid(d, job);
            return now != 0 && now != old;
        });
        if (job == "SpringBoard" && now != 0)
            eventually([&] {
                auto icons = json(sim({"icons", d.string(), "--json"}));
                return icons.is_object() && icons.value("pid", 0) == now;
            });
        return now;
    }

    // Runs a command line on the device, as a process of it; its exit status.
    static int runOnDevice(const fs::path& d, const std::string& commandLine) {
        fs::path status = dir / ("status-" + std::to_string(std::random_device{}()));
        if (!msim::attachToDevice(d.string(), msim::Privilege::ordinary)) return -1;
        auto pid = msim::spawn({{"/bin/sh", "-c",
                                 commandLine + "; echo $? > " + status.string() + ".part && mv " + status.string() +
                                     ".part " + status.string()},
                                {},
                                msim::Privilege::ordinary,
                                "sh"});
        msim::detach();
        if (!pid) return -1;
        if (!eventually([&] { return fs::exists(status); })) return -1;
        return std::atoi(readText(status).c_str());
    }

    static nlohmann::json json(const Outcome& o) { return nlohmann::json::parse(o.out, nullptr, false); }

    // A launchd started by hand, with `preferences` standing in for the Settings app;
    // it goes down with the returned guard, however the test ends.
    struct Launchd {
        pid_t pid = 0;
        ~Launchd() {
            if (pid > 0 && signalProcess(pid, SIGTERM) == 0) ::waitpid(pid, nullptr, 0);
        }
    };
    static void startLaunchd(const fs::path& d, const std::string& preferences, Launchd& started) {
        std::string program = (fs::path(MORVANE_SIM).parent_path() / "launchd").string(), device = d.string(),
                    stand = preferences;
        std::vector<char*> args{program.data(), device.data(), const_cast<char*>("--preferences"), stand.data(),
                                nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        ASSERT_EQ(posix_spawn(&started.pid, program.c_str(), &fa, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
    }

    // The kernel's counts of what tasks can make it hold, as they were.
    static void expectSameKernelCounts(const msim::KernelStats& before, const msim::KernelStats& after) {
        EXPECT_EQ(after.tasks, before.tasks);
        EXPECT_EQ(after.ports, before.ports);
        EXPECT_EQ(after.names, before.names);
        EXPECT_EQ(after.queuedMessages, before.queuedMessages);
        EXPECT_EQ(after.memoryFiles, before.memoryFiles);
        EXPECT_EQ(after.parkedCalls, before.parkedCalls);
    }
};
