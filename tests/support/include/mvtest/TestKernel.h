// A device kernel in a child process over a fresh folder of its own, with this
// process attached to it as a privileged task: what a test or a benchmark stands
// on when it needs tasks, ports and names without booting a device. Stopping it
// signals only the child this object forked.
#pragma once

#include <mvtest/Eventually.h>

#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <plat/mach/Simulator.h>
#include <servers/bootstrap.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace mvtest {

class TestKernel {
public:
    TestKernel() = default;
    TestKernel(const TestKernel&) = delete;
    TestKernel& operator=(const TestKernel&) = delete;
    ~TestKernel() { stop(); }

    // Forks the kernel over a new folder "<prefix><random>" in the temporary
    // directory and attaches; `task` names this process's task in the kernel.
    // Empty on success, else what failed.
    std::string start(const std::string& prefix, const char* task) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        std::error_code ec;
        std::filesystem::create_directories(root_ / ".simulator", ec);
        if (ec) return "cannot create " + root_.string() + ": " + ec.message();
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return "socketpair failed";
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(sv[0]);
            ::close(sv[1]);
            return "fork failed";
        }
        if (child == 0) {
            ::close(sv[0]);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            auto k = launchd::Kernel::forDevice(root_.string());
            if (!k || !(*k)->adopt(sv[1], parent, launchd::Privilege::privileged, task)) ::_exit(1);
            (*k)->run();
            ::_exit(0);
        }
        pid_ = child;
        ::close(sv[1]);
        auto r = plat::mach::sim::attachInherited(sv[0]);
        if (!r) return r.error();
        attached_ = true;
        return {};
    }

    // Detaches, kills and reaps the kernel's process and removes its folder.
    void stop() {
        if (attached_) plat::mach::sim::detach();
        attached_ = false;
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            root_.clear();
        }
    }

    const std::filesystem::path& root() const { return root_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    bool attached_ = false;
};

// The kernel's figures once `holds` is true of them (a task's end, say, is
// noticed a moment after its process is gone); the last figures read otherwise,
// for the test's own checks to show.
template <class P>
plat::mach::sim::KernelStats kernelStatsWhen(P holds) {
    plat::mach::sim::KernelStats last{};
    eventually([&] {
        auto s = plat::mach::sim::kernelStats();
        if (!s) return true;  // the kernel is gone: nothing to wait for
        last = *s;
        return holds(last);
    });
    return last;
}

// Figures that stay the same over two reads a moment apart, for a kernel whose
// tasks keep working (a booted device's): the ports and names they hold, and
// what they have queued, are steady between their turns.
inline plat::mach::sim::KernelStats steadyKernelStats() {
    plat::mach::sim::KernelStats last{};
    bool first = true;
    return kernelStatsWhen([&](const plat::mach::sim::KernelStats& s) {
        const bool same = !first && s.tasks == last.tasks && s.ports == last.ports && s.names == last.names &&
                          s.queuedMessages == last.queuedMessages && s.memoryFiles == last.memoryFiles &&
                          s.services == last.services;
        first = false;
        last = s;
        return same;
    });
}

// Once the kernel holds again what it held at `before`: every task, port, name,
// queued message, memory file, parked call and service that came since is gone.
inline plat::mach::sim::KernelStats kernelStatsBackTo(const plat::mach::sim::KernelStats& before) {
    return kernelStatsWhen([&](const plat::mach::sim::KernelStats& s) { return s == before; });
}

// The calls the task of `pid` has waiting in the kernel (a receive, a send to a
// full queue); 0 when no task has that pid.
inline uint32_t parkedCallsOf(pid_t pid) {
    auto all = plat::mach::sim::tasks();
    if (all)
        for (auto& t : *all)
            if (t.pid == pid) return t.parkedCalls;
    return 0;
}

// Once the task of `pid` has `count` calls waiting in the kernel.
inline bool parkedInKernel(pid_t pid, uint32_t count = 1) {
    return eventually([&] { return parkedCallsOf(pid) == count; });
}

// This program's own executable, for starting a copy of it as another task.
inline std::string selfExecutable() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    return self;
}

// Once `name` is registered, its send right; MACH_PORT_NULL if it never is.
inline mach_port_t waitForService(const char* name) {
    mach_port_t port = MACH_PORT_NULL;
    eventually([&] { return bootstrap_look_up(bootstrap_port, name, &port) == KERN_SUCCESS; });
    return port;
}

}  // namespace mvtest
