// The kernel's loop: channels, task life and death, spawning.
#include "KernelImpl.h"

#include <plat/StateFolder.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

// Runs the kernel as an epoll loop over its listening socket, the tasks' channels, the process
// descriptors that report exits, and descriptors the host asked to watch. One poll turn looks up
// the owner of a ready descriptor, reads a frame, dispatches it and sends the answer, which waits
// in the task's outbox while the peer is not reading. Code deep in a call does not free a task: it
// puts the id in the dying list, and the drain after the event tears it down. A task's record goes
// once both its channel and its process descriptor are gone.
extern char** environ;

namespace launchd {

// Parked calls' deadlines are compared with this clock, so setting the wall clock neither expires
// nor extends them.
uint64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

namespace {

// A pidfd keeps naming the same process even if the pid number is reused, and turns readable when
// that process exits. On -1 the callers go on without exit tracking: such a task is dropped as
// soon as its channel closes.
int openPidfd(pid_t pid) {
    if (pid <= 0) return -1;
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// The process may be gone before its name is read; the file then yields nothing and the label
// falls back to "tool".
std::string commOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s.empty() ? "tool" : s;
}

// A task can cost the kernel two descriptors, its channel and its pidfd, besides those carried in
// queued frames, so the soft limit is lifted to the hard one.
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
Kernel::~Kernel() = default;

// Ids are gathered first because teardown erases from the map being walked.
Kernel::Impl::~Impl() {
    std::vector<uint32_t> ids;
    for (auto& [id, t] : tasks) ids.push_back(id);
    for (uint32_t id : ids)
        if (auto it = tasks.find(id); it != tasks.end()) {
            if (it->second->pidfd >= 0) ::close(it->second->pidfd);
            // teardown erases the record only when the pidfd is gone; without this reset the task
            // would stay in the map.
            it->second->pidfd = -1;
            teardown(*it->second);
        }
    names.clear();
    // Channels were closed by teardown. Descriptors given to watch stay open, as they belong to
    // the caller.
    for (auto& [fd, w] : watches)
        if (w.kind == Watch::listener) ::close(fd);
    if (socketFolder >= 0) {
        ::unlinkat(socketFolder, socketName.c_str(), 0);
        ::close(socketFolder);
    }
    if (epoll >= 0) ::close(epoll);
}

// An empty path makes a kernel without a listener, whose tasks come from adopt, addLoopbackTask
// and spawn. Otherwise the path needs a folder part: a bare "kernel.sock" has an empty parent,
// which open refuses.
plat::Result<std::unique_ptr<Kernel>> Kernel::create(const std::string& socketPath) {
    if (socketPath.empty()) return createIn(-1, "", "");
    std::filesystem::path path(socketPath);
    int dir = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return plat::Result<std::unique_ptr<Kernel>>::failure("no folder for the kernel's socket: " +
                                                              path.parent_path().string());
    return createIn(dir, path.filename().string(), socketPath);
}

plat::Result<std::unique_ptr<Kernel>> Kernel::createIn(int dir, const std::string& name, const std::string& shown) {
    using R = plat::Result<std::unique_ptr<Kernel>>;
    raiseFileLimit();
    auto impl = std::make_unique<Impl>();
    impl->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl->epoll < 0) {
        if (dir >= 0) ::close(dir);
        return R::failure(std::string("epoll: ") + std::strerror(errno));
    }
    impl->inbuf.resize(wire::kMaxFrame + 64);
    impl->ringbuf.resize(wire::kRingMaxFrame);
    if (dir >= 0) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir, name.c_str());
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // A socket left by a kernel that died is taken over; a live one is not.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ::close(fd);
            ::close(dir);
            return R::failure("a kernel is already running at " + shown);
        }
        ::unlinkat(dir, name.c_str(), 0);
        mode_t old = ::umask(077);
        int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (rc != 0 || ::listen(fd, 64) != 0) {
            std::string why = "cannot listen at " + shown + ": " + std::strerror(errno);
            ::close(fd);
            ::close(dir);
            return R::failure(why);
        }
        impl->listener = fd;
        impl->socketFolder = dir;
        impl->socketName = name;
        impl->watches[fd] = Watch{Watch::listener, nullptr, {}};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(impl->epoll, EPOLL_CTL_ADD, fd, &ev);
    }
    return std::unique_ptr<Kernel>(new Kernel(std::move(impl)));
}

plat::Result<std::unique_ptr<Kernel>> Kernel::forDevice(const std::string& deviceRoot) {
    // Through the device's jail: a link in the state folder's place resolves within the device.
    int dir = plat::state::openFolder(deviceRoot, true);
    if (dir < 0)
        return plat::Result<std::unique_ptr<Kernel>>::failure("no state folder (.simulator) in " + deviceRoot + ": " +
                                                              std::strerror(errno));
    // The last argument serves error texts; the bind itself goes through dir.
    return createIn(dir, "kernel.sock", deviceRoot + "/.simulator/kernel.sock");
}

// Takes ownership of fd and returns a pointer that stays valid until the record is erased, since
// the map holds the task by unique_ptr. Callers fill in the pidfd, child and fromSocket fields
// afterwards; that is in time, because no frame is read before the loop next polls.
Task* Kernel::Impl::newTask(int fd, pid_t pid, Privilege privilege, std::string label) {
    // Some callers pass a plain blocking socketpair end. Close-on-exec matters too: a copy held by
    // a spawned child would keep the channel open after the kernel closed its end.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto t = std::make_unique<Task>();
    t->id = nextTaskId++;
    t->fd = fd;
    t->pid = pid;
    // Defaults to the kernel's own ids; a task accepted from the socket gets its peer's ids
    // instead.
    t->uid = ::geteuid();
    t->gid = ::getegid();
    t->privilege = privilege;
    t->label = std::move(label);
    std::random_device rd;
    t->space.rng.seed((uint64_t{rd()} << 32) ^ rd());
    // These two names stand for the kernel's own services and have no port behind them. The task
    // learns them from the hello reply.
    t->selfName = insert(*t, Entry{nullptr, nullptr, MACH_PORT_TYPE_SEND, 1, Special::taskSelf});
    t->bootstrapName = insert(*t, Entry{nullptr, nullptr, MACH_PORT_TYPE_SEND, 1, Special::bootstrap});
    Task* raw = t.get();
    tasks[t->id] = std::move(t);
    watches[fd] = Watch{Watch::channel, raw, {}};
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    return raw;
}

// On success the kernel owns fd. If no pidfd can be opened for pid, the task still works, but its
// exit is not reported and tasks() leaves it out.
plat::Result<void> Kernel::adopt(int fd, pid_t pid, Privilege privilege, const std::string& label) {
    if (fd < 0) return plat::Result<void>::failure("no channel");
    Task* t = impl_->newTask(fd, pid, privilege, label);
    t->pidfd = openPidfd(pid);
    if (t->pidfd >= 0) {
        impl_->watches[t->pidfd] = Watch{Watch::pidfd, t, {}};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = t->pidfd;
        ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, t->pidfd, &ev);
    }
    return {};
}

// Makes a task that lives in the kernel's own process. The caller owns the returned end, and
// closing it ends the task; with no pidfd there is no exit callback.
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
        if (!t->dead && t->pidfd >= 0) out.push_back(TaskInfo{t->pid, t->label, t->privilege, t->child});
    return out;
}

// The signal goes through the pidfd, so it cannot reach a stranger that took over the pid. Several
// tasks may share a label; the result holds the pids whose signal was delivered.
std::vector<pid_t> Kernel::signalSpawned(const std::string& label, int signal) {
    std::vector<pid_t> hit;
    for (auto& [id, t] : impl_->tasks)
        if (t->child && !t->dead && t->pidfd >= 0 && t->label == label &&
            ::syscall(SYS_pidfd_send_signal, t->pidfd, signal, nullptr, 0) == 0)
            hit.push_back(t->pid);
    return hit;
}

void Kernel::onTaskExit(std::function<void(const TaskExit&)> callback) { impl_->exitCallback = std::move(callback); }

// The descriptor stays the caller's. The watch is level-triggered, so ready must consume the input
// or the loop comes straight back to it. Watching the same descriptor again replaces the callback;
// the second add fails and the first registration stays in force.
void Kernel::watch(int fd, std::function<void()> ready) {
    impl_->watches[fd] = Watch{Watch::user, nullptr, std::move(ready)};
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &ev);
}

// Call this before closing the descriptor; otherwise a new one with the same number would meet the
// old entry.
void Kernel::unwatch(int fd) {
    ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, fd, nullptr);
    impl_->watches.erase(fd);
}

Stats Kernel::stats() const { return impl_->stats(); }
// The flag is looked at between polls, so a sleeping loop notices it after its next wake-up. run
// clears it on entry, so a stop made before run does not count.
void Kernel::stop() { impl_->stopping = true; }

// After handling frames the kernel keeps polling for a short while before it
// sleeps: an exchange's next frame (a reply, the next request) usually follows
// within that window, and then costs no scheduler wake-up of the kernel. An idle
// kernel sleeps.
void Kernel::run() {
    constexpr uint64_t kPollWindowNs = 100000;
    impl_->stopping = false;
    uint64_t lastBusy = 0;
    while (!impl_->stopping) {
        uint64_t now = monotonicNs();
        bool polling = now - lastBusy < kPollWindowNs;
        if (impl_->poll(polling ? 0 : -1, polling) > 0) lastBusy = monotonicNs();
        else if (polling) sched_yield();
    }
}

// ---- the loop -----------------------------------------------------------------------------

void Kernel::runOnce(int timeoutMs) { impl_->poll(timeoutMs < 0 ? -1 : int64_t{timeoutMs} * 1000000); }

int Kernel::Impl::poll(int64_t timeoutNs, bool polling) {
    Impl& k = *this;
    const int fromRings = scanRings(polling);
    if (fromRings) timeoutNs = 0;
    uint64_t now = monotonicNs();
    uint64_t nextDeadline = 0;
    for (auto& w : k.parked)
        if (w->deadline && (!nextDeadline || w->deadline < nextDeadline)) nextDeadline = w->deadline;
    timespec ts{}, *tsp = nullptr;
    int64_t waitNs = timeoutNs;
    if (nextDeadline) {
        int64_t d =
            nextDeadline > now ? static_cast<int64_t>(std::min<uint64_t>(nextDeadline - now, INT64_MAX / 2)) : 0;
        if (waitNs < 0 || d < waitNs) waitNs = d;
    }
    if (waitNs >= 0) {
        ts.tv_sec = waitNs / 1000000000;
        ts.tv_nsec = waitNs % 1000000000;
        tsp = &ts;
    }
    epoll_event events[64];
    int n = ::epoll_pwait2(k.epoll, events, 64, tsp, nullptr);
    for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        auto it = k.watches.find(fd);
        if (it == k.watches.end()) continue;
        Watch w = it->second;
        switch (w.kind) {
            case Watch::listener: {
                for (;;) {
                    int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (c < 0) break;
                    ucred cred{};
                    socklen_t len = sizeof cred;
                    // Only the device owner's own processes may attach.
                    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                        ::close(c);
                        continue;
                    }
                    Task* t = k.newTask(c, cred.pid, Privilege::ordinary, commOf(cred.pid));
                    t->fromSocket = true;
                    t->uid = cred.uid;
                    t->gid = cred.gid;
                    t->pidfd = openPidfd(cred.pid);
                    if (t->pidfd >= 0) {
                        k.watches[t->pidfd] = Watch{Watch::pidfd, t, {}};
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = t->pidfd;
                        ::epoll_ctl(k.epoll, EPOLL_CTL_ADD, t->pidfd, &ev);
                    }
                }
                break;
            }
            case Watch::channel:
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
        k.drainDeferred();
    }
    k.expireParked(monotonicNs());
    k.drainDeferred();
    return std::max(n, 0) + fromRings;
}

int Kernel::Impl::scanRings(bool polling) {
    // Reused: this runs on every turn of a polling kernel.
    std::vector<uint32_t>& ids = ringTasks;
    ids.clear();
    for (auto& [id, t] : tasks)
        if (t->bulk && !t->dead) ids.push_back(id);
    if (polling) {
        for (uint32_t id : ids) {
            Task& t = *tasks[id];
            if (t.advertised) continue;
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(t.bulk + wire::kRingPollingAt))
                .store(1, std::memory_order_relaxed);
            t.advertised = anyAdvertised = true;
        }
    } else if (anyAdvertised) {
        for (uint32_t id : ids) {
            Task& t = *tasks[id];
            if (!t.advertised) continue;
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(t.bulk + wire::kRingPollingAt))
                .store(0, std::memory_order_relaxed);
            t.advertised = false;
        }
        anyAdvertised = false;
        // Against a task's write and its look at the word: one side sees the other's store.
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    // A bounded run from each task in turn, as with sockets.
    int handled = 0;
    for (uint32_t id : ids) {
        auto it = tasks.find(id);
        if (it == tasks.end()) continue;
        handled += drainRing(*it->second, 16);
        drainDeferred();
    }
    return handled;
}

namespace {

void fromRing(const uint8_t* ring, uint64_t offset, void* into, size_t size) {
    size_t at = static_cast<size_t>(offset % wire::kRingBytes);
    size_t first = std::min(size, wire::kRingBytes - at);
    std::memcpy(into, ring + at, first);
    std::memcpy(static_cast<uint8_t*>(into) + first, ring, size - first);
}

}  // namespace

int Kernel::Impl::drainRing(Task& t, int budget, bool evenPaused) {
    if (!t.bulk || !t.greeted) return 0;
    const uint8_t* ring = t.bulk + wire::kRingAt;
    std::atomic_ref<uint64_t> tailWord(*reinterpret_cast<uint64_t*>(t.bulk + wire::kRingTailAt));
    std::atomic_ref<uint64_t> headWord(*reinterpret_cast<uint64_t*>(t.bulk + wire::kRingHeadAt));
    // What was written by now, and no more: a task that keeps writing cannot keep the kernel here.
    const uint64_t tail = tailWord.load(std::memory_order_acquire);
    int done = 0;
    while (done < budget && !t.dead && !t.cut && (evenPaused || !t.readPaused)) {
        const uint64_t avail = tail - t.ringHead;
        if (avail == 0) break;
        wire::RingRecord r;
        if (avail > wire::kRingBytes || avail < sizeof r) {
            cutOff(t);
            break;
        }
        fromRing(ring, t.ringHead, &r, sizeof r);
        if (r.size < sizeof(wire::FrameHeader) || r.size > wire::kRingMaxFrame ||
            wire::ringRecordBytes(r.size) > avail || r.stamp < t.socketFrames) {
            cutOff(t);  // a record no honest task writes, or one that claims to come before a frame already handled
            break;
        }
        if (r.stamp > t.socketFrames) break;  // the socket's frames come first
        fromRing(ring, t.ringHead + sizeof r, ringbuf.data(), r.size);
        t.ringHead += wire::ringRecordBytes(r.size);
        headWord.store(t.ringHead, std::memory_order_release);
        std::vector<int> none;
        handleFrame(t, ringbuf.data(), r.size, none);
        ++done;
    }
    return done;
}

// Due calls are collected first, since finishing one changes the parked list. An earlier turn of
// the second loop may have finished a later call, hence the done check.
void Kernel::Impl::expireParked(uint64_t now) {
    std::vector<ParkedRef> due;
    for (auto& w : parked)
        if (w->deadline && w->deadline <= now) due.push_back(w);
    for (auto& w : due) {
        if (w->done) continue;
        Task& t = *w->task;
        uint32_t seq = w->seq;
        bool send = w->send;
        finishParked(w);
        replyMsg(t, seq, send ? MACH_SEND_TIMED_OUT : MACH_RCV_TIMED_OUT);
    }
}

// Runs parked calls marked for retry as if their frames had just arrived, then tears down dying
// tasks. Either step can feed the other list, so it repeats until both are empty.
void Kernel::Impl::drainDeferred() {
    while (!retries.empty() || !dying.empty()) {
        auto again = std::move(retries);
        retries.clear();
        for (auto& w : again) {
            if (w->done || w->task->dead) continue;
            Task& t = *w->task;
            uint32_t seq = w->seq;
            // The frame and its descriptors are moved out before the call is finished, so this
            // turn owns them and closes them after handling.
            std::vector<uint8_t> frame = std::move(w->frame);
            std::vector<int> fds = std::move(w->fds);
            w->fds.clear();
            finishParked(w);
            handleMsg(t, seq, frame.data(), frame.size(), fds);
            for (int fd : fds) ::close(fd);
        }
        // Ids rather than pointers: one may be listed twice or already be erased, and the lookup
        // then skips it.
        auto ids = std::move(dying);
        dying.clear();
        for (uint32_t id : ids)
            if (auto it = tasks.find(id); it != tasks.end()) teardown(*it->second);
    }
}

// ---- channels -----------------------------------------------------------------------------

void Kernel::Impl::readChannel(Task& t, bool hungUp) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    // One call per turn: the channel stays readable while more wait (the poll is
    // level-triggered), so no task starves the others and no read comes back empty.
    // Unanswered frames (releases, own-named allocations) are read on in the same
    // turn, a bounded run of them: the task's next call is usually right behind.
    // A task that hung up sends nothing more: what it left is read in one go, and
    // its end is seen before any other task's next call.
    constexpr int kOneWayRun = 16;
    drainRing(t, kOneWayRun);  // records from before the next socket frame, as after a pause
    bool more = true;
    for (int run = 0; more && !t.dead && !t.cut && !t.readPaused; ++run) {
        iovec iov{inbuf.data(), inbuf.size()};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(t.fd, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        std::vector<int> fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); n > 0 && c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* p = reinterpret_cast<const int*>(CMSG_DATA(c));
            fds.insert(fds.end(), p, p + count);
        }
        if (n <= 0 || (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
            for (int fd : fds) ::close(fd);
            if (n == 0) drainRing(t, INT_MAX, true);  // what it wrote before it went
            return cutOff(t);                         // closed, broken, or a frame no honest task sends
        }
        // The ring's records written before this frame was sent go first, all of them.
        drainRing(t, INT_MAX, true);
        if (t.dead || t.cut) {
            for (int fd : fds) ::close(fd);
            return;
        }
        ++t.socketFrames;
        wire::FrameHeader h{};
        if (static_cast<size_t>(n) >= sizeof h) std::memcpy(&h, inbuf.data(), sizeof h);
        handleFrame(t, inbuf.data(), static_cast<size_t>(n), fds);
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        more = hungUp || ((h.op & wire::kOneWay) && run + 1 < kOneWayRun);
    }
}

namespace {

// One frame, whole or not at all (the socket keeps frames apart).
ssize_t sendOut(int fd, const OutFrame& f) {
    iovec iov{const_cast<uint8_t*>(f.bytes.data()), f.bytes.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
    if (!f.fds.empty()) {
        m.msg_control = control;
        // The buffer length counts the padding and cmsg_len does not: on a 64-bit system one
        // descriptor gives 24 and 20. The frame must not carry more than kMaxFds.
        m.msg_controllen = CMSG_SPACE(sizeof(int) * f.fds.size());
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * f.fds.size());
        std::memcpy(CMSG_DATA(c), f.fds.data(), sizeof(int) * f.fds.size());
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. The peer gets
    // duplicates of the descriptors, so the caller still has its own to close.
    return ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// The list is cleared so that a second call cannot close numbers that have been reused since.
void closeAll(std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

// Owns f's descriptors: they are closed on sending or failure, or wait in the outbox with the
// frame.
void Kernel::Impl::writeFrame(Task& t, OutFrame f) {
    if (t.dead || t.fd < 0) return closeAll(f.fds);
    // A frame may go straight out only when none waits, or it would overtake earlier answers.
    if (t.outbox.empty()) {
        if (sendOut(t.fd, f) >= 0) return closeAll(f.fds);
        if (errno != EAGAIN) {
            closeAll(f.fds);
            return cutOff(t);
        }
    }
    // The task is not reading: hold its answers, and read no more of its calls.
    if (t.outbox.size() >= kMaxOutbox) {
        closeAll(f.fds);
        return cutOff(t);
    }
    t.outbox.push_back(std::move(f));
    if (!t.readPaused) {
        // Interest switches to writability alone. If input stayed on, the level-triggered poll
        // would return at once for calls the kernel is not going to read yet.
        t.readPaused = true;
        epoll_event ev{};
        ev.events = EPOLLOUT;
        ev.data.fd = t.fd;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, t.fd, &ev);
    }
}

// Sends the pieces straight from the caller's buffers, sparing a copy in the usual case. They need
// to live only as long as the call.
void Kernel::Impl::writeParts(Task& t, const iovec* parts, int count, std::vector<int> fds) {
    if (t.dead || t.fd < 0) return closeAll(fds);
    if (t.outbox.empty()) {
        msghdr m{};
        m.msg_iov = const_cast<iovec*>(parts);
        m.msg_iovlen = static_cast<size_t>(count);
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * wire::kMaxFds)];
        if (!fds.empty()) {
            m.msg_control = control;
            m.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
            cmsghdr* c = CMSG_FIRSTHDR(&m);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
        }
        if (::sendmsg(t.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return closeAll(fds);
        if (errno != EAGAIN) {
            closeAll(fds);
            return cutOff(t);
        }
    }
    // The send would block or others wait ahead, so the pieces are joined into a frame of its own,
    // which writeFrame can keep after the caller's buffers are gone.
    OutFrame f;
    for (int i = 0; i < count; ++i) {
        auto* b = static_cast<const uint8_t*>(parts[i].iov_base);
        f.bytes.insert(f.bytes.end(), b, b + parts[i].iov_len);
    }
    f.fds = std::move(fds);
    writeFrame(t, std::move(f));
}

// Sends waiting frames in order. If the socket fills again it returns with the channel still
// paused and still watched for writability; once the outbox is empty, reading resumes.
void Kernel::Impl::flush(Task& t) {
    while (!t.outbox.empty()) {
        if (sendOut(t.fd, t.outbox.front()) < 0) {
            if (errno != EAGAIN) cutOff(t);
            return;
        }
        closeAll(t.outbox.front().fds);
        t.outbox.pop_front();
    }
    // Cleared before the read below, whose loop does not touch a paused channel.
    t.readPaused = false;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = t.fd;
    ::epoll_ctl(epoll, EPOLL_CTL_MOD, t.fd, &ev);
    // Calls that arrived while paused are waiting in the socket.
    readChannel(t);
}

void Kernel::Impl::reply(Task& t, uint32_t op, uint32_t seq, const void* body, size_t size, std::vector<int> fds) {
    OutFrame f;
    f.fds = std::move(fds);
    f.bytes.resize(sizeof(wire::FrameHeader) + size);
    wire::FrameHeader h{op | wire::kReply, seq};
    std::memcpy(f.bytes.data(), &h, sizeof h);
    std::memcpy(f.bytes.data() + sizeof h, body, size);
    writeFrame(t, std::move(f));
}

void Kernel::Impl::handleFrame(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds) {
    wire::FrameHeader h;
    if (n < sizeof h) return cutOff(t);
    std::memcpy(&h, p, sizeof h);
    p += sizeof h;
    n -= sizeof h;
    if (!t.greeted) {
        if (h.op != wire::kHello || n < sizeof(wire::HelloCall)) return cutOff(t);
        wire::HelloCall c;
        std::memcpy(&c, p, sizeof c);
        wire::HelloReply r{KERN_SUCCESS, t.selfName, t.bootstrapName, static_cast<uint32_t>(t.privilege)};
        if (t.fromSocket) {
            // A tool from outside picks ordinary or sandboxed; privilege comes only from launchd.
            if (c.privilege == wire::kSandboxed) t.privilege = Privilege::sandboxed;
            else if (c.privilege != wire::kOrdinary) r.ret = KERN_NO_ACCESS;
            r.privilege = static_cast<uint32_t>(t.privilege);
        }
        if (r.ret != KERN_SUCCESS) {
            reply(t, wire::kHello, h.seq, &r, sizeof r);
            return cutOff(t);
        }
        // Without a shared file the task sends and receives large regions as files.
        std::vector<int> bulk;
        if (int fd = makeBulk(t); fd >= 0) bulk.push_back(fd);
        reply(t, wire::kHello, h.seq, &r, sizeof r, std::move(bulk));
        t.greeted = true;
        return;
    }
    if (h.op != wire::kMsg && !fds.empty()) return cutOff(t);
    if (h.op & wire::kOneWay) {
        // Only calls whose outcome the task can be sure of go unanswered: releases of
        // rights it holds, and receive rights under names of its own.
        uint32_t op = h.op & ~wire::kOneWay;
        if (op == wire::kDoorbell) return;  // its ring is read before any socket frame
        wire::PortCall c;
        if ((op != wire::kPortDeallocate && op != wire::kPortModRefs && op != wire::kPortAllocate) || n < sizeof c)
            return cutOff(t);
        std::memcpy(&c, p, sizeof c);
        return handlePort(t, op, h.seq, c, true);
    }
    switch (h.op) {
        case wire::kMsg:
            return handleMsg(t, h.seq, p, n, fds);
        case wire::kPortAllocate:
        case wire::kPortDeallocate:
        case wire::kPortModRefs:
        case wire::kPortGetRefs:
        case wire::kPortInsertRight:
        case wire::kPortType:
        case wire::kPortInsertMember:
        case wire::kPortExtractMember:
        case wire::kPortMoveMember: {
            wire::PortCall c;
            if (n < sizeof c) return cutOff(t);
            std::memcpy(&c, p, sizeof c);
            return handlePort(t, h.op, h.seq, c);
        }
        case wire::kBootstrapRegister:
        case wire::kBootstrapLookUp:
        case wire::kBootstrapCheckIn:
        case wire::kRocketUnlock: {
            wire::NameCall c;
            if (n < sizeof c) return cutOff(t);
            std::memcpy(&c, p, sizeof c);
            return handleName(t, h.op, h.seq, c);
        }
        case wire::kStats: {
            Stats s = stats();
            wire::StatsReply r{KERN_SUCCESS,  s.tasks,       s.ports, s.names,      s.queuedMessages,
                               s.memoryFiles, s.parkedCalls, 0,       s.queuedBytes};
            return reply(t, h.op, h.seq, &r, sizeof r);
        }
        case wire::kSpawn:
            return handleSpawn(t, h.seq, p, n);
        case wire::kTasks: {
            std::vector<uint8_t> body(sizeof(wire::TasksReply));
            uint32_t count = 0;
            for (auto& [id, task] : tasks) {
                if (task->dead) continue;
                wire::TaskEntry e{};
                e.pid = task->pid;
                e.privilege = static_cast<uint32_t>(task->privilege);
                e.parkedCalls = static_cast<uint32_t>(task->parked.size());
                std::strncpy(e.label, task->label.c_str(), sizeof e.label - 1);
                auto* b = reinterpret_cast<const uint8_t*>(&e);
                body.insert(body.end(), b, b + sizeof e);
                ++count;
            }
            wire::TasksReply r{KERN_SUCCESS, count};
            std::memcpy(body.data(), &r, sizeof r);
            return reply(t, h.op, h.seq, body.data(), body.size());
        }
        default:
            return cutOff(t);
    }
}

// ---- death ---------------------------------------------------------------------------------

void Kernel::Impl::cutOff(Task& t) {
    // Only marks the task, because callers up the stack still hold a reference to it. The cut flag
    // stops further reads at once, and drainDeferred does the teardown.
    if (t.dead) return;
    t.cut = true;
    if (std::find(dying.begin(), dying.end(), t.id) == dying.end()) dying.push_back(t.id);
}

// The task's rights go as Mach has them go: receive rights die (their queues with
// them, each send-once right inside notifying its port), send-once rights notify.
void Kernel::Impl::teardown(Task& t) {
    // The flag makes the release happen once, though teardown may be called again for the same
    // task.
    if (!t.dead) {
        t.dead = true;
        // Walks a copy, since finishing a call can change t.parked.
        for (auto& w : std::vector<ParkedRef>(t.parked)) finishParked(w);
        for (auto it = unlocked.begin(); it != unlocked.end();) {
            it->second.erase(t.id);
            it = it->second.empty() ? unlocked.erase(it) : std::next(it);
        }
        // Service names reserved for this task and not yet taken up become free again.
        std::erase_if(reserved, [&](const auto& r) { return r.second == t.id; });
        destroySpace(t);
        for (auto& f : t.outbox)
            for (int fd : f.fds) ::close(fd);
        t.outbox.clear();
        if (t.fd >= 0) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, t.fd, nullptr);
            // The watch goes before the close, so a new descriptor with the same number does not
            // meet an entry pointing at this task.
            watches.erase(t.fd);
            ::close(t.fd);
            t.fd = -1;
        }
    }
    // If the channel ended first, the record stays so that the exit can still be reported with its
    // label; handlePidfd then erases it.
    if (t.pidfd < 0) tasks.erase(t.id);
}

void Kernel::Impl::handlePidfd(Task& t) {
    // The details are copied out because the record may be erased before the callback runs.
    TaskExit e;
    e.pid = t.pid;
    e.label = t.label;
    e.privilege = t.privilege;
    siginfo_t si{};
    // Only the kernel's own children can be waited for. Waiting through the pidfd reaps exactly
    // this one, and a si_pid of 0 means nothing was reaped.
    if (t.child && ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(t.pidfd), &si, WEXITED | WNOHANG) == 0 &&
        si.si_pid != 0) {
        e.reaped = true;
        // Rebuilds a classic wait status: exit code 3 becomes 3 << 8 = 768, and death by signal 9
        // becomes 9.
        e.status = si.si_code == CLD_EXITED ? W_EXITCODE(si.si_status, 0) : si.si_status;
    }
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, t.pidfd, nullptr);
    watches.erase(t.pidfd);
    ::close(t.pidfd);
    t.pidfd = -1;
    uint32_t id = t.id;
    // With the channel already gone nothing else needs the record; otherwise teardown has yet to
    // release the task's rights, which happens after the callback.
    if (t.dead) tasks.erase(id);
    else dying.push_back(id);
    if (exitCallback) exitCallback(e);
}

// ---- spawning --------------------------------------------------------------------------------

plat::Result<pid_t> Kernel::spawn(const SpawnRequest& request) { return impl_->spawn(request); }

// Starts a child on one end of a socketpair and keeps the other as its channel. The child learns
// its descriptor number from MV_KERNEL_FD. The kernel closes its copy of the child's end after the
// spawn, so the child's death shows as a hang-up.
plat::Result<pid_t> Kernel::Impl::spawn(const SpawnRequest& request) {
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
        // The kernel may itself have inherited this variable, and its number would mean nothing to
        // the child.
        if (key == "MV_KERNEL_FD") continue;
        bool overridden = false;
        // The compare includes the "=", so for the key PATH an entry PATH=/bin overrides it while
        // PATHEXT=1 does not.
        for (auto& o : request.env)
            if (o.compare(0, key.size() + 1, key + "=") == 0) overridden = true;
        if (!overridden) env.push_back(s);
    }
    for (auto& o : request.env) env.push_back(o);
    env.push_back("MV_KERNEL_FD=" + std::to_string(inherit));
    // These arrays point into the strings of request.argv and env, so neither may change until the
    // spawn is done.
    std::vector<char*> argv, envp;
    for (auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked mask and ignored signals survive exec, so the child is given an empty mask and
    // default actions for these signals.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // A name without a slash is searched for along PATH; one with a slash is used as it is.
    int rc = request.argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data())
                 : ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    ::close(inherit);
    // These functions return the error number instead of setting errno.
    if (rc != 0) {
        ::close(sv[0]);
        return R::failure("cannot start " + request.argv[0] + ": " + std::strerror(rc));
    }
    std::string label = request.label;
    if (label.empty()) label = std::filesystem::path(request.argv[0]).filename().string();
    Task* t = newTask(sv[0], pid, request.privilege, label);
    // Lets handlePidfd reap the process and signalSpawned reach it.
    t->child = true;
    // Reserved before the task's first frame can be read: nobody checks in first.
    for (auto& name : request.machServices) reserved[name] = t->id;
    t->pidfd = openPidfd(pid);
    if (t->pidfd >= 0) {
        watches[t->pidfd] = Watch{Watch::pidfd, t, {}};
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = t->pidfd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, t->pidfd, &ev);
    }
    return pid;
}

// The call is followed by zero-terminated strings: the label, argc arguments, then envc
// environment entries. A frame too short for the fixed part cuts the task off; other errors are
// answered with a code.
void Kernel::Impl::handleSpawn(Task& t, uint32_t seq, const uint8_t* p, size_t n) {
    wire::SpawnReply r{KERN_SUCCESS, 0};
    wire::SpawnCall c;
    if (n < sizeof c) return cutOff(t);
    std::memcpy(&c, p, sizeof c);
    auto done = [&] { reply(t, wire::kSpawn, seq, &r, sizeof r); };
    // The range is checked before the value is cast to Privilege.
    if (c.privilege > wire::kSandboxed) {
        r.ret = KERN_INVALID_ARGUMENT;
        return done();
    }
    // Nobody starts a task with more privilege than its own; the sandbox starts none.
    auto asked = static_cast<Privilege>(c.privilege);
    if (t.privilege == Privilege::sandboxed ||
        (asked == Privilege::privileged && t.privilege != Privilege::privileged)) {
        r.ret = KERN_NO_ACCESS;
        return done();
    }
    std::vector<std::string> strings;
    size_t at = sizeof c;
    // With argc 2 and envc 1 this collects 1 + 2 + 1 = 4 strings and stops. The sum is taken in
    // size_t so that large counts do not wrap.
    while (at < n && strings.size() < 1 + size_t{c.argc} + c.envc) {
        const void* end = std::memchr(p + at, 0, n - at);
        // An unterminated tail is not taken, so the count falls short and the call is refused
        // below.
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
    // For argc 2 and envc 1, string 0 is the label, 1 and 2 are the arguments and 3 is the
    // environment.
    request.argv.assign(strings.begin() + 1, strings.begin() + 1 + c.argc);
    request.env.assign(strings.begin() + 1 + c.argc, strings.end());
    request.privilege = asked;
    // The request names no machServices, so a task started this way has none reserved. The failure
    // text stays here; the caller sees just KERN_FAILURE.
    auto pid = spawn(request);
    if (!pid) r.ret = KERN_FAILURE;
    else r.pid = *pid;
    done();
}

}  // namespace launchd
