// The device kernel: every task's port name space, rights, message queues,
// out-of-line regions, bootstrap names and the sandbox's rule, served to the
// device's processes over one channel each. It runs on one thread (its own
// event loop) inside launchd; nothing a task sends can stop it.
//
// Call order: create(), then spawn()/adopt() and watch() as needed, then run()
// (or runOnce() from a loop of one's own); stop() from a callback ends run().
#pragma once

#include <plat/Result.h>
#include <plat/mach/TaskTypes.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace launchd {

using Privilege = plat::mach::sim::Privilege;
using Stats = plat::mach::sim::KernelStats;
using TaskInfo = plat::mach::sim::TaskInfo;
using SpawnRequest = plat::mach::sim::SpawnRequest;

// A spawned task's process ended. status is a wait status when `reaped`.
struct TaskExit {
    pid_t pid = 0;
    std::string label;
    Privilege privilege = Privilege::ordinary;
    bool reaped = false;
    int status = 0;
};

class Kernel {
public:
    // `socketPath` empty: no socket for tools to attach through.
    static plat::Result<std::unique_ptr<Kernel>> create(const std::string& socketPath);
    // A kernel for a device folder, listening at DEVICE/.simulator/kernel.sock (the
    // state folder reached through the device's jail).
    static plat::Result<std::unique_ptr<Kernel>> forDevice(const std::string& deviceRoot);
    ~Kernel();

    // Starts a program as a task of the job `request.label` (its channel inherited and
    // named in MV_KERNEL_FD): the job's reserved names are the task's to check in.
    plat::Result<pid_t> spawn(const SpawnRequest& request);
    // A job's own service names, as launchd's MachServices: from now until
    // releaseServices, only a task launchd starts for the job may check them in, even
    // from the sandbox, and no other task may register or check them in.
    void reserveServices(const std::string& job, const std::vector<std::string>& names);
    void releaseServices(const std::string& job);
    // Takes a connected channel (its other end in process `pid`, 0 if none) as a task.
    plat::Result<void> adopt(int fd, pid_t pid, Privilege privilege, const std::string& label);
    // A task whose other end the caller keeps (tests and fuzzing feed it frames).
    plat::Result<int> addLoopbackTask(Privilege privilege, const std::string& label);

    void onTaskExit(std::function<void(const TaskExit&)> callback);
    // Calls `ready` on the kernel's thread whenever fd is readable.
    void watch(int fd, std::function<void()> ready);
    void unwatch(int fd);

    void run();
    // Handles what is ready, waiting at most timeoutMs (-1: until something is).
    void runOnce(int timeoutMs);
    void stop();

    Stats stats() const;
    std::vector<TaskInfo> tasks() const;
    // Signals the processes of the spawned tasks labelled `label` through their
    // pidfds (so a reused pid is never hit); the pids signalled.
    std::vector<pid_t> signalSpawned(const std::string& label, int signal);

    struct Impl;

private:
    // Listens at `name` in the folder `dir` (taken over; -1: no socket); `shown` names it in errors.
    static plat::Result<std::unique_ptr<Kernel>> createIn(int dir, const std::string& name, const std::string& shown);
    explicit Kernel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace launchd
