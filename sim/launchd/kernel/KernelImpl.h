// The kernel's state. Single-threaded: every call below runs on the kernel's loop.
#pragma once

#include <launchd/Kernel.h>
#include <mach/mach.h>
#include <plat/mach/Wire.h>

#include <sys/uio.h>

#include <deque>
#include <list>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

namespace launchd {

namespace wire = plat::mach::wire;

struct Port;
struct PortSet;
struct Task;
using PortRef = std::shared_ptr<Port>;

enum class RightKind : uint8_t { none, send, sendOnce, receive };

// A right in transit, held by a queued message.
struct Right {
    PortRef port;
    RightKind kind = RightKind::none;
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
    std::vector<int> fds;
};
using ParkedRef = std::shared_ptr<Parked>;

struct KMsg {
    std::vector<uint8_t> bytes;  // as sent; names and addresses in it are cleared
    Right dest, reply;
    std::vector<Right> ports;  // the port descriptors' rights, in order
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
    uint64_t charged = 0;
    uint32_t chargedFds = 0;
    ~KMsg();
};
using KMsgPtr = std::unique_ptr<KMsg>;

struct Port {
    Port();
    ~Port();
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
    Space space;
    uint32_t selfName = 0, bootstrapName = 0;
    std::deque<OutFrame> outbox;
    bool readPaused = false;
    std::vector<ParkedRef> parked;
    uint64_t queuedBytes = 0;
    uint32_t queuedFds = 0;
    // The memory file shared with the task, mapped here (wire::kBulkSize bytes), or null.
    uint8_t* bulk = nullptr;
    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();
};

struct Watch {
    enum Kind : uint8_t { listener, channel, pidfd, user } kind;
    Task* task = nullptr;
    std::function<void()> ready;
};

// Limits that keep one task from exhausting the kernel.
inline constexpr uint32_t kMaxNames = 16384;
inline constexpr uint32_t kMaxParked = 64;
inline constexpr uint64_t kQuotaBytes = 64ull << 20;
inline constexpr uint32_t kQuotaFds = 512;
inline constexpr size_t kMaxOutbox = 256;

struct Kernel::Impl {
    int epoll = -1;
    int listener = -1;
    int socketFolder = -1;  // holds the socket, removed from it at the end
    std::string socketName;
    bool stopping = false;
    uint32_t nextTaskId = 1;
    uint64_t nextOrder = 1;
    std::map<uint32_t, std::unique_ptr<Task>> tasks;
    std::unordered_map<int, Watch> watches;
    std::list<ParkedRef> parked;
    std::vector<ParkedRef> retries;  // sends to try again after the current frame
    std::vector<uint32_t> dying;     // task ids, torn down after the current frame
    std::function<void(const TaskExit&)> exitCallback;
    struct Service {
        PortRef port;
        uint32_t owner;
        bool privileged;  // registered by a privileged task
    };
    std::map<std::string, Service> names;
    std::map<std::string, std::set<uint32_t>> unlocked;  // name -> privileged tasks that unlocked it
    std::map<std::string, uint32_t> reserved;            // a job's service name -> the task that owns it
    uint32_t queuedMessages = 0;
    uint32_t memoryFiles = 0;
    uint64_t queuedBytes = 0;
    std::vector<uint8_t> inbuf;
    std::vector<PortRef> doomed;  // ports whose receive right went, destroyed in order
    bool destroying = false;

    ~Impl();

    // ---- channels (Kernel.cpp)
    Task* newTask(int fd, pid_t pid, Privilege privilege, std::string label);
    // The task's shared memory file, mapped into t.bulk; its descriptor for the task, or -1.
    int makeBulk(Task& t);
    // Puts a delivered message's region bytes where the task can take them.
    wire::Place placeRegions(Task& t, const std::vector<uint8_t>& bytes, std::vector<int>& fds);
    void readChannel(Task& t, bool hungUp = false);
    void writeFrame(Task& t, OutFrame frame);
    // One frame gathered from parts; copied into an OutFrame only when it must wait.
    void writeParts(Task& t, const iovec* parts, int count, std::vector<int> fds);
    void flush(Task& t);
    // The answer to a call; `fds` go with it and are closed once written.
    void reply(Task& t, uint32_t op, uint32_t seq, const void* body, size_t size, std::vector<int> fds = {});
    void handleFrame(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds);
    void handlePidfd(Task& t);
    void cutOff(Task& t);
    void teardown(Task& t);
    void drainDeferred();
    void expireParked(uint64_t now);
    // Waits up to timeoutNs (-1: until something is ready); the number of events handled.
    int poll(int64_t timeoutNs);
    void handleSpawn(Task& t, uint32_t seq, const uint8_t* p, size_t n);
    plat::Result<pid_t> spawn(const SpawnRequest& request);

    // ---- Mach (Ipc.cpp)
    Entry* lookup(Task& t, uint32_t name);
    uint32_t newName(Task& t);
    uint32_t insert(Task& t, Entry e);
    void eraseIfEmpty(Task& t, uint32_t name);
    uint32_t copyout(Task& t, Right r);
    void release(Right r);
    void destroyPort(PortRef p);
    void destroyMessage(KMsgPtr m);
    void sendNotification(const PortRef& p, mach_msg_id_t id);
    void enqueue(const PortRef& p, KMsgPtr m);
    void removeFromSets(Port& p);
    void destroySpace(Task& t);
    void uncharge(KMsg& m);

    void handleMsg(Task& t, uint32_t seq, const uint8_t* p, size_t n, std::vector<int>& fds);
    // Checks and takes a message; on success `out` holds it, to be queued on `outPort`.
    mach_msg_return_t doSend(Task& t, const wire::MsgCall& call, const uint8_t* msg, const uint8_t* small,
                             size_t smallSize, std::vector<int>& fds, PortRef& fullPort, KMsgPtr& out,
                             PortRef& outPort);
    void doReceive(Task& t, uint32_t seq, const wire::MsgCall& call);
    bool tryReceive(Task& t, uint32_t seq, int32_t option, uint32_t rcvSize, Port* port, PortSet* set);
    void deliver(Task& t, uint32_t seq, int32_t option, Port& via, KMsgPtr m);
    void replyMsg(Task& t, uint32_t seq, mach_msg_return_t ret, uint32_t size = 0);
    void wakeReceivers(const PortRef& p);
    void finishParked(const ParkedRef& w);

    void handlePort(Task& t, uint32_t op, uint32_t seq, const wire::PortCall& c, bool oneWay = false);
    void handleName(Task& t, uint32_t op, uint32_t seq, const wire::NameCall& c);
    Stats stats() const;
};

uint64_t monotonicNs();

}  // namespace launchd
