/*
 * Makes this process a task of a simulated device's kernel over a Unix socket, then asks that
 * kernel for its figures, its task list and new processes. Both ways of attaching end in one
 * handshake, which publishes the connection and sets bootstrap_port once the kernel has accepted.
 * The later requests fetch that shared connection and fail when there is none, so attaching comes
 * first. Their replies land in a buffer kept per thread, and results are copied out of it before
 * they are returned.
 */
#include "Connection.h"

#include <mach/mach.h>
#include <plat/StateFolder.h>
#include <plat/mach/Simulator.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat::mach::sim {

namespace {

// Reused by the next kernelStats, spawn or tasks call on the same thread, so nothing returned may
// point into it.
thread_local Answer t_answer;

// Takes over fd: both failure paths close it, and on success the connection keeps it. The
// connection's fields are filled before setConnection, so other code cannot find it half made.
plat::Result<void> hello(int fd, Privilege asked) {
    auto* c = new Connection(fd);
    wire::HelloCall call{asked};
    iovec part{&call, sizeof call};
    Answer a;
    wire::HelloReply reply{};
    if (c->call(wire::kHello, &part, 1, nullptr, 0, a) != 0 || a.size < sizeof reply) {
        ::close(fd);
        delete c;
        return plat::Result<void>::failure("the kernel did not answer");
    }
    std::memcpy(&reply, a.data.get(), sizeof reply);
    for (int bulk : a.fds) {
        // The first descriptor that maps becomes the bulk area; later ones are closed unmapped. A
        // failed mmap does not fail the attach, and a mapping outlives the close of its
        // descriptor.
        void* p = c->bulk ? MAP_FAILED : ::mmap(nullptr, wire::kBulkSize, PROT_READ | PROT_WRITE, MAP_SHARED, bulk, 0);
        if (p != MAP_FAILED) {
            // A forked child is not this task: it must not write into the task's halves.
            ::madvise(p, wire::kBulkSize, MADV_DONTFORK);
            c->bulk = static_cast<uint8_t*>(p);
        }
        ::close(bulk);
    }
    if (reply.ret != KERN_SUCCESS) {
        // The refusal is handled after the mapping was made, so here that has to be undone too.
        if (c->bulk) ::munmap(c->bulk, wire::kBulkSize);
        ::close(fd);
        delete c;
        return plat::Result<void>::failure(reply.ret == KERN_NO_ACCESS ? "the kernel refused the privilege asked for"
                                                                       : "the kernel refused the task");
    }
    c->taskSelf = reply.taskSelf;
    c->bootstrap = reply.bootstrap;
    // The privilege the kernel answered with, not the one asked for.
    c->privilege = reply.privilege;
    setConnection(c);
    bootstrap_port = reply.bootstrap;
    return {};
}

}  // namespace

plat::Result<void> attachInherited(int fd) {
    // F_SETFD also proves that fd is open, and close-on-exec keeps the channel from programs this
    // process later executes. Until hello takes over, a failure leaves fd to the caller.
    if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return plat::Result<void>::failure("no kernel channel at descriptor " + std::to_string(fd));
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_SEQPACKET)
        return plat::Result<void>::failure("descriptor " + std::to_string(fd) + " is not a kernel channel");
    return hello(fd, Privilege::ordinary);
}

plat::Result<void> attachToDevice(const std::string& deviceRoot, Privilege privilege) {
    if (privilege == Privilege::privileged)
        return plat::Result<void>::failure("a tool from outside the device cannot be privileged");
    // Through the state folder's descriptor from the device's jail, so a long device
    // path still fits sun_path and a link cannot lead to another device's kernel.
    int dir = plat::state::openFolder(deviceRoot, false);
    if (dir < 0) return plat::Result<void>::failure("the device is not booted (no " + deviceRoot + "/.simulator)");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", plat::state::socketPath(dir, "kernel.sock").c_str());
    int fd = plat::state::isSocket(dir, "kernel.sock") ? ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
    // A missing socket file and a failed socket() both arrive as fd -1, so one test of rc covers
    // them. The folder stays open until connect returns because the path in addr goes through it.
    int rc = fd < 0 ? -1 : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(dir);
    if (rc != 0) {
        if (fd >= 0) ::close(fd);
        return plat::Result<void>::failure("the device's kernel is not running (" + deviceRoot + ")");
    }
    return hello(fd, privilege);
}

void detach() {
    setConnection(nullptr);
    bootstrap_port = MACH_PORT_NULL;
}

bool attached() { return connection() != nullptr; }

Privilege privilege() {
    Connection* c = connection();
    return c ? c->privilege : Privilege::ordinary;
}

plat::Result<KernelStats> kernelStats() {
    Connection* c = connection();
    if (!c) return plat::Result<KernelStats>::failure("not attached to a kernel");
    wire::StatsReply r{};
    if (c->ask<wire::kStats>({}, r, t_answer, nullptr, 0, false) != 0)
        return plat::Result<KernelStats>::failure("the kernel is gone");
    return r.stats;
}

plat::Result<pid_t> spawn(const SpawnRequest& request) {
    Connection* c = connection();
    if (!c) return plat::Result<pid_t>::failure("not attached to a kernel");
    if (request.argv.empty()) return plat::Result<pid_t>::failure("nothing to spawn");
    wire::SpawnCall call{request.privilege, static_cast<uint32_t>(request.argv.size()),
                         static_cast<uint32_t>(request.env.size()), 0};
    // One block of NUL-ended strings: label, arguments, environment. The counts in the call tell
    // where arguments end. With argv {"/bin/ls", "-l"}, env {"A=1"} and no label it holds ls,
    // /bin/ls, -l, A=1: 3 + 8 + 3 + 4 = 18 bytes, counts 2 and 1.
    std::string strings;
    std::string label = request.label;
    if (label.empty()) {
        label = request.argv[0];
        if (auto slash = label.rfind('/'); slash != std::string::npos) label.erase(0, slash + 1);
    }
    strings.append(label).push_back('\0');
    for (const auto& s : request.argv) strings.append(s).push_back('\0');
    for (const auto& s : request.env) strings.append(s).push_back('\0');
    if (strings.size() > wire::kMaxSpawnBytes) return plat::Result<pid_t>::failure("arguments too long");
    // Points into strings, which must stay unchanged until ask returns.
    iovec tail{strings.data(), strings.size()};
    wire::SpawnReply r{};
    if (c->ask<wire::kSpawn>(call, r, t_answer, &tail, 1, false) != 0)
        return plat::Result<pid_t>::failure("the kernel is gone");
    if (r.ret == KERN_NO_ACCESS) return plat::Result<pid_t>::failure("this task may not start that task");
    if (r.ret != KERN_SUCCESS) return plat::Result<pid_t>::failure("the kernel could not start " + request.argv[0]);
    return static_cast<pid_t>(r.pid);
}

plat::Result<std::vector<TaskInfo>> tasks() {
    Connection* c = connection();
    if (!c) return plat::Result<std::vector<TaskInfo>>::failure("not attached to a kernel");
    Answer& a = t_answer;
    wire::TasksReply r{};
    if (c->ask<wire::kTasks>({}, r, a, nullptr, 0, false) != 0)
        return plat::Result<std::vector<TaskInfo>>::failure("the kernel is gone");
    std::vector<TaskInfo> out;
    const uint8_t* p = a.data.get() + sizeof r;
    // Stops at the kernel's count or at the last entry that fits whole in the answer, whichever
    // comes first: a count of 5 with bytes for 3 gives 3.
    for (uint32_t i = 0; i < r.count && sizeof r + (i + 1) * sizeof(wire::TaskEntry) <= a.size; ++i) {
        wire::TaskEntry e;
        std::memcpy(&e, p + i * sizeof e, sizeof e);
        // Ends the label even if it fills its array, since it is read as a C string next.
        e.label[sizeof e.label - 1] = 0;
        out.push_back({e.pid, e.label, e.privilege, e.spawned != 0, e.parkedCalls});
    }
    return out;
}

}  // namespace plat::mach::sim
