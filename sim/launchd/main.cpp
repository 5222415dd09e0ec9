// launchd: owns a device's kernel and starts programs as its tasks.
//   launchd DEVICE [-- PROGRAM ARGS...]
// PROGRAM, when given, starts as a privileged task (as the home screen would).
// Prints one line once tools can attach; ends on SIGTERM or SIGINT.
#include <launchd/Kernel.h>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: launchd DEVICE [-- PROGRAM ARGS...]\n");
        return 2;
    }
    std::string device = argv[1];
    std::vector<std::string> program;
    for (int i = 2; i < argc; ++i) {
        if (program.empty() && std::strcmp(argv[i], "--") == 0) continue;
        program.push_back(argv[i]);
    }

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    auto kernel = launchd::Kernel::forDevice(device);
    if (!kernel) {
        std::fprintf(stderr, "launchd: %s\n", kernel.error().c_str());
        return 1;
    }
    launchd::Kernel& k = **kernel;
    k.watch(sfd, [&] {
        signalfd_siginfo si;
        while (read(sfd, &si, sizeof si) == sizeof si) k.stop();
    });
    k.onTaskExit([](const launchd::TaskExit& e) {
        std::fprintf(stderr, "launchd: %s (%d) ended\n", e.label.c_str(), static_cast<int>(e.pid));
    });
    std::ofstream(device + "/.simulator/launchd.pid") << getpid() << "\n";
    if (!program.empty()) {
        launchd::SpawnRequest request;
        request.argv = program;
        request.privilege = launchd::Privilege::privileged;
        auto pid = k.spawn(request);
        if (!pid) {
            std::fprintf(stderr, "launchd: %s\n", pid.error().c_str());
            return 1;
        }
    }
    std::printf("launchd: kernel up for %s\n", device.c_str());
    std::fflush(stdout);
    k.run();
    unlink((device + "/.simulator/launchd.pid").c_str());
    return 0;
}
