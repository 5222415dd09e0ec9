// launchd: owns a device's kernel and supervises its processes.
//   launchd DEVICE [--preferences PROGRAM]
//                                      boots the device: backboardd and SpringBoard,
//                                      kept alive; Preferences (or PROGRAM) on demand
//   launchd DEVICE -- PROGRAM ARGS...  a bare kernel with PROGRAM as its privileged task
// Prints one line once the kernel is up; SIGTERM or SIGINT shuts the device down.
#include "Supervisor.h"

#include <launchd/Kernel.h>
#include <plat/StateFolder.h>
#include <simdevice/DeviceHost.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// launchd.pid: this process's pid, written whole or reported.
plat::Result<void> recordPid(int state) {
    int fd = plat::state::openFile(state, "launchd.pid", O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return plat::Result<void>::failure(std::string("launchd.pid: ") + std::strerror(errno));
    const std::string line = std::to_string(getpid()) + "\n";
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ::fsync(fd) == 0;
    const int why = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) return plat::Result<void>::failure(std::string("launchd.pid: ") + std::strerror(why ? why : errno));
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: launchd DEVICE [-- PROGRAM ARGS...]\n");
        return 2;
    }
    std::error_code ec;
    std::string device = fs::absolute(argv[1], ec).lexically_normal().string();
    if (!device.empty() && device.back() == '/') device.pop_back();
    std::vector<std::string> program;
    std::string preferences;
    for (int i = 2; i < argc; ++i) {
        if (program.empty() && std::strcmp(argv[i], "--preferences") == 0 && i + 1 < argc) {
            preferences = argv[++i];
            continue;
        }
        if (program.empty() && std::strcmp(argv[i], "--") == 0) continue;
        program.push_back(argv[i]);
    }
    // The state folder through the device's jail: nothing launchd writes there
    // (lock, pid file, sockets) can be sent outside the device by a link.
    int state = plat::state::openFolder(device, true);
    if (state < 0) {
        std::fprintf(stderr, "launchd: no state folder (.simulator) in %s: %s\n", device.c_str(), std::strerror(errno));
        return 1;
    }

    // One launchd per device: the lock lives as long as this process.
    // A tool that looks whether the device is booted holds a shared lock for an
    // instant; only a launchd holds it for long.
    int lock = plat::state::openFile(state, "launchd.lock", O_RDWR | O_CREAT, 0600);
    bool locked = false;
    for (int attempt = 0; lock >= 0 && attempt < 40 && !(locked = ::flock(lock, LOCK_EX | LOCK_NB) == 0); ++attempt)
        ::usleep(5000);
    if (!locked) {
        std::fprintf(stderr, "launchd: %s is already booted\n", device.c_str());
        return 3;
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file size limit fails a write instead of ending launchd without a word.
    signal(SIGXFSZ, SIG_IGN);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    auto kernel = launchd::Kernel::forDevice(device);
    if (!kernel) {
        std::fprintf(stderr, "launchd: %s\n", kernel.error().c_str());
        return 1;
    }
    launchd::Kernel& k = **kernel;
    fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    // Every task inherits these, whoever asked for it: the device's own tools first
    // on PATH, the device's folder, and launchd to outlive.
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + (path ? std::string(":") + path : std::string())).c_str(), 1);
    ::setenv(simdevice::kDeviceRootVariable, device.c_str(), 1);
    ::setenv(simdevice::kLaunchdPidVariable, std::to_string(getpid()).c_str(), 1);
    launchd::Supervisor supervisor(k, device, bin.string());
    k.watch(sfd, [&] {
        signalfd_siginfo si;
        while (read(sfd, &si, sizeof si) == sizeof si) supervisor.shutdown();
    });
    if (program.empty()) {
        supervisor.add({"backboardd",
                        {(bin / "backboardd").string(), "--device", device},
                        launchd::Privilege::privileged,
                        true,
                        ""});
        supervisor.add({"SpringBoard",
                        {(bin / "SpringBoard").string(), "--device", device, "--live"},
                        launchd::Privilege::privileged,
                        true,
                        "backboardd",
                        {std::string(simdevice::kAutomationServicePrefix) + "SpringBoard"}});
        // The Settings app, or another program in its place (tests).
        supervisor.add({"Preferences",
                        preferences.empty()
                            ? std::vector<std::string>{(bin / "Preferences").string(), "--device", device}
                            : std::vector<std::string>{preferences},
                        launchd::Privilege::sandboxed,
                        false,
                        "",
                        {std::string(simdevice::kAutomationServicePrefix) + "Preferences"}});
    }
    if (auto r = supervisor.listen(); !r) {
        std::fprintf(stderr, "launchd: %s\n", r.error().c_str());
        return 1;
    }
    // A launchd that cannot record itself and what it starts could never be shut
    // down by a tool: it starts nothing and ends (a full disk, a folder in the way).
    if (auto recorded = recordPid(state); !recorded || !supervisor.recordProcesses()) {
        std::fprintf(stderr, "launchd: cannot record the device's launchd in %s/.simulator: %s\n", device.c_str(),
                     recorded ? "launchd.processes not written" : recorded.error().c_str());
        ::unlinkat(state, "launchd.pid", 0);
        return 1;
    }
    if (program.empty()) {
        supervisor.startKeptAlive();
    } else {
        launchd::SpawnRequest request;
        request.argv = program;
        request.privilege = launchd::Privilege::privileged;
        if (auto pid = k.spawn(request); !pid) {
            std::fprintf(stderr, "launchd: %s\n", pid.error().c_str());
            return 1;
        }
    }
    std::printf("launchd: kernel up for %s\n", device.c_str());
    std::fflush(stdout);
    k.run();
    ::unlinkat(state, "launchd.pid", 0);
    return 0;
}
