// The device kernel: every task's port name space, rights, message queues,
// out-of-line regions, bootstrap names and the sandbox's rule, served to the
// device's processes over one channel each. It runs on one thread (its own
// event loop) inside launchd; nothing a task sends can stop it.
//
// Call order: create(), then spawn()/adopt() and watch() as needed, then run()
// (or runOnce() from a loop of one's own); stop() from a callback ends run().
#pragma once

#include <plat/Result.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace launchd {

enum class Privilege : uint32_t { ordinary = 0, privileged = 1, sandboxed = 2 };

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is the program (searched in PATH without a slash)
    std::vector<std::string> env;   // NAME=value, over the kernel's own environment
    Privilege privilege = Privilege::ordinary;
    std::string label;
    // The job's own service names, as launchd's MachServices: this task alone may
    // check them in (bootstrap_check_in), even from the sandbox; while it lives no
    // other task may register or check them in.
    std::vector<std::string> machServices = {};
};

// A task's process ended (or, for a task that attached, its channel closed and
// then its process ended). status is a wait status when `reaped`.
struct TaskExit {
    pid_t pid = 0;
    std::string label;
    Privilege privilege = Privilege::ordinary;
    bool reaped = false;
    int status = 0;
};

struct Stats {
    uint32_t tasks = 0;
    uint32_t ports = 0;
    uint32_t names = 0;
    uint32_t queuedMessages = 0;
    uint32_t memoryFiles = 0;
    uint32_t parkedCalls = 0;
    uint64_t queuedBytes = 0;
};

// A live task, as launchd and its tools list it.
struct TaskInfo {
    pid_t pid = 0;
    std::string label;
    Privilege privilege = Privilege::ordinary;
    bool spawned = false;  // started by this kernel (not a tool that attached)
};

class Kernel {
public:
    // `socketPath` empty: no socket for tools to attach through.
    static plat::Result<std::unique_ptr<Kernel>> create(const std::string& socketPath);
    // A kernel for a device folder, listening at DEVICE/.simulator/kernel.sock (the
    // state folder reached through the device's jail).
    static plat::Result<std::unique_ptr<Kernel>> forDevice(const std::string& deviceRoot);
    ~Kernel();

    // Starts a program as a task; its channel is inherited and named in MV_KERNEL_FD.
    plat::Result<pid_t> spawn(const SpawnRequest& request);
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
