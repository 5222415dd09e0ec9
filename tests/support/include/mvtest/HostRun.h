// A host program run as its own process, measured from outside: its exit status,
// standard output, and the peak resident memory the kernel counted for it. A run
// past its deadline is killed (a hang is a failure, not a wait).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace mvtest {

struct HostRun {
    int status = -1;        // exit status; -1 when it did not exit by itself
    bool timedOut = false;  // killed at the deadline
    long peakKiB = 0;       // ru_maxrss of the process
    double seconds = 0;     // wall time
    std::string out;
};

inline HostRun runHost(const std::vector<std::string>& argv, double deadlineSeconds) {
    HostRun r;
    char outPath[] = "/tmp/mv-host-out-XXXXXX";
    int outFd = mkstemp(outPath);
    if (outFd < 0 || argv.empty()) return r;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    ::close(outFd);
    if (pid > 0) {
        int status = 0;
        rusage usage{};
        for (;;) {
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid) break;
            if (done < 0) break;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!r.timedOut && elapsed > deadlineSeconds) {
                r.timedOut = true;
                kill(pid, SIGKILL);  // our own child, pid > 0
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        r.peakKiB = usage.ru_maxrss;
        if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    std::ifstream in(outPath);
    r.out.assign(std::istreambuf_iterator<char>(in), {});
    ::unlink(outPath);
    return r;
}

}  // namespace mvtest
