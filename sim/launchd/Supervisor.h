// The device's process supervisor, beside the kernel in launchd: starts backboardd
// and SpringBoard, restarts them with back-off when they end (backboardd's end
// takes SpringBoard down with it, as a respring does), starts on-demand jobs,
// answers the control socket (task lists, device-scoped signals, job starts), and
// records every process the kernel started in the state folder.
//
// Runs entirely on the kernel's thread, through the kernel's watch() callbacks.
#pragma once

#include "ControlServer.h"

#include <launchd/Kernel.h>
#include <simdevice/ProcessRecord.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace launchd {

struct JobSpec {
    std::string name;               // the task's label, and what killall matches
    std::vector<std::string> argv;  // argv[0] an absolute path
    Privilege privilege = Privilege::privileged;
    bool keepAlive = true;
    std::string requires_;                       // a job that must be running first; its end ends this one
    std::vector<std::string> machServices = {};  // names only this job's task may check in
};

class Supervisor {
public:
    Supervisor(Kernel& kernel, std::string deviceRoot, std::string binDir);
    ~Supervisor();

    void add(JobSpec definition);
    // Listens at DEVICE/.simulator/launchd.sock.
    plat::Result<void> listen();
    // Writes the record of the processes the kernel started (.simulator/launchd.processes),
    // kept from then on as they start and end; false when it cannot be written.
    bool recordProcesses();
    void startKeptAlive();
    // Ends every spawned task (TERM, then KILL after a grace period), then stops the kernel.
    void shutdown();

    // A restart's delay after a run of `lived`, given the delay before it.
    static std::chrono::milliseconds backoff(std::chrono::milliseconds lived, std::chrono::milliseconds previous);

private:
    struct Job {
        JobSpec definition;
        pid_t pid = 0;
        std::chrono::steady_clock::time_point started{};
        std::chrono::milliseconds delay{0};
        int timer = -1;  // timerfd of a pending restart
        unsigned restarts = 0;
    };
    void start(Job& job, const std::vector<std::string>& extraArgs = {});
    void scheduleRestart(Job& job);
    void taskEnded(const TaskExit& e);
    std::string answer(const std::vector<std::string>& words);
    void log(const std::string& line);
    Job* find(const std::string& name);

    Kernel& kernel_;
    std::string root_, bin_;
    std::deque<Job> jobs_;  // stable addresses: timers hold them
    ControlServer control_;
    int state_ = -1;        // the state folder
    int recordTimer_ = -1;  // catches processes that tools started through the kernel
    std::vector<simdevice::RecordedProcess> recorded_;
    bool recordFailed_ = false;
    int graceTimer_ = -1;
    int killRounds_ = 0;
    bool stopping_ = false;
};

}  // namespace launchd
