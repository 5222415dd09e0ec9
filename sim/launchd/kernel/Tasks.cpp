// Task life: a new task and its greeting, its privilege (from how launchd started
// its process, never from what it says), a task cut off and torn down, the end of
// its process, spawning, and the calls that list tasks and the kernel's figures.
#include "KernelImpl.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <spawn.h>

extern char** environ;

namespace launchd {

namespace {

// Gives -1 for pid 0 or below, which is how a channel with no known process is recorded. The
// kernel opens every pidfd close-on-exec, so no flag is needed for that.
int openPidfd(pid_t pid) {
    if (pid <= 0) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace

// Only the mapping is given back here. The task's descriptors must already have been closed by
// teardown and handlePidfd.
Task::~Task() {
    if (bulk) ::munmap(bulk, wire::kBulkSize);
}

// Takes over fd, which teardown later closes. The returned pointer is owned by the tasks map and
// dies when the id is erased there. The caller fills in child, job and the pidfd afterwards.
Task* Kernel::Impl::newTask(int fd, pid_t pid, Privilege privilege, std::string label) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto t = std::make_unique<Task>();
    t->id = nextTaskId++;
    t->fd = fd;
    t->pid = pid;
    // These are launchd's own ids, not ones read from the process at the other end.
    t->uid = ::geteuid();
    t->gid = ::getegid();
    t->privilege = privilege;
    t->label = std::move(label);
    std::random_device rd;
    t->space.rng.seed((uint64_t{rd()} << 32) ^ rd());
    // Both names exist before the task has said anything, so onHello has only to report them.
    t->selfName = insert(*t, Entry{nullptr, nullptr, MACH_PORT_TYPE_SEND, 1, Special::taskSelf});
    t->bootstrapName = insert(*t, Entry{nullptr, nullptr, MACH_PORT_TYPE_SEND, 1, Special::bootstrap});
    Task* raw = t.get();
    tasks[t->id] = std::move(t);
    // The watch holds a raw pointer to the task, so it must be dropped before the task is erased.
    addWatch(fd, Watch{Watch::channel, raw, {}}, EPOLLIN | EPOLLRDHUP);
    return raw;
}

// Returns null once the task's count has reached kMaxPortsPerTask, so callers must check. The port
// is handed the same counter that the limit is tested against.
PortRef Kernel::Impl::newPort(Task& t) {
    if (*t.portsMade >= kMaxPortsPerTask) return nullptr;
    return std::make_shared<Port>(t.portsMade);
}

// If no pidfd can be had, t.pidfd stays negative and teardown erases the task at once instead of
// keeping it until its process ends.
void Kernel::Impl::watchPidfd(Task& t) {
    t.pidfd = openPidfd(t.pid);
    if (t.pidfd < 0) return;
    addWatch(t.pidfd, Watch{Watch::pidfd, &t, {}}, EPOLLIN);
}

// Maps a shared region into t.bulk and returns its descriptor for the caller to pass on. On
// failure it returns -1 and leaves t.bulk alone.
int Kernel::Impl::makeBulk(Task& t) {
    int fd = ::memfd_create("mach-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    void* p = MAP_FAILED;
    // The size must be set before the seals forbid changing it. With the size sealed, the task
    // cannot shrink the file and make the kernel's own access to the mapping fault.
    if (::ftruncate(fd, wire::kBulkSize) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = ::mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    ::madvise(p, wire::kBulkSize, MADV_DONTFORK);
    t.bulk = static_cast<uint8_t*>(p);
    return fd;
}

void Kernel::Impl::onHello(Task& t, const Incoming<wire::HelloCall>& in) {
    // The greeting comes once, first (Channel.cpp sends anything else here to cutOff).
    wire::HelloReply r{KERN_SUCCESS, t.selfName, t.bootstrapName, t.privilege};
    if (t.fromSocket) {
        // A tool may ask for less than its process has (the sandbox), never for more.
        const Privilege asked = in.call.privilege;
        // The privilege is a raw number off the wire, so its range is checked before it is used as
        // an enum value; sandboxed is the highest accepted.
        if (static_cast<uint32_t>(asked) > static_cast<uint32_t>(Privilege::sandboxed) ||
            (asked == Privilege::privileged && t.privilege != Privilege::privileged)) {
            r.ret = KERN_NO_ACCESS;
            answer(t, wire::kHello, in.seq, r);
            return cutOff(t);
        }
        // A request that mayTakeOn refuses is not an error here: the task keeps what it had, and
        // the reply tells it which privilege that is.
        if (plat::mach::sim::mayTakeOn(t.privilege, asked)) t.privilege = asked;
        r.privilege = t.privilege;
    }
    // Without a shared file the task sends and receives large regions as files.
    std::vector<int> bulk;
    if (int fd = makeBulk(t); fd >= 0) bulk.push_back(fd);
    answer(t, wire::kHello, in.seq, r, std::move(bulk));
    t.greeted = true;
}

// A process's privilege: that of the nearest of its ancestors (itself included)
// that launchd started as a task, or ordinary for one from outside the device.
Privilege Kernel::Impl::inheritedPrivilege(pid_t pid) {
    std::unordered_map<pid_t, Privilege> started;
    for (auto& [id, t] : tasks)
        if (t->child && t->pidfd >= 0) started[t->pid] = t->privilege;  // its process lives, channel or not
    // Climbs from child to parent. If 500 is unknown and its parent 400 is a sandboxed task, the
    // second round finds 400 and returns sandboxed. The depth limit bounds the number of /proc
    // reads.
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (auto it = started.find(pid); it != started.end()) return it->second;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": the name may hold anything, so read after its last ')'.
        auto close = stat.rfind(')');
        if (close == std::string::npos) break;
        char state = 0;
        int parent = 0;
        // For "70 (a) b) S 41 ..." the text after the last ')' gives state S and parent 41.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) break;
        pid = parent;
    }
    return Privilege::ordinary;
}

// ---- the end of a task -----------------------------------------------------------------

void Kernel::Impl::cutOff(Task& t) {
    // Only marks and queues the task. The teardown waits for drainDeferred, so a handler still
    // holding a Task reference can return normally after calling this.
    if (t.dead) return;
    t.cut = true;
    if (std::find(dying.begin(), dying.end(), t.id) == dying.end()) dying.push_back(t.id);
}

// Works in two stages. The first block runs once and releases what the task holds; the erase waits
// until the pidfd is closed. A spawned task whose channel is gone therefore stays in the map,
// dead, until handlePidfd sees its process end.
void Kernel::Impl::teardown(Task& t) {
    if (!t.dead) {
        t.dead = true;
        // Loops over a copy, so finishParked can change t.parked without upsetting the iteration.
        for (auto& w : std::vector<ParkedRef>(t.parked)) finishParked(w);
        for (auto it = unlocked.begin(); it != unlocked.end();) {
            it->second.erase(t.id);
            it = it->second.empty() ? unlocked.erase(it) : std::next(it);
        }
        destroySpace(t);
        // Frames that were never sent still own their descriptors, which would leak if the outbox
        // were simply cleared.
        for (auto& f : t.outbox)
            for (int fd : f.fds) ::close(fd);
        t.outbox.clear();
        if (t.fd >= 0) {
            // The watch goes before the close, because the descriptor number can be reused as soon
            // as it is closed.
            dropWatch(t.fd);
            ::close(t.fd);
            t.fd = -1;
        }
        // A task that attached is gone with its channel: nobody waits for its
        // process's end, so it holds nothing more from now on.
        if (!t.child && t.pidfd >= 0) {
            dropWatch(t.pidfd);
            ::close(t.pidfd);
            t.pidfd = -1;
        }
    }
    if (t.pidfd < 0) tasks.erase(t.id);
}

// Runs when the pidfd turns readable, meaning the process has ended. The exit record is copied
// first because the task may be erased before the callback gets it.
void Kernel::Impl::handlePidfd(Task& t) {
    TaskExit e;
    e.pid = t.pid;
    e.label = t.label;
    e.privilege = t.privilege;
    siginfo_t si{};
    // Only a spawned task is launchd's child and can be waited for. With WNOHANG waitid may
    // succeed with nothing to report, which the zeroed si_pid reveals.
    if (t.child && ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(t.pidfd), &si, WEXITED | WNOHANG) == 0 &&
        si.si_pid != 0) {
        e.reaped = true;
        // Rebuilds a classic wait status: exit code 3 becomes 0x300, while death by signal 9 stays
        // 9.
        e.status = si.si_code == CLD_EXITED ? W_EXITCODE(si.si_status, 0) : si.si_status;
    }
    dropWatch(t.pidfd);
    ::close(t.pidfd);
    t.pidfd = -1;
    const bool child = t.child;
    uint32_t id = t.id;
    // If the channel was already torn down, nothing is left but the map entry. Otherwise teardown
    // is queued and, with the pidfd now -1, will erase the task itself. An id queued twice does no
    // harm, since drainDeferred looks each one up.
    if (t.dead) tasks.erase(id);
    else dying.push_back(id);
    if (child && exitCallback) exitCallback(e);
}

void Kernel::Impl::drainDeferred() {
    // Repeats until both lists are empty, because a retried message can cut a task off and a
    // teardown can wake parked senders.
    while (!retries.empty() || !dying.empty()) {
        // The list is moved out first, so retries added during this pass wait for the next one.
        auto again = std::move(retries);
        retries.clear();
        for (auto& w : again) {
            if (w->done || w->task->dead) continue;
            Task& t = *w->task;
            uint32_t seq = w->seq;
            // Frame, descriptors and port are taken out of the parked call before finishParked
            // ends it. Clearing w->fds leaves the local list as the one owner, closed after
            // handleMsg.
            std::vector<uint8_t> frame = std::move(w->frame);
            std::vector<int> fds = std::move(w->fds);
            PortRef port = w->blockedOn;
            w->fds.clear();
            finishParked(w);
            retrying = true;
            handleMsg(t, seq, frame.data(), frame.size(), fds);
            retrying = false;
            for (int fd : fds) ::close(fd);
            // Refused for another reason: the room it was woken for goes to the next.
            if (port && !port->dead && port->queue.size() < port->qlimit) wakeSender(*port);
        }
        auto ids = std::move(dying);
        dying.clear();
        for (uint32_t id : ids)
            if (auto it = tasks.find(id); it != tasks.end()) teardown(*it->second);
    }
}

// ---- spawning -----------------------------------------------------------------------------

plat::Result<pid_t> Kernel::Impl::spawn(const SpawnRequest& request, const std::string& job) {
    using R = plat::Result<pid_t>;
    if (request.argv.empty()) return R::failure("nothing to spawn");
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return R::failure(std::strerror(errno));
    // The child's end without close-on-exec; every other descriptor of the kernel has it.
    int inherit = ::fcntl(sv[1], F_DUPFD, 3);
    ::close(sv[1]);
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string s(*e);
        std::string key = s.substr(0, s.find('='));
        // launchd's own value would name a descriptor that means nothing to the child; the right
        // one is added below.
        if (key == "MV_KERNEL_FD") continue;
        bool overridden = false;
        // The '=' is part of the comparison, so a request's "PATHS=x" does not displace an
        // inherited PATH.
        for (auto& o : request.env)
            if (o.compare(0, key.size() + 1, key + "=") == 0) overridden = true;
        if (!overridden) env.push_back(s);
    }
    for (auto& o : request.env) env.push_back(o);
    env.push_back("MV_KERNEL_FD=" + std::to_string(inherit));
    // Both arrays point into request.argv and env, so neither may change until the spawn call
    // returns.
    std::vector<char*> argv, envp;
    for (auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Blocked and ignored signals survive exec. main blocks SIGTERM, SIGINT and SIGHUP and ignores
    // SIGPIPE, so without this reset the child could not be ended by them.
    for (int s : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // A bare name such as "backboardd" is searched for on PATH; anything with a slash is used as a
    // path.
    int rc = request.argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data())
                 : ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    ::close(inherit);
    // posix_spawn returns the error number itself, so rc is used and not errno.
    if (rc != 0) {
        ::close(sv[0]);
        return R::failure("cannot start " + request.argv[0] + ": " + std::strerror(rc));
    }
    std::string label = request.label;
    if (label.empty()) label = std::filesystem::path(request.argv[0]).filename().string();
    Task* t = newTask(sv[0], pid, request.privilege, label);
    t->child = true;
    t->job = job;
    watchPidfd(*t);
    return pid;
}

plat::Result<pid_t> Kernel::spawn(const SpawnRequest& request) {
    // The job is the label, or else the whole argv[0]: "/bin/foo" gives job "/bin/foo" but the
    // task label "foo". An empty argv passes through and is refused by Impl::spawn.
    return impl_->spawn(request,
                        request.label.empty() ? request.argv.empty() ? std::string() : request.argv[0] : request.label);
}

void Kernel::Impl::onSpawn(Task& t, const Incoming<wire::SpawnCall>& in) {
    wire::SpawnReply r{KERN_SUCCESS, 0};
    // Captures r by reference, so each exit sends whatever r holds at that moment.
    auto done = [&] { answer(t, wire::kSpawn, in.seq, r); };
    const wire::SpawnCall& c = in.call;
    if (static_cast<uint32_t>(c.privilege) > static_cast<uint32_t>(Privilege::sandboxed)) {
        r.ret = KERN_INVALID_ARGUMENT;
        return done();
    }
    // Nobody starts a task with more privilege than its own; the sandbox starts none.
    if (t.privilege == Privilege::sandboxed || !plat::mach::sim::mayTakeOn(t.privilege, c.privilege)) {
        r.ret = KERN_NO_ACCESS;
        return done();
    }
    std::vector<std::string> strings;
    const uint8_t* p = in.tail();
    const size_t n = in.tailSize();
    size_t at = 0;
    // The tail is a run of NUL-terminated strings: label, arguments, then environment. With argc 2
    // and envc 1 it stops after four. An unterminated last string is dropped, which makes the
    // count below fall short.
    while (at < n && strings.size() < 1 + size_t{c.argc} + c.envc) {
        const void* end = std::memchr(p + at, 0, n - at);
        if (!end) break;
        size_t len = static_cast<const uint8_t*>(end) - (p + at);
        strings.emplace_back(reinterpret_cast<const char*>(p + at), len);
        at += len + 1;
    }
    if (c.argc == 0 || c.argc > 1024 || c.envc > 1024 || strings.size() != 1 + size_t{c.argc} + c.envc) {
        r.ret = KERN_INVALID_ARGUMENT;
        return done();
    }
    SpawnRequest request;
    request.label = strings[0];
    request.argv.assign(strings.begin() + 1, strings.begin() + 1 + c.argc);
    request.env.assign(strings.begin() + 1 + c.argc, strings.end());
    request.privilege = c.privilege;
    // A task's spawn runs no job of launchd's, whatever its label.
    auto pid = spawn(request, {});
    // The caller learns only that the spawn failed; the error text stays here.
    if (!pid) r.ret = KERN_FAILURE;
    else r.pid = *pid;
    done();
}

// ---- lists and figures ----------------------------------------------------------------------

void Kernel::Impl::onTasks(Task& t, const Incoming<wire::NoArgs>& in) {
    // Leaves room at the front for the reply header, which is written once the count is known.
    std::vector<uint8_t> body(sizeof(wire::TasksReply));
    uint32_t count = 0;
    for (auto& [id, task] : tasks) {
        if (task->dead) continue;
        wire::TaskEntry e{};
        e.pid = task->pid;
        e.privilege = task->privilege;
        e.spawned = task->child;
        e.parkedCalls = static_cast<uint32_t>(task->parked.size());
        // The entry starts zeroed and one byte is held back, so a longer label is cut but still
        // terminated.
        std::strncpy(e.label, task->label.c_str(), sizeof e.label - 1);
        auto* b = reinterpret_cast<const uint8_t*>(&e);
        body.insert(body.end(), b, b + sizeof e);
        ++count;
    }
    wire::TasksReply r{KERN_SUCCESS, count};
    std::memcpy(body.data(), &r, sizeof r);
    reply(t, wire::kTasks, in.seq, body.data(), body.size());
}

void Kernel::Impl::onStats(Task& t, const Incoming<wire::NoArgs>& in) {
    answer(t, wire::kStats, in.seq, wire::StatsReply{KERN_SUCCESS, 0, stats()});
}

// Dead tasks still waiting for their process's end are left out of the task and name counts.
Stats Kernel::Impl::stats() const {
    Stats s;
    for (auto& [id, t] : tasks)
        if (!t->dead) {
            ++s.tasks;
            s.names += static_cast<uint32_t>(t->space.entries.size());
        }
    s.ports = Port::live;
    s.queuedMessages = queuedMessages;
    s.memoryFiles = memoryFiles;
    s.parkedCalls = static_cast<uint32_t>(parked.size());
    // Adds one for each parked call with a deadline; 0 stands for none.
    for (auto& w : parked) s.timedWaits += w->deadline != 0;
    s.services = static_cast<uint32_t>(names.size());
    s.queuedBytes = queuedBytes;
    return s;
}

}  // namespace launchd
