/*
 * Starts a device's jobs, restarts the kept-alive ones when they end, and answers requests about
 * them from the control socket. A job's pid is 0 while it does not run, and most decisions turn on
 * that. Each exit reported by the kernel goes to taskEnded, which clears the pid and arms the
 * job's timer; when the timer fires, the job starts again, followed by the jobs that require it.
 * The list of spawned processes is written to disk along the way. Once shutdown sets stopping_,
 * nothing is restarted, and the kernel stops after the last spawned task has ended or the kill
 * rounds run out.
 */
#include "Supervisor.h"

#include <plat/StateFolder.h>
#include <plat/StateLog.h>

#include <simdevice/DeviceHost.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace launchd {

using namespace std::chrono_literals;

namespace {

const char* privilegeName(Privilege p) {
    switch (p) {
        case Privilege::privileged:
            return "privileged";
        case Privilege::sandboxed:
            return "sandboxed";
        default:
            return "ordinary";
    }
}

// The status means something only for a reaped task, so it is not decoded for others.
std::string describeStatus(const TaskExit& e) {
    if (!e.reaped) return "ended";
    if (WIFEXITED(e.status)) return "exited with status " + std::to_string(WEXITSTATUS(e.status));
    if (WIFSIGNALED(e.status)) return std::string("killed by signal ") + std::to_string(WTERMSIG(e.status));
    return "ended";
}

// Arms a one-shot timer and creates it when fd is negative; a caller that wants it to repeat arms
// it again. The delay is at least 1 ns because a zero value would disarm a timerfd, and a restart
// with a delay of 0 ms would not happen.
int armTimer(int fd, std::chrono::milliseconds after) {
    if (fd < 0) fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec timer{};
    auto ns = std::max<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(after).count(), 1);
    timer.it_value.tv_sec = ns / 1000000000;
    timer.it_value.tv_nsec = ns % 1000000000;
    ::timerfd_settime(fd, 0, &timer, nullptr);
    return fd;
}

// A timerfd stays readable until it is read, so each timer callback drains it first.
void drainTimer(int fd) {
    uint64_t n;
    [[maybe_unused]] ssize_t r = ::read(fd, &n, sizeof n);
}

}  // namespace

Supervisor::Supervisor(Kernel& kernel, std::string deviceRoot, std::string binDir)
    : kernel_(kernel),
      root_(std::move(deviceRoot)),
      bin_(std::move(binDir)),
      control_(kernel_, root_, [this](const std::vector<std::string>& words) { return answer(words); }) {
    state_ = plat::state::openFolder(root_, false);
    // The record is written after taskEnded, so it reflects what that step changed.
    kernel_.onTaskExit([this](const TaskExit& e) {
        taskEnded(e);
        recordProcesses();
    });
}

Supervisor::~Supervisor() {
    for (auto& j : jobs_)
        if (j.timer >= 0) {
            kernel_.unwatch(j.timer);
            ::close(j.timer);
        }
    if (graceTimer_ >= 0) {
        kernel_.unwatch(graceTimer_);
        ::close(graceTimer_);
    }
    if (recordTimer_ >= 0) {
        kernel_.unwatch(recordTimer_);
        ::close(recordTimer_);
    }
    if (state_ >= 0) {
        // Every process has ended with the kernel: nothing is left to end by pid.
        ::unlinkat(state_, simdevice::kProcessRecord, 0);
        ::close(state_);
    }
}

// Runs after each start and exit, and every 500 ms from its own timer, which picks up spawned
// tasks that came by another way than start. The first call arms that timer and writes even an
// empty list. Later calls write when the list has changed or the last write failed.
bool Supervisor::recordProcesses() {
    std::vector<simdevice::RecordedProcess> now;
    for (auto& t : kernel_.tasks())
        if (t.spawned)
            if (uint64_t start = simdevice::startTimeOf(t.pid)) now.push_back({t.pid, start, t.label});
    if (recordTimer_ < 0) {
        recordTimer_ = armTimer(-1, 500ms);
        kernel_.watch(recordTimer_, [this] {
            drainTimer(recordTimer_);
            armTimer(recordTimer_, 500ms);
            recordProcesses();
        });
    } else if (now == recorded_ && !recordFailed_) {
        return true;
    }
    const bool ok = state_ >= 0 && simdevice::writeProcessRecord(state_, now);
    // Logged for the first failure in a row, not twice a second for as long as the disk is full.
    if (!ok && !recordFailed_) log("cannot record the device's processes in .simulator/launchd.processes");
    recordFailed_ = !ok;
    if (ok) recorded_ = std::move(now);
    return ok;
}

void Supervisor::add(JobSpec definition) {
    // Loaded: from now on the job's names are its own, whether it runs or not.
    kernel_.reserveServices(definition.name, definition.machServices);
    Job job;
    job.definition = std::move(definition);
    jobs_.push_back(std::move(job));
}

Supervisor::Job* Supervisor::find(const std::string& name) {
    for (auto& j : jobs_)
        if (j.definition.name == name) return &j;
    return nullptr;
}

// For a job that keeps ending at once the delays run 250, 500, 1000, 2000, 4000, 8000 and then
// 10000 ms. A life of ten seconds or more gives 0, so the next early end begins at 250 again.
std::chrono::milliseconds Supervisor::backoff(std::chrono::milliseconds lived, std::chrono::milliseconds previous) {
    // A job that ran a while restarts at once; one that keeps ending early waits
    // twice as long each time, up to ten seconds, so a crash loop cannot spin.
    if (lived >= 10s) return 0ms;
    if (previous < 250ms) return 250ms;
    return std::min<std::chrono::milliseconds>(previous * 2, 10s);
}

void Supervisor::log(const std::string& line) {
    std::fprintf(stderr, "launchd: %s\n", line.c_str());
    std::fflush(stderr);
    // launchd's output is launchd.log, shared with the processes it starts.
    if (state_ >= 0) plat::state::rotateIfLarge(STDERR_FILENO, state_, "launchd.log");
    simdevice::appendSystemLog(root_, "launchd", line);
}

void Supervisor::start(Job& job, const std::vector<std::string>& extraArgs) {
    SpawnRequest request;
    request.argv = job.definition.argv;
    request.argv.insert(request.argv.end(), extraArgs.begin(), extraArgs.end());
    request.privilege = job.definition.privilege;
    request.label = job.definition.name;
    auto pid = kernel_.spawn(request);
    if (!pid) {
        log("cannot start " + job.definition.name + ": " + pid.error());
        if (job.definition.keepAlive) {
            // A failed spawn counts as a life of no length, so the delay grows as it does for a
            // job that crashes at once.
            job.started = std::chrono::steady_clock::now();
            scheduleRestart(job);
        }
        return;
    }
    job.pid = *pid;
    job.started = std::chrono::steady_clock::now();
    recordProcesses();
    log("started " + job.definition.name + " (" + std::to_string(job.pid) + ")");
}

// Goes through the jobs in the order they were added. A job that requires another starts in this
// pass only if that one already has a pid, so the required job has to be added before it.
void Supervisor::startKeptAlive() {
    for (auto& j : jobs_)
        if (j.definition.keepAlive && j.pid == 0 &&
            (j.definition.requires_.empty() || (find(j.definition.requires_) && find(j.definition.requires_)->pid)))
            start(j);
}

void Supervisor::scheduleRestart(Job& job) {
    auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - job.started);
    job.delay = backoff(lived, job.delay);
    // The timer is created once for each job and reused, so its watch is registered the first time
    // only.
    bool fresh = job.timer < 0;
    job.timer = armTimer(job.timer, job.delay);
    if (fresh) {
        // The watch keeps this pointer for later restarts too, so the job must stay at this
        // address while it is watched.
        Job* j = &job;
        kernel_.watch(job.timer, [this, j] {
            drainTimer(j->timer);
            // The job may be running by now, started together with the one it requires.
            if (stopping_ || j->pid != 0) return;
            if (!j->definition.requires_.empty()) {
                Job* need = find(j->definition.requires_);
                if (need && need->pid == 0) return;  // started again once what it needs is up
            }
            ++j->restarts;
            start(*j);
            // What waited for this job starts with it.
            for (auto& other : jobs_)
                if (other.definition.requires_ == j->definition.name && other.definition.keepAlive && other.pid == 0 &&
                    j->pid != 0) {
                    ++other.restarts;
                    start(other);
                }
        });
    }
    if (job.delay.count() > 0)
        log("restarting " + job.definition.name + " in " + std::to_string(job.delay.count()) + " ms");
}

// Say B requires A and A ends: B gets SIGTERM and A's timer is armed. B's own exit then arms B's
// timer. If that fires while A is still down, it does nothing, and A's restart brings B back.
void Supervisor::taskEnded(const TaskExit& e) {
    Job* job = nullptr;
    for (auto& j : jobs_)
        if (j.pid == e.pid) job = &j;
    if (job) {
        // Cleared before anything else, since the steps below and the restart timer read 0 as not
        // running.
        job->pid = 0;
        log(job->definition.name + " (" + std::to_string(e.pid) + ") " + describeStatus(e));
        if (!stopping_) {
            // What needs this job ends with it and comes back after it.
            for (auto& other : jobs_)
                if (other.definition.requires_ == job->definition.name && other.pid > 0) ::kill(other.pid, SIGTERM);
            if (job->definition.keepAlive) scheduleRestart(*job);
        }
    }
    if (stopping_) {
        bool any = false;
        // The kernel's list may still hold the task that has just ended, so it is not counted as
        // one left.
        for (auto& t : kernel_.tasks())
            if (t.spawned && t.pid != e.pid) any = true;
        if (!any) kernel_.stop();
    }
}

void Supervisor::shutdown() {
    if (stopping_) return;
    // Set before the signals go out, so that the exits they cause restart nothing.
    stopping_ = true;
    log("shutting down");
    bool any = false;
    for (auto& t : kernel_.tasks())
        if (t.spawned) {
            any = true;
            kernel_.signalSpawned(t.label, SIGTERM);
        }
    // With no spawned task there will be no exit for taskEnded to act on, so the kernel is stopped
    // here.
    if (!any) return kernel_.stop();
    graceTimer_ = armTimer(-1, 3s);
    // SIGKILL goes out 3 s after the SIGTERM and again every 2 s. The fourth round, at about 9 s,
    // makes killRounds_ 4 and stops the kernel whatever is left.
    kernel_.watch(graceTimer_, [this] {
        drainTimer(graceTimer_);
        for (auto& t : kernel_.tasks())
            if (t.spawned) kernel_.signalSpawned(t.label, SIGKILL);
        armTimer(graceTimer_, 2s);
        // A process stuck in the kernel's D state does not keep launchd up for long.
        if (++killRounds_ > 3) kernel_.stop();
    });
}

plat::Result<void> Supervisor::listen() { return control_.listen(); }

// Replies start with "ok", with one line for each result after it, or with "error " and the
// reason; askLaunchd relies on both forms. A known word with the wrong number of arguments falls
// through to the unknown request at the end.
std::string Supervisor::answer(const std::vector<std::string>& words) {
    if (words.empty()) return "error empty request";
    const std::string& op = words[0];
    if (op == "tasks") {
        std::string out = "ok";
        for (auto& t : kernel_.tasks())
            out += "\n" + std::to_string(t.pid) + "\t" + privilegeName(t.privilege) + "\t" + t.label + "\t" +
                   (t.spawned ? "spawned" : "attached");
        return out;
    }
    if (op == "jobs") {
        std::string out = "ok";
        for (auto& j : jobs_)
            out += "\n" + j.definition.name + "\t" + std::to_string(j.pid) + "\t" + std::to_string(j.restarts);
        return out;
    }
    if (op == "kill" && words.size() == 3) {
        char* end = nullptr;
        long sig = std::strtol(words[1].c_str(), &end, 10);
        // The whole word must be a number from 0 to 64: "9" passes, while "9x" and "KILL" are
        // refused.
        if (!end || *end || sig < 0 || sig > 64) return "error not a signal: " + words[1];
        std::string out = "ok";
        for (pid_t pid : kernel_.signalSpawned(words[2], static_cast<int>(sig))) out += "\n" + std::to_string(pid);
        return out;
    }
    if (op == "start" && words.size() >= 2) {
        if (stopping_) return "error the device is shutting down";
        Job* job = find(words[1]);
        if (!job || job->definition.keepAlive) return "error no on-demand job named " + words[1];
        // A job that already runs is left as it is: the answer is its present pid, and the
        // arguments of this request are not used.
        if (job->pid == 0) start(*job, std::vector<std::string>(words.begin() + 2, words.end()));
        // start reports failure through the log alone, so a pid that is still 0 is the sign of it
        // here.
        if (job->pid == 0) return "error cannot start " + words[1];
        return "ok\n" + std::to_string(job->pid);
    }
    return "error unknown request: " + op;
}

}  // namespace launchd
