// A device kernel in its own process for one test, with the test process attached
// as a privileged task; helper programs start as further tasks.
#pragma once

#include <gtest/gtest.h>
#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <mvtest/TestKernel.h>
#include <plat/mach/Simulator.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace sim = plat::mach::sim;

// The calls a test on this task's own rights makes again and again.
namespace machtest {

inline mach_port_t self() { return mach_task_self(); }

// A receive right, with a send right under the same name when asked.
inline mach_port_t newPort(bool withSend = false) {
    mach_port_t p = MACH_PORT_NULL;
    EXPECT_EQ(mach_port_allocate(self(), MACH_PORT_RIGHT_RECEIVE, &p), KERN_SUCCESS);
    if (withSend) {
        EXPECT_EQ(mach_port_insert_right(self(), p, p, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
    }
    return p;
}

inline mach_port_type_t typeOf(mach_port_t name) {
    mach_port_type_t t = 0;
    return mach_port_type(self(), name, &t) == KERN_SUCCESS ? t : 0;
}

inline mach_port_urefs_t refs(mach_port_t name, mach_port_right_t right) {
    mach_port_urefs_t r = 0;
    mach_port_get_refs(self(), name, right, &r);
    return r;
}

}  // namespace machtest

class KernelFixture : public ::testing::Test {
protected:
    mvtest::TestKernel kernel;
    std::filesystem::path root;

    void SetUp() override {
        const std::string failed = kernel.start("mvkernel-", "test");
        root = kernel.root();
        ASSERT_TRUE(failed.empty()) << failed;
    }

    void TearDown() override { kernel.stop(); }

    std::string out(const std::string& name) const { return (root / name).string(); }

    pid_t spawnHelper(std::vector<std::string> args, sim::Privilege privilege = sim::Privilege::ordinary) {
        args.insert(args.begin(), MACH_HELPER);
        auto pid = sim::spawn({args, {}, privilege, "mach_helper"});
        EXPECT_TRUE(pid) << pid.error();
        return pid ? *pid : -1;
    }

    // The helper's key=value lines once `key` is among them.
    static std::map<std::string, std::string> results(const std::string& path, const std::string& key = "done") {
        std::map<std::string, std::string> r;
        mvtest::eventually([&] {
            r.clear();
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line))
                if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
            return r.count(key) > 0;
        });
        return r;
    }

    // Kills a task's process and waits until it is gone.
    static void killAndWait(pid_t pid) {
        int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        ::kill(pid, SIGKILL);
        if (pfd >= 0) {
            pollfd p{pfd, POLLIN, 0};
            ::poll(&p, 1, -1);
            ::close(pfd);
        }
    }

    static sim::KernelStats stats() {
        auto s = sim::kernelStats();
        EXPECT_TRUE(s) << s.error();
        return s ? *s : sim::KernelStats{};
    }
    // The kernel's figures once they are back to `before` (or the last ones, for the checks to show).
    static sim::KernelStats statsBackTo(const sim::KernelStats& before) { return mvtest::kernelStatsBackTo(before); }
    template <class P>
    static sim::KernelStats statsWhen(P holds) {
        return mvtest::kernelStatsWhen(holds);
    }
};
