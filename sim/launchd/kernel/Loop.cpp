// The kernel's loop: the public face launchd, tests and fuzzing use, setting up
// the listening socket, accepting tools that attach (each bounded, and given the
// privilege of its process), and the turn that waits for what is ready.
#include "KernelImpl.h"

#include <plat/StateFolder.h>
#include <plat/mach/SpinBudget.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace launchd {

// Deadlines of parked calls are compared with this value, so it comes from a clock that setting
// the system's time does not move. 2 s and 5 ns give 2000000005.
uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

// Tasks that attach through the socket: at most this many from one process, and
// this many in all, so a tool that keeps connecting cannot take the kernel's
// descriptors from launchd's own jobs.
constexpr size_t kMaxConnectionsPerProcess = 16;
constexpr size_t kMaxAttached = 256;

// The label for a tool that attaches. When the process is already gone the file cannot be read and
// the line stays empty; "tool" stands in, so the label is not empty.
std::string commOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s.empty() ? "tool" : s;
}

// Lifting the soft limit as far as the hard one needs no privilege. A failure is ignored, and the
// kernel goes on with the limit it has.
void raiseFileLimit() {
    rlimit r;
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

}  // namespace

// ---- setup ------------------------------------------------------------------------------

Kernel::Kernel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, because the unique_ptr that holds it has to be able
// to delete it.
Kernel::~Kernel() = default;

Kernel::Impl::~Impl() {
    // The ids are copied first and each is looked up again: teardown may take tasks out of the
    // map, which would break a walk over the map itself.
    std::vector<uint32_t> ids;
    for (auto& [id, t] : tasks) ids.push_back(id);
    for (uint32_t id : ids)
        if (auto it = tasks.find(id); it != tasks.end()) {
            if (it->second->pidfd >= 0) ::close(it->second->pidfd);
            it->second->pidfd = -1;
            teardown(*it->second);
        }
    names.clear();
    // Descriptors given to watch() stay open, since they belong to whoever passed them in.
    for (auto& [fd, w] : watches)
        if (w.kind == Watch::listener) ::close(fd);
    if (socketFolder >= 0) {
        ::unlinkat(socketFolder, socketName.c_str(), 0);
        ::close(socketFolder);
    }
    if (epoll >= 0) ::close(epoll);
}

plat::Result<std::unique_ptr<Kernel>> Kernel::create(const std::string& socketPath) {
    // Without a path there is no listener: tasks then come through adopt, addLoopbackTask or a
    // spawn.
    if (socketPath.empty()) return createIn(-1, "", "");
    std::filesystem::path path(socketPath);
    // The path needs a folder part: "kernel.sock" alone has an empty parent, which open refuses,
    // while "./kernel.sock" works.
    int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return plat::Result<std::unique_ptr<Kernel>>::failure("no folder for the kernel's socket: " +
                                                              path.parent_path().string());
    return createIn(dir, path.filename().string(), socketPath);
}

// Takes over `dir`: it is closed on each failure below, and on success belongs to Impl, which
// closes it at the end. `shown` serves error texts alone.
plat::Result<std::unique_ptr<Kernel>> Kernel::createIn(int dir, const std::string& name, const std::string& shown) {
    using R = plat::Result<std::unique_ptr<Kernel>>;
    raiseFileLimit();
    auto impl = std::make_unique<Impl>();
    impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl->epoll < 0) {
        if (dir >= 0) ::close(dir);
        return R::failure(std::string("epoll: ") + std::strerror(errno));
    }
    impl->inbuf.resize(wire::kMaxFrame + wire::kMaxPrefix + 64);
    if (dir >= 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // sun_path holds about a hundred bytes, so a deep folder would not fit. Going through the
        // open folder's descriptor keeps the path short and reaches that same folder even if it is
        // renamed meanwhile.
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir, name.c_str());
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket left by a kernel that died is taken over; a live one is not.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::close(fd);
            ::close(dir);
            return R::failure("a kernel is already running at " + shown);
        }
        ::unlinkat(dir, name.c_str(), 0);
        // bind creates the socket's file with the mode the umask leaves, so 077 shuts out group
        // and others from the first moment. The umask belongs to the whole process and is put back
        // at once.
        mode_t old = ::umask(077);
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (rc != 0 || ::listen(fd, 64) != 0) {
            // The text is made before the closes, which could overwrite errno. If bind failed,
            // listen was not tried, so errno is still bind's.
            std::string why = "cannot listen at " + shown + ": " + std::strerror(errno);
            ::close(fd);
            ::close(dir);
            return R::failure(why);
        }
        impl->listener = fd;
        impl->socketFolder = dir;
        impl->socketName = name;
        impl->addWatch(fd, Watch{Watch::listener, nullptr, {}}, EPOLLIN);
    }
    return std::unique_ptr<Kernel>(new Kernel(std::move(impl)));
}

plat::Result<std::unique_ptr<Kernel>> Kernel::forDevice(const std::string& deviceRoot) {
    // Through the device's jail: a link in the state folder's place resolves within the device.
    int dir = plat::state::openFolder(deviceRoot, true);
    if (dir < 0)
        return plat::Result<std::unique_ptr<Kernel>>::failure("no state folder (.simulator) in " + deviceRoot + ": " +
                                                              std::strerror(errno));
    // The kernel holds every task's regions in flight: no other process of the user
    // may reach them through /proc/<kernel>/fd or its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    return createIn(dir, "kernel.sock", deviceRoot + "/.simulator/kernel.sock");
}

plat::Result<void> Kernel::adopt(int fd, pid_t pid, Privilege privilege, const std::string& label) {
    if (fd < 0) return plat::Result<void>::failure("no channel");
    Task* t = impl_->newTask(fd, pid, privilege, label);
    impl_->watchPidfd(*t);
    return {};
}

// Joins the calling process to its own kernel: one end becomes the task's channel, the other goes
// to the caller, who must close it. No pidfd is watched, since the pid is this process's own and
// its exit would end the kernel too.
plat::Result<int> Kernel::addLoopbackTask(Privilege privilege, const std::string& label) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return plat::Result<int>::failure(std::strerror(errno));
    impl_->newTask(sv[0], ::getpid(), privilege, label);
    return sv[1];
}

std::vector<TaskInfo> Kernel::tasks() const {
    std::vector<TaskInfo> out;
    for (auto& [id, t] : impl_->tasks)
        if (!t->dead && t->pidfd >= 0)
            out.push_back(TaskInfo{t->pid, t->label, t->privilege, t->child, static_cast<uint32_t>(t->parked.size())});
    return out;
}

// Signals go through the pidfd, because a pid could by now belong to another process. The child
// test matters as well: an attached tool's label is its process name, which may equal a job's.
// Returns the pids whose signal was sent.
std::vector<pid_t> Kernel::signalSpawned(const std::string& label, int signal) {
    std::vector<pid_t> hit;
    for (auto& [id, t] : impl_->tasks)
        if (t->child && !t->dead && t->pidfd >= 0 && t->label == label &&
            ::syscall(SYS_pidfd_send_signal, t->pidfd, signal, nullptr, 0) == 0)
            hit.push_back(t->pid);
    return hit;
}

void Kernel::onTaskExit(std::function<void(const TaskExit&)> callback) { impl_->exitCallback = std::move(callback); }

// The watch is level-triggered: `ready` runs again on each turn while the descriptor stays
// readable, so it has to consume what is there.
void Kernel::watch(int fd, std::function<void()> ready) {
    impl_->addWatch(fd, Watch{Watch::user, nullptr, std::move(ready)}, EPOLLIN);
}

void Kernel::unwatch(int fd) { impl_->dropWatch(fd); }

Stats Kernel::stats() const { return impl_->stats(); }
// Sets a flag and wakes nobody: a run asleep in poll sees it once something else ends the wait.
// Called from a handler or a `ready`, it takes effect when that turn ends.
void Kernel::stop() { impl_->stopping = true; }

// When nothing is ready the kernel looks again for a short while (as long as its
// recent idle spells were that short, see SpinBudget.h), then sleeps on its
// channels: a task's next frame of an exchange finds it awake, and an idle device
// costs no CPU.
void Kernel::run() {
    // A stop made before run starts is forgotten, and a stopped kernel can be run again.
    impl_->stopping = false;
    wire::SpinBudget spin;
    while (!impl_->stopping) {
        const uint64_t idle = monotonicNs();
        int handled = 0;
        while (!impl_->stopping && monotonicNs() - idle < spin.ns() && (handled = impl_->poll(0)) == 0)
            wire::SpinBudget::pause();
        if (impl_->stopping) break;
        // Reached with nothing handled once the budget is spent; otherwise poll(0) has already
        // done this turn's work.
        if (!handled) impl_->poll(-1);
        // The spell runs from the start of the turn and includes the handling done by the poll
        // that ended it.
        spin.ended(monotonicNs() - idle);
    }
}

// ---- the loop -----------------------------------------------------------------------------

namespace {
// Descriptor 7 of generation 3 becomes 0x0000000300000007; poll splits it again. The cast to 32
// bits keeps a descriptor's sign from spilling into the generation.
uint64_t tagOf(int fd, uint32_t generation) { return uint64_t{generation} << 32 | static_cast<uint32_t>(fd); }
}  // namespace

void Kernel::Impl::addWatch(int fd, Watch w, uint32_t events) {
    w.generation = nextGeneration++;
    // After the counter wraps, 0 is skipped: it is the value of a Watch that was never added.
    if (nextGeneration == 0) nextGeneration = 1;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tagOf(fd, w.generation);
    watches[fd] = std::move(w);
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}

void Kernel::Impl::setWatchEvents(int fd, uint32_t events) {
    auto it = watches.find(fd);
    if (it == watches.end()) return;
    epoll_event ev{};
    ev.events = events;
    // EPOLL_CTL_MOD replaces the data along with the mask, so the tag is given again with the same
    // generation. Otherwise poll would drop the descriptor's events as stale.
    ev.data.u64 = tagOf(fd, it->second.generation);
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
}

// To be called while the descriptor is still open, since epoll cannot remove a closed one by its
// number.
void Kernel::Impl::dropWatch(int fd) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    watches.erase(fd);
}

// Widened before multiplying: 5000 ms is 5000000000 ns, more than an int holds.
void Kernel::runOnce(int timeoutMs) { impl_->poll(timeoutMs < 0 ? -1 : int64_t{timeoutMs} * 1000000); }

void Kernel::Impl::accept() {
    for (;;) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // The usual end: the listener does not block, so this is reached when nobody else waits.
        // After another error, epoll reports the listener again while connections remain.
        if (c < 0) return;
        ucred cred{};
        // Only the device owner's own processes may attach, each within its bounds.
        if (!plat::state::peerIsThisUser(c, cred)) {
            ::close(c);
            continue;
        }
        // Counted before the newcomer becomes a task: with 16 live connections from its process,
        // the 17th is closed. Dead tasks that await teardown take no place.
        size_t attached = 0, fromThere = 0;
        for (auto& [id, t] : tasks)
            if (t->fromSocket && !t->dead) {
                ++attached;
                fromThere += t->pid == cred.pid;
            }
        if (attached >= kMaxAttached || fromThere >= kMaxConnectionsPerProcess) {
            ::close(c);
            continue;
        }
        Task* t = newTask(c, cred.pid, inheritedPrivilege(cred.pid), commOf(cred.pid));
        t->fromSocket = true;
        // copyin stamps these on the messages the task sends, so they come from the socket's peer
        // credentials and not from anything the tool says.
        t->uid = cred.uid;
        t->gid = cred.gid;
        watchPidfd(*t);
    }
}

// One turn: waits until an event, the timeout or the earliest parked deadline, handles at most 64
// events, then expires parked calls. The result counts stale events too, and is 0 when a deadline
// or a signal ended the wait.
int Kernel::Impl::poll(int64_t timeoutNs) {
    Impl& k = *this;
    uint64_t now = monotonicNs();
    uint64_t nextDeadline = 0;
    for (auto& w : k.parked)
        if (w->deadline && (!nextDeadline || w->deadline < nextDeadline)) nextDeadline = w->deadline;
    timespec ts{}, *tsp = nullptr;
    int64_t waitNs = timeoutNs;
    if (nextDeadline) {
        // A deadline already past gives 0, so the wait returns at once; the cap keeps a far one
        // within the signed range.
        int64_t d =
            nextDeadline > now ? static_cast<int64_t>(std::min<uint64_t>(nextDeadline - now, INT64_MAX / 2)) : 0;
        // With a timeout of 10 ms and a deadline 3 ms away the wait is 3 ms; with no timeout the
        // deadline alone bounds it.
        if (waitNs < 0 || d < waitNs) waitNs = d;
    }
    // A null timespec lets epoll wait without end. 1500000000 ns splits into 1 s and 500000000 ns.
    if (waitNs >= 0) {
        ts.tv_sec = waitNs / 1000000000;
        ts.tv_nsec = waitNs % 1000000000;
        tsp = &ts;
    }
    epoll_event events[64];
    int n = ::epoll_pwait2(k.epoll, events, 64, tsp, nullptr);
    for (int i = 0; i < n; ++i) {
        const int fd = static_cast<int>(static_cast<uint32_t>(events[i].data.u64));
        auto it = k.watches.find(fd);
        // Gone, or its descriptor reused since this batch was taken: not this watch's event.
        if (it == k.watches.end() || it->second.generation != events[i].data.u64 >> 32) continue;
        // A copy, because the handler may add or drop watches, even its own, which would destroy
        // the callback while it runs.
        Watch w = it->second;
        switch (w.kind) {
            case Watch::listener:
                k.accept();
                break;
            case Watch::channel:
                // Writing comes first, and it can leave the task dead, so that is tested again
                // before reading.
                if (events[i].events & EPOLLOUT) k.flush(*w.task);
                if (!w.task->dead && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP | EPOLLERR)))
                    k.readChannel(*w.task, events[i].events & (EPOLLHUP | EPOLLRDHUP | EPOLLERR));
                break;
            case Watch::pidfd:
                k.handlePidfd(*w.task);
                break;
            case Watch::user:
                if (w.ready) w.ready();
                break;
        }
        // Deferred work is settled before the next event, so an event in this batch for a watch
        // dropped here fails the lookup above.
        k.drainDeferred();
    }
    // The clock is read again, since the wait and the handlers took time. Ending parked calls may
    // defer more work, hence the second drain.
    k.expireParked(monotonicNs());
    k.drainDeferred();
    return std::max(n, 0);
}

}  // namespace launchd
