// A small task for the kernel tests, started by the kernel (its channel inherited)
// or attached to a device. Each mode is one role; results go to an out file as
// "key=value" lines, so the test reads what the task saw.
//   mach_helper probe NAME UNLOCKED OUT      the sandbox's answers
//   mach_helper serve NAME MODE [OUT]        MODE: reply (inline or out-of-line by the
//                                            asked size), hold (receive, never reply),
//                                            ignore (never receive)
//   mach_helper guess OUT NAME...            sends to names of another task
//   mach_helper ool-send NAME SIZE           one out-of-line region, then exit at once
//   mach_helper client NAME                  request after request until killed
//   mach_helper reattach ROOT NAME OUT       a second connection of this process (and one
//                                            of a child of it), asking to be ordinary
//   mach_helper hoard KIND CAP ROOT OUT      takes what KIND names until refused or CAP is
//                                            reached, says how many, and holds it until killed:
//                                            ports (moved into messages to itself), once
//                                            (send-once messages to itself), names (bootstrap
//                                            names), connections (to the kernel's socket), churn
//                                            (connections opened and closed, CAP times)
#include <mach/mach.h>
#include <plat/mach/Frame.h>
#include <plat/mach/Simulator.h>
#include <rocketbootstrap/rocketbootstrap.h>
#include <servers/bootstrap.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The size sits directly after the header, so a test can set it by writing the first four bytes of
// the body. The 24-byte header and these two words make the 32 bytes that the tests pass as send
// size.
struct Request {
    mach_msg_header_t header;
    uint32_t size;  // bytes asked for in the reply
    uint32_t pad;
};

// Both the answer serve gives and the single message oolSend posts have this shape; the bytes
// themselves travel through the out-of-line descriptor.
struct Reply {
    mach_msg_header_t header;
    mach_msg_body_t body;
    mach_msg_ool_descriptor_t ool;
    uint32_t inlineSize;
};

// A byte depends on its offset alone, modulo 256: offset 0 gives 3, offset 1 gives 10, offset 36
// gives 255 and offset 37 wraps to 6. A receiver can therefore check a region without knowing who
// filled it, and a prefix of a longer region is right for a shorter one.
uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// Registers a port under the name, reports the result, then plays the role the mode picks until it
// is killed. The exit status tells which step ended it early: 3 no port, 4 registration refused, 7
// a receive that failed.
int serve(const char* name, const std::string& mode, const char* out) {
    mach_port_t port;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port) != KERN_SUCCESS) return 3;
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    // The result is dropped on purpose of the role: an ordinary task is refused the unlock and
    // must still go on to register, which the sandbox tests rely on.
    rocketbootstrap_unlock(name);
    kern_return_t kr = bootstrap_register(bootstrap_port, name, port);
    // Written before the first receive and also when registration fails, so a test can wait for
    // this line and know either that the name is taken or why it is not.
    if (out) std::ofstream(out) << "register=" << kr << "\n" << std::flush;
    if (kr != KERN_SUCCESS) return 4;
    // The receive right stays alive while nothing is received, so requests remain queued at the
    // port until the task is killed.
    if (mode == "ignore") pause();
    union {
        Request req;
        uint8_t raw[256];
    } buf;
    for (;;) {
        kern_return_t r = mach_msg(&buf.req.header, MACH_RCV_MSG, 0, sizeof buf, port, 0, MACH_PORT_NULL);
        // Without MACH_RCV_LARGE Mach discards a message that does not fit, so the loop can simply
        // wait for the next one.
        if (r == MACH_RCV_TOO_LARGE) continue;
        if (r != MACH_MSG_SUCCESS) return 7;  // the kernel is gone
        // The send-once right held here is what ends the client's wait: when this task is killed
        // the right is destroyed unused, and the client receives MACH_NOTIFY_SEND_ONCE in place of
        // a reply.
        if (mode == "hold") continue;         // keeps the reply right in its space
        uint32_t size = buf.req.size;
        // A received header has the ports swapped from the sender's view: the client's local port,
        // its reply port, arrives as the remote one.
        mach_port_t replyPort = buf.req.header.msgh_remote_port;
        // Kept across requests and only ever grown. After a request for 8192 bytes, one for 64
        // reuses the same buffer and sends its first 64 bytes, which already hold the right
        // pattern.
        static uint8_t* payload = nullptr;
        static uint32_t payloadSize = 0;
        if (payloadSize < size) {
            free(payload);
            payload = static_cast<uint8_t*>(malloc(size));
            for (uint32_t i = 0; i < size; ++i) payload[i] = pattern(i);
            payloadSize = size;
        }
        Reply rep{};
        // Moving the send-once right spends it with the reply, so a successful answer leaves no
        // name behind. The complex bit is needed for the kernel to read the descriptor at all.
        rep.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MOVE_SEND_ONCE, 0) | MACH_MSGH_BITS_COMPLEX;
        rep.header.msgh_remote_port = replyPort;
        rep.header.msgh_size = sizeof rep;
        rep.body.msgh_descriptor_count = 1;
        // The data goes out of line whatever its size. The deallocate flag stays zero from the
        // initialiser, so the buffer remains this task's and can serve the next request.
        rep.ool.address = payload;
        rep.ool.size = size;
        rep.ool.copy = MACH_MSG_VIRTUAL_COPY;
        rep.ool.type = MACH_MSG_OOL_DESCRIPTOR;
        // A client may be killed before its answer comes, so a failed send must not end the
        // service; it lets go of the reply right and takes the next request.
        if (mach_msg(&rep.header, MACH_SEND_MSG, sizeof rep, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL) != KERN_SUCCESS)
            mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_SEND_ONCE, -1);
    }
}

// Makes a fresh reply port for each exchange and drops it afterwards, so a kill can land while a
// port, a queued request or a mapped reply exists. Exits with 5 if the service is not found.
int client(const char* name) {
    mach_port_t service;
    if (bootstrap_look_up(bootstrap_port, name, &service) != KERN_SUCCESS) return 5;
    for (;;) {
        mach_port_t replyPort;
        mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &replyPort);
        union {
            Request req;
            Reply rep;
            uint8_t raw[512];
        } buf{};
        // Copying the send right keeps the service name usable for the next round, while the reply
        // right is made anew from this round's receive right.
        buf.req.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, MACH_MSG_TYPE_MAKE_SEND_ONCE);
        buf.req.header.msgh_remote_port = service;
        buf.req.header.msgh_local_port = replyPort;
        buf.req.size = 8192;
        kern_return_t r = mach_msg(&buf.req.header, MACH_SEND_MSG | MACH_RCV_MSG, sizeof buf.req, sizeof buf, replyPort,
                                   0, MACH_PORT_NULL);
        // Each complex reply maps memory into this task, which has to be released every round or
        // the loop would grow without end. A send-once notification is a bare header and has
        // nothing to release.
        if (r == MACH_MSG_SUCCESS && (buf.rep.header.msgh_bits & MACH_MSGH_BITS_COMPLEX))
            vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(buf.rep.ool.address), buf.rep.ool.size);
        // Giving up the receive right destroys the reply port, so rounds do not pile up ports.
        mach_port_mod_refs(mach_task_self(), replyPort, MACH_PORT_RIGHT_RECEIVE, -1);
    }
}

// Runs every call whatever the previous one returned, and records each code for the test to
// compare. The order matters: a successful register makes the following check_in answer
// BOOTSTRAP_SERVICE_ACTIVE, while a job's own name is refused at register and then checked in.
int probe(const char* name, const char* unlockedName, const char* out) {
    std::ofstream o(out);
    mach_port_t port, found;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port);
    mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND);
    o << "register=" << bootstrap_register(bootstrap_port, name, port) << "\n";
    o << "check_in=" << bootstrap_check_in(bootstrap_port, name, &found) << "\n";
    o << "unlock=" << rocketbootstrap_unlock(name) << "\n";
    o << "look_up_locked=" << bootstrap_look_up(bootstrap_port, name, &found) << "\n";
    o << "rocket_locked=" << rocketbootstrap_look_up(bootstrap_port, name, &found) << "\n";
    o << "look_up_unlocked=" << bootstrap_look_up(bootstrap_port, unlockedName, &found) << "\n";
    // Cleared so that the type reported below belongs to this look-up and not to a right left over
    // from an earlier one.
    found = MACH_PORT_NULL;
    o << "rocket_unlocked=" << rocketbootstrap_look_up(bootstrap_port, unlockedName, &found) << "\n";
    mach_port_type_t type = 0;
    mach_port_type(mach_task_self(), found, &type);
    o << "rocket_unlocked_type=" << type << "\n";
    o << "done=1\n";
    return 0;
}

// Takes port names as numbers that are valid in the test's task and tries them in this one. The
// second call would destroy the port if a name did reach it, which is why the test also checks
// that its own rights are intact.
int guess(const char* out, int count, char** names) {
    std::ofstream o(out);
    for (int i = 0; i < count; ++i) {
        auto name = static_cast<mach_port_t>(std::strtoul(names[i], nullptr, 0));
        mach_msg_header_t h{};
        h.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0);
        h.msgh_remote_port = name;
        h.msgh_size = sizeof h;
        // With the timeout flag and a timeout of 0, a full queue gives an error instead of
        // blocking the task.
        o << "send" << i << "=" << mach_msg(&h, MACH_SEND_MSG | MACH_SEND_TIMEOUT, sizeof h, 0, 0, 0, 0) << "\n";
        o << "refs" << i << "=" << mach_port_mod_refs(mach_task_self(), name, MACH_PORT_RIGHT_RECEIVE, -1) << "\n";
    }
    o << "done=1\n";
    return 0;
}

// Asks for no reply, so the region must outlive its sender. Exits with 5 if the service is not
// found, 6 if the send fails and 0 once the message is queued.
int oolSend(const char* name, size_t size) {
    mach_port_t service;
    if (bootstrap_look_up(bootstrap_port, name, &service) != KERN_SUCCESS) return 5;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    for (size_t i = 0; i < size; ++i) static_cast<uint8_t*>(p)[i] = pattern(i);
    Reply m{};
    m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_COPY_SEND, 0) | MACH_MSGH_BITS_COMPLEX;
    m.header.msgh_remote_port = service;
    m.body.msgh_descriptor_count = 1;
    m.ool.address = p;
    m.ool.size = static_cast<mach_msg_size_t>(size);
    m.ool.copy = MACH_MSG_VIRTUAL_COPY;
    m.ool.type = MACH_MSG_OOL_DESCRIPTOR;
    if (mach_msg(&m.header, MACH_SEND_MSG, sizeof m, 0, 0, 0, 0) != KERN_SUCCESS) return 6;
    // The receiver's copy must not depend on this memory or this process.
    std::memset(p, 0, size);
    munmap(p, size);
    // Ends at once, without destructors or exit handlers, while the message may still be waiting
    // in the service's queue.
    _exit(0);
}

// What a further connection of this process, and one of its child, may do.
int reattach(const char* root, const char* name, const char* out) {
    std::ofstream o(out);
    // The child is forked on the second pass, after this process has already tried its further
    // connection. The parent only waits for it and leaves the loop.
    for (const char* who : {"self", "child"}) {
        pid_t child = 0;
        if (std::strcmp(who, "child") == 0 && (child = fork()) != 0) {
            int status = 0;
            waitpid(child, &status, 0);
            continue;
        }
        std::ofstream co;
        // In the first pass child is 0 too, because fork is never reached, so a zero alone does
        // not mark the forked process; the role has to be compared as well. The child writes to
        // OUT with ".child" added.
        std::ostream& w = child == 0 && std::strcmp(who, "child") == 0 ? (co.open(std::string(out) + ".child"), co) : o;
        auto attached = plat::mach::sim::attachToDevice(root, plat::mach::sim::Privilege::ordinary);
        w << "attached=" << (attached ? 1 : 0) << "\n";
        if (attached) {
            w << "privilege=" << static_cast<int>(plat::mach::sim::privilege()) << "\n";
            mach_port_t found = MACH_PORT_NULL;
            w << "look_up=" << bootstrap_look_up(bootstrap_port, name, &found) << "\n";
            auto spawned = plat::mach::sim::spawn({{"/bin/true"}, {}, plat::mach::sim::Privilege::ordinary, ""});
            w << "spawn=" << (spawned ? 1 : 0) << "\n";
        }
        // The flush empties the parent's stream before the next pass forks, so the child does not
        // inherit buffered lines. The child needs it too, since _exit runs no stream destructors.
        w << "done=1\n" << std::flush;
        if (child == 0 && std::strcmp(who, "child") == 0) _exit(0);
    }
    return 0;
}

// A connection to the kernel's socket that greeted: its descriptor, or -1.
int connectAndGreet(const char* root) {
    // A sequenced-packet socket keeps message boundaries, so one receive yields one whole frame.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/.simulator/kernel.sock", root);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    namespace wire = plat::mach::wire;
    struct {
        wire::FrameHeader h;
        wire::HelloCall c;
    } hello{{wire::kHello, 1}, {wire::Privilege::ordinary}};
    std::vector<int> fds;
    uint8_t answer[256];
    iovec iov{answer, sizeof answer};
    pollfd p{fd, POLLIN, 0};
    // The chain stops at the first failure: no wait without a sent frame, and no receive unless
    // something arrives within 5 seconds. The answer must be long enough to hold the four-byte
    // return code after its header.
    bool ok = wire::sendFrame(fd, &hello, sizeof hello) > 0 && poll(&p, 1, 5000) == 1 &&
              wire::receiveFrame(fd, &iov, 1, fds, 0).size >= static_cast<ssize_t>(sizeof(wire::FrameHeader) + 4);
    // Descriptors that came with the answer are closed even on failure, so a kept connection costs
    // this process just its socket.
    for (int f : fds) close(f);
    int32_t ret = -1;
    if (ok) std::memcpy(&ret, answer + sizeof(wire::FrameHeader), 4);
    if (!ok || ret != KERN_SUCCESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Nothing ever receives from home, so messages sent to it stay queued and keep hold of what they
// carry. The loop ends at the cap or at the first refusal, whose code goes into stopped.
int hoard(const std::string& kind, long cap, const char* root, const char* out) {
    mach_port_t home = MACH_PORT_NULL;
    if (mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &home) != KERN_SUCCESS) return 3;
    long made = 0;
    long stopped = 0;
    std::vector<int> kept;
    // The ports kind counts in whole messages, so it can pass the cap: with a cap of 100, made
    // goes 0, 60, 120.
    constexpr int kPerMessage = 60;
    struct {
        mach_msg_header_t header;
        mach_msg_body_t body;
        mach_msg_port_descriptor_t ports[kPerMessage];
    } m{};
    while (made < cap && stopped == 0) {
        if (kind == "ports" || kind == "once") {
            const bool ports = kind == "ports";
            std::memset(&m, 0, sizeof m);
            m.header.msgh_bits = MACH_MSGH_BITS(MACH_MSG_TYPE_MAKE_SEND_ONCE, 0) | (ports ? MACH_MSGH_BITS_COMPLEX : 0);
            m.header.msgh_remote_port = home;
            m.body.msgh_descriptor_count = ports ? kPerMessage : 0;
            for (int i = 0; ports && i < kPerMessage && stopped == 0; ++i) {
                kern_return_t kr = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &m.ports[i].name);
                if (kr != KERN_SUCCESS) stopped = kr;
                // Moving the receive right takes the port out of this task's name space and into
                // the queued message, so the hoard is held by the queue and not by names.
                m.ports[i].disposition = MACH_MSG_TYPE_MOVE_RECEIVE;
                m.ports[i].type = MACH_MSG_PORT_DESCRIPTOR;
            }
            // Ports allocated for an unfinished batch are not counted in made, though this task
            // still holds them.
            if (stopped) break;
            // The zero timeout turns a full queue into a refusal that can be recorded; a plain
            // send would block here for ever.
            kern_return_t kr =
                mach_msg(&m.header, MACH_SEND_MSG | MACH_SEND_TIMEOUT, ports ? sizeof m : sizeof m.header, 0, 0, 0, 0);
            if (kr != KERN_SUCCESS) stopped = kr;
            else made += ports ? kPerMessage : 1;
        } else if (kind == "names") {
            mach_port_insert_right(mach_task_self(), home, home, MACH_MSG_TYPE_MAKE_SEND);
            // The counter rises only on success, so each name is new: test.hoard.0, then
            // test.hoard.1.
            std::string name = "test.hoard." + std::to_string(made);
            kern_return_t kr = bootstrap_register(bootstrap_port, name.c_str(), home);
            if (kr != KERN_SUCCESS) stopped = kr;
            else ++made;
        } else if (kind == "connections" || kind == "churn") {
            // A failed connection has no kernel code to report, so stopped is just 1. Churn closes
            // each connection and still counts it; the other kind keeps them open until the
            // process dies.
            int fd = connectAndGreet(root);
            if (fd < 0) stopped = 1;
            else if (kind == "churn") close(fd), ++made;
            else kept.push_back(fd), ++made;
        } else {
            return 2;
        }
    }
    // Reported before the pause, so the test can read the count while everything is still held. A
    // stopped of 0 means the cap was reached without a refusal.
    std::ofstream(out) << "made=" << made << "\nstopped=" << stopped << "\ndone=1\n" << std::flush;
    pause();
    return 0;
}

}  // namespace

// The kernel channel must be attached before any mode runs, since they all make kernel calls.
// Status 2 stands for a missing or unusable channel and for arguments that match no mode.
int main(int argc, char** argv) {
    const char* fd = std::getenv(plat::mach::sim::kInheritedFdVariable);
    if (!fd) return 2;
    if (!plat::mach::sim::attachInherited(std::atoi(fd))) return 2;
    // Removed so that a process started from here does not take the number for a channel of its
    // own.
    unsetenv(plat::mach::sim::kInheritedFdVariable);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "probe" && argc == 5) return probe(argv[2], argv[3], argv[4]);
    if (mode == "serve" && argc >= 4) return serve(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
    if (mode == "guess" && argc >= 3) return guess(argv[2], argc - 3, argv + 3);
    if (mode == "ool-send" && argc == 4) return oolSend(argv[2], std::strtoul(argv[3], nullptr, 0));
    if (mode == "client" && argc == 3) return client(argv[2]);
    if (mode == "reattach" && argc == 5) return reattach(argv[2], argv[3], argv[4]);
    if (mode == "hoard" && argc == 6) return hoard(argv[2], std::strtol(argv[3], nullptr, 0), argv[4], argv[5]);
    return 2;
}
