// The kernel's objects: ports and port sets, rights in transit, messages, the
// entries of a name space, waiting calls, tasks. Single-threaded: only the kernel's
// loop touches them.
#pragma once

#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <plat/mach/Wire.h>

#include <deque>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace launchd {

namespace wire = plat::mach::wire;

struct Port;
struct PortSet;
struct Task;
using PortRef = std::shared_ptr<Port>;

enum class RightKind : uint8_t { none, send, sendOnce, receive };

// A right in transit, held by a queued message. A dead name sent as a send or
// send-once right travels as one with no port, and arrives as MACH_PORT_DEAD.
struct Right {
    PortRef port;
    RightKind kind = RightKind::none;
    bool deadName = false;
};

// A dead-name request: when the port dies, a notification naming `name` goes to `notify`.
struct DeadNameRequest {
    Task* task = nullptr;
    uint32_t name = 0;
    Right notify;
};

// A call that waits: a receive with nothing queued, or a send to a full queue.
struct Parked {
    bool send = false;
    bool done = false;
    Task* task = nullptr;
    uint32_t seq = 0;
    int32_t option = 0;
    uint32_t rcvSize = 0;
    uint64_t deadline = 0;  // monotonic ns; 0 waits without end
    // A send keeps its whole frame and is tried again when the queue has room.
    std::vector<uint8_t> frame;
    PortRef blockedOn;
    std::vector<int> fds;
};
using ParkedRef = std::shared_ptr<Parked>;

struct KMsg {
    std::vector<uint8_t> bytes;  // as sent; names and addresses in it are cleared
    Right dest, reply;
    std::vector<Right> ports;                    // the port descriptors' rights, in order
    std::vector<std::vector<Right>> portArrays;  // the out-of-line ports descriptors', in order
    struct Region {
        uint32_t size = 0;
        int fd = -1;               // a sealed memory file, or
        uint32_t smallOffset = 0;  // its bytes in `small`
    };
    std::vector<Region> regions;  // the out-of-line descriptors' regions, in order
    std::vector<uint8_t> small;
    uint32_t sender = 0;  // task id, for the quota
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    uint64_t order = 0;
    uint64_t charged = 0;  // what it costs its sender's quota: bytes, regions and a share per right
    uint32_t chargedFds = 0;
    bool counted = false;  // one of its sender's queued messages
    ~KMsg();
};
using KMsgPtr = std::unique_ptr<KMsg>;

struct Port {
    // `made`: the count of live ports of the task that made it, which it leaves when it goes.
    explicit Port(std::shared_ptr<uint32_t> made = {});
    ~Port();
    std::shared_ptr<uint32_t> made;
    Task* receiver = nullptr;  // none while the receive right travels or after death
    bool dead = false;
    std::deque<KMsgPtr> queue;
    uint32_t qlimit = MACH_PORT_QLIMIT_DEFAULT;
    uint32_t seqno = 0;
    std::vector<PortSet*> sets;
    std::deque<ParkedRef> receivers;
    std::deque<ParkedRef> senders;
    // While its receive right travels: the port whose queue holds that message.
    Port* destination = nullptr;
    // The tasks whose spaces name it, with how many names: its death visits these alone.
    std::unordered_map<Task*, uint32_t> holders;
    // The bootstrap names registered for it, which its death frees.
    std::vector<std::string> services;
    // Send rights in messages (and made for a look-up) not yet in any space.
    uint32_t sendsInFlight = 0;
    uint32_t mscount = 0;  // send rights made from the receive right
    std::vector<DeadNameRequest> deadNameRequests;
    Right destroyedRequest;  // where the receive right goes instead of dying
    Right noSendersRequest;
    uint32_t noSendersSync = 0;
    static uint32_t live;
};

struct PortSet {
    Task* owner = nullptr;
    std::vector<Port*> members;
    std::deque<ParkedRef> receivers;
};

enum class Special : uint8_t { none, taskSelf, bootstrap };

struct Entry {
    PortRef port;
    std::shared_ptr<PortSet> set;
    uint32_t type = 0;   // MACH_PORT_TYPE_* bits
    uint32_t urefs = 0;  // of the send right, or of the dead name
    Special special = Special::none;
};

struct Space {
    std::unordered_map<uint32_t, Entry> entries;
    std::unordered_map<Port*, uint32_t> byPort;  // the name of a port's send/receive rights
    std::unordered_multimap<Port*, uint32_t> onceNames;
    std::mt19937 rng;
};

struct OutFrame {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;  // closed once written
};

struct Task {
    uint32_t id = 0;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    int fd = -1;
    int pidfd = -1;
    bool child = false;
    bool greeted = false;
    bool fromSocket = false;  // attached through the device's socket
    bool dead = false;
    bool cut = false;  // to be torn down after the current frame
    Privilege privilege = Privilege::ordinary;
    std::string label;
    std::string job;  // the launchd job it runs, whose reserved names are its own
    Space space;
    uint32_t selfName = 0, bootstrapName = 0;
    std::deque<OutFrame> outbox;
    bool readPaused = false;
    std::vector<ParkedRef> parked;
    uint64_t queuedBytes = 0;
    uint32_t queuedFds = 0;
    uint32_t services = 0;                                                // bootstrap names it registered that live
    uint32_t queuedMessages = 0;                                          // messages it sent that wait in a queue
    std::shared_ptr<uint32_t> portsMade = std::make_shared<uint32_t>(0);  // its ports that live, wherever they are
    // The memory file shared with the task, mapped here (wire::kBulkSize bytes), or null.
    uint8_t* bulk = nullptr;
    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();
};

}  // namespace launchd
