// A device kernel in a child process over a fresh folder of its own, with this
// process attached to it as a privileged task: what a test or a benchmark stands
// on when it needs tasks, ports and names without booting a device. Stopping it
// signals only the child this object forked.
#pragma once

#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <plat/mach/Sim.h>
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

// The kernel's figures once they stop changing (a task's end is noticed a moment later).
inline plat::mach::sim::KernelStats settledKernelStats() {
    plat::mach::sim::KernelStats last{};
    for (int i = 0; i < 200; ++i) {
        auto s = plat::mach::sim::kernelStats();
        if (!s) break;
        if (i > 0 && *s == last) return *s;
        last = *s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

// This program's own executable, for starting a copy of it as another task.
inline std::string selfExecutable() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = 0;
    return self;
}

// Waits up to 5 s for `name` to be registered; the send right, or MACH_PORT_NULL.
inline mach_port_t waitForService(const char* name) {
    mach_port_t port = MACH_PORT_NULL;
    for (int i = 0; i < 500 && bootstrap_look_up(bootstrap_port, name, &port) != KERN_SUCCESS; ++i) ::usleep(10000);
    return port;
}

}  // namespace mvtest
