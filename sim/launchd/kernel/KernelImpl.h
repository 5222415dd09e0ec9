// The kernel's state and its parts, each defined in the file named beside it.
// Single-threaded: every call below runs on the kernel's loop.
#pragma once

#include "Objects.h"

#include <sys/uio.h>

#include <list>
#include <map>
#include <set>

namespace launchd {

// A call as it came off a task's channel: its fixed part copied out, the whole
// body (fixed part first) and the descriptors that came with it.
template <class Call>
struct Incoming {
    uint32_t seq = 0;
    bool oneWay = false;
    Call call{};
    const uint8_t* body = nullptr;
    size_t size = 0;
    std::vector<int>& fds;
    static constexpr size_t fixed = std::is_empty_v<Call> ? 0 : sizeof(Call);
    const uint8_t* tail() const { return body + fixed; }
    size_t tailSize() const { return size - fixed; }
};

struct Watch {
    enum Kind : uint8_t { listener, channel, pidfd, user } kind;
    Task* task = nullptr;
    std::function<void()> ready;
    uint32_t generation = 0;  // set by addWatch: which watch of its descriptor this is
};

// Limits that keep one task from exhausting the kernel; a task's death gives back
// all it held.
inline constexpr uint32_t kMaxNames = 16384;           // names in one space
inline constexpr uint32_t kMaxPortsPerTask = 32768;    // ports a task made that live, in its space or in messages
inline constexpr uint32_t kMaxQueuedPerTask = 8192;    // messages a task sent that wait in queues
inline constexpr uint32_t kMaxParked = 64;             // calls of one task that wait
inline constexpr uint64_t kQuotaBytes = 256ull << 20;  // what a task's queued messages may cost
inline constexpr uint64_t kMessageCost = 256;          // a queued message's own cost, beyond its bytes
inline constexpr uint64_t kRightCost = 64;             // and each right it carries
inline constexpr uint32_t kQuotaFds = 512;             // memory files of a task's queued messages
inline constexpr size_t kMaxOutbox = 256;              // answers held for a task that does not read
// Send-once messages (replies) pass a port's queue limit, up to this many queued, as on XNU.
inline constexpr uint32_t kQueueLimitKernel = 65534;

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
    bool retrying = false;           // one of them is being tried
    std::vector<uint32_t> dying;     // task ids, torn down after the current frame
    std::function<void(const TaskExit&)> exitCallback;
    struct Service {
        PortRef port;
        uint32_t owner;
        bool privileged;  // registered by a privileged task
    };
    std::map<std::string, Service> names;
    std::map<std::string, std::set<uint32_t>> unlocked;  // name -> privileged tasks that unlocked it
    std::map<std::string, std::string> reserved;         // a job's service name -> the job
    uint32_t queuedMessages = 0;
    uint32_t memoryFiles = 0;
    uint64_t queuedBytes = 0;
    std::vector<uint8_t> inbuf;
    std::vector<PortRef> doomed;  // ports whose receive right went, destroyed in order
    bool destroying = false;

    ~Impl();

    // ---- the calls, one handler each (dispatched in Channel.cpp from wire's table)
#define MV_KERNEL_HANDLER(name, Call, Reply, mode, files) void on##name(Task& t, const Incoming<wire::Call>& in);
    MV_KERNEL_CALLS(MV_KERNEL_HANDLER)
#undef MV_KERNEL_HANDLER

    // ---- the loop (Loop.cpp)
    // Waits up to timeoutNs (-1: until something is ready); the number of events handled.
    int poll(int64_t timeoutNs);
    // A descriptor's events reach epoll tagged with its watch's generation: a
    // descriptor closed within one batch of events and reused by a new task or
    // process must not receive the events of the one it replaced.
    uint32_t nextGeneration = 1;
    void addWatch(int fd, Watch w, uint32_t events);
    void setWatchEvents(int fd, uint32_t events);
    void dropWatch(int fd);
    void accept();

    // ---- channel I/O (Channel.cpp)
    void readChannel(Task& t, bool hungUp = false);
    // The frame's calls in order; false when the last went unanswered.
    bool handleFrame(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds);
    // One call of a frame, header first, dispatched from wire's table.
    void handleCall(Task& t, const uint8_t* p, size_t n, std::vector<int>& fds);
    void writeFrame(Task& t, OutFrame frame);
    // One frame gathered from parts; copied into an OutFrame only when it must wait.
    void writeParts(Task& t, const iovec* parts, int count, std::vector<int> fds);
    void flush(Task& t);
    // The answer to a call; `fds` go with it and are closed once written.
    void reply(Task& t, uint32_t op, uint32_t seq, const void* body, size_t size, std::vector<int> fds = {});
    template <class Reply>
    void answer(Task& t, wire::Op op, uint32_t seq, const Reply& r, std::vector<int> fds = {}) {
        reply(t, op, seq, &r, sizeof r, std::move(fds));
    }

    // ---- task life (Tasks.cpp)
    Task* newTask(int fd, pid_t pid, Privilege privilege, std::string label);
    // A new port made by `t`, or null when it has made all it may.
    PortRef newPort(Task& t);
    void watchPidfd(Task& t);
    Privilege inheritedPrivilege(pid_t pid);
    // The task's shared memory file, mapped into t.bulk; its descriptor for the task, or -1.
    int makeBulk(Task& t);
    void handlePidfd(Task& t);
    void cutOff(Task& t);
    void teardown(Task& t);
    void drainDeferred();
    // `job` empty: a task asked for it, and it runs no job.
    plat::Result<pid_t> spawn(const SpawnRequest& request, const std::string& job);

    // ---- the name space (Space.cpp)
    Entry* lookup(Task& t, uint32_t name);
    uint32_t newName(Task& t);
    uint32_t insert(Task& t, Entry e);
    // Puts `e` under `name`, which must be free.
    void bind(Task& t, uint32_t name, Entry e);
    // Takes the name out of the space, whatever it holds.
    void erase(Task& t, uint32_t name);
    void eraseIfEmpty(Task& t, uint32_t name);
    uint32_t copyout(Task& t, Right r);
    void destroySpace(Task& t);

    // ---- ports and port sets (Ports.cpp)
    void release(Right r);
    // The send rights of a port that live: in spaces, in flight, behind bootstrap names.
    uint32_t sendRights(const Port& p) const;
    void destroyPort(PortRef p);
    void sendNotification(const PortRef& p, mach_msg_id_t id);
    void removeFromSets(Port& p);
    void destroySet(Task& t, uint32_t name);

    // ---- notifications (Notifications.cpp)
    // A notification message of `size` bytes (header first) to a send-once right.
    void notify(Right to, mach_msg_id_t id, const void* body = nullptr, size_t size = 0);
    // The port's last send right may have gone.
    void checkNoSenders(const PortRef& p);
    // The name in `t`'s space is going while its port lives: its dead-name request ends.
    void nameDeleted(Task& t, uint32_t name, Port& p);
    // The port died: every dead-name request on it is answered.
    void portDied(Port& p);
    // The receive right is about to die: true when a request takes it instead.
    bool handBackReceive(const PortRef& p);

    // ---- messages (Messages.cpp)
    // Whether `e` can give what `disposition` takes (counting what the same message takes already).
    struct Use {
        uint32_t send = 0;
        bool once = false;
        bool receive = false;
    };
    static bool canCopyin(const Entry* e, uint32_t disposition, Use& u);
    // Takes the right out of the name as a send does (checked first with canCopyin).
    Right takeRight(Task& t, uint32_t name, uint32_t disposition);
    // Checks and takes a message; on success `out` holds it, to be queued on `outPort`.
    mach_msg_return_t copyin(Task& t, const wire::MsgCall& call, const uint8_t* msg, const uint8_t* small,
                             size_t smallSize, std::vector<int>& fds, PortRef& fullPort, KMsgPtr& out,
                             PortRef& outPort);
    void deliver(Task& t, uint32_t seq, int32_t option, Port& via, KMsgPtr m);
    // Puts a delivered message's region bytes where the task can take them.
    wire::Place placeRegions(Task& t, const std::vector<uint8_t>& bytes, std::vector<int>& fds);
    void destroyMessage(KMsgPtr m);
    // A message's destination right, used up without a notification.
    void spend(Right r);
    void uncharge(KMsg& m);

    // ---- queues (Queues.cpp)
    void handleMsg(Task& t, uint32_t seq, const uint8_t* p, size_t n, std::vector<int>& fds);
    void doReceive(Task& t, uint32_t seq, const wire::MsgCall& call);
    bool tryReceive(Task& t, uint32_t seq, int32_t option, uint32_t rcvSize, Port* port, PortSet* set);
    void enqueue(const PortRef& p, KMsgPtr m);
    void wakeReceivers(const PortRef& p);
    // The queue has room again: its first blocked sender tries again.
    void wakeSender(Port& p);
    void park(Task& t, ParkedRef w);
    void finishParked(const ParkedRef& w);
    void expireParked(uint64_t now);
    void replyMsg(Task& t, uint32_t seq, mach_msg_return_t ret, uint32_t size = 0);

    Stats stats() const;
};

uint64_t monotonicNs();

}  // namespace launchd
