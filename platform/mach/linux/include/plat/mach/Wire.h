// The channel between a task and its kernel: one Unix sequenced-packet socket per
// task, one frame per call and one per answer. A frame starts with FrameHeader; the
// answer to a call carries the call's op with kReply set and the same seq. Large
// out-of-line regions travel through the shared file or as sealed memory files
// (SCM_RIGHTS), small ones as bytes in the frame. The kernel trusts nothing in a
// frame, nor in the shared file.
//
// Every call is one line of MV_KERNEL_CALLS: its op number (the line's place), the
// fixed part that follows the header, the answer's fixed part, and how it may be
// sent. The kernel's dispatch (with its size checks) and the task's typed calls
// are both made from it.
#pragma once

#include <mach/message.h>
#include <plat/mach/TaskTypes.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace plat::mach::wire {

using sim::KernelStats;
using sim::Privilege;

// XNU guarantees messages of 256 KiB; one frame of a socket carries about 200 KiB
// on a default system, regions included, so inline bytes stop at 128 KiB here.
inline constexpr uint32_t kMaxInlineMessage = 128 * 1024;
// A region up to kSmallRegion bytes is copied into the frame while the frame's
// copied regions stay within kMaxSmallTotal; larger ones go as memory files.
inline constexpr uint32_t kSmallRegion = 16 * 1024;
inline constexpr uint32_t kMaxSmallTotal = 64 * 1024;
// Memory files one frame carries; a message's other regions go in its byte stream.
inline constexpr uint32_t kMaxFds = 64;
inline constexpr uint32_t kMaxNameLength = 127;
inline constexpr uint32_t kMaxSpawnBytes = 64 * 1024;

// How a call may travel: answered always, also one-way (the task knows its outcome:
// see the task side's record of its rights), or one-way only.
enum Mode : uint8_t { kAnswered, kMayGoOneWay, kOneWayOnly };

// X(name, call's fixed part, answer's fixed part, mode, carries memory files)
#define MV_KERNEL_CALLS(X)                                                  \
    X(Hello, HelloCall, HelloReply, kAnswered, false)                       \
    X(Msg, MsgCall, MsgReply, kAnswered, true)                              \
    X(PortAllocate, PortCall, PortReply, kMayGoOneWay, false)               \
    X(PortDeallocate, PortCall, PortReply, kMayGoOneWay, false)             \
    X(PortModRefs, PortCall, PortReply, kMayGoOneWay, false)                \
    X(PortGetRefs, PortCall, PortReply, kAnswered, false)                   \
    X(PortInsertRight, PortCall, PortReply, kAnswered, false)               \
    X(PortType, PortCall, PortReply, kAnswered, false)                      \
    X(PortInsertMember, PortCall, PortReply, kAnswered, false)              \
    X(PortExtractMember, PortCall, PortReply, kAnswered, false)             \
    X(PortMoveMember, PortCall, PortReply, kAnswered, false)                \
    X(BootstrapRegister, NameCall, PortReply, kAnswered, false)             \
    X(BootstrapLookUp, NameCall, PortReply, kAnswered, false)               \
    X(BootstrapCheckIn, NameCall, PortReply, kAnswered, false)              \
    X(RocketUnlock, NameCall, PortReply, kAnswered, false)                  \
    X(Stats, NoArgs, StatsReply, kAnswered, false)                          \
    X(Spawn, SpawnCall, SpawnReply, kAnswered, false)                       \
    X(Tasks, NoArgs, TasksReply, kAnswered, false)                          \
    X(PortDestroy, PortCall, PortReply, kAnswered, false)                   \
    X(PortAllocateName, PortCall, PortReply, kAnswered, false)              \
    X(PortRequestNotification, NotifyCall, PortReply, kAnswered, false)     \
    X(PortGetAttributes, AttributesCall, AttributesReply, kAnswered, false) \
    X(PortSetAttributes, AttributesCall, PortReply, kAnswered, false)       \
    X(PortExtractRight, PortCall, ExtractReply, kAnswered, false)           \
    X(PortConstruct, ConstructCall, PortReply, kAnswered, false)            \
    X(Cancel, CancelCall, PortReply, kOneWayOnly, false)

enum Op : uint32_t {
    kNoOp = 0,
#define MV_WIRE_OP(name, Call, Reply, mode, files) k##name,
    MV_KERNEL_CALLS(MV_WIRE_OP)
#undef MV_WIRE_OP
        kOpLimit,
    kReply = 0x80000000u,
    // A call the kernel does not answer; the kernel cuts off a task that sends any
    // op marked so whose line does not say kMayGoOneWay.
    kOneWay = 0x40000000u,
};

// Names a task picks itself for the receive rights it allocates one-way: their
// low byte is kTaskNamedTag, which the kernel never draws, so they never meet the
// kernel's. A task sends at most kTaskNamedRun such allocations between two
// answered ones, so its space passes the kernel's limit by at most that many.
inline constexpr uint32_t kKernelNamedTag = 0x03;
inline constexpr uint32_t kTaskNamedTag = 0x07;
inline constexpr uint32_t kTaskNamedRun = 64;

// Each task shares one memory file with its kernel for regions too large for a
// frame: the task writes a message's regions into its send half, the kernel writes
// a delivered message's regions into the task's receive half. Both stay mapped on
// both sides, so a large region costs copies, not page tables. The kernel seals the
// file against resizing: neither side can pull pages from under the other. The
// first page holds the receive half's busy word: the kernel sets it when it fills
// the half, the task clears it once it has copied the regions out; the kernel
// trusts it only to decide where to put bytes that belong to the task anyway.

inline constexpr uint32_t kBulkControl = 4096;
inline constexpr uint32_t kBulkHalf = 4u << 20;
inline constexpr uint32_t kBulkSendAt = kBulkControl;
inline constexpr uint32_t kBulkReceiveAt = kBulkControl + kBulkHalf;
inline constexpr uint32_t kBulkSize = kBulkControl + 2 * kBulkHalf;

// Where a delivered message's region bytes (those not in memory files) are.
enum Place : uint32_t { kInFrame = 0, kInBulk = 1, kInFile = 2 };

struct FrameHeader {
    uint32_t op;
    uint32_t seq;
};

struct NoArgs {};

struct HelloCall {
    Privilege privilege;  // asked for: never more than the task's process has from launchd
};
// With the shared memory file as its one descriptor, when the kernel made one.
struct HelloReply {
    int32_t ret;
    uint32_t taskSelf;
    uint32_t bootstrap;
    Privilege privilege;
};

// Followed by sendSize message bytes (with MACH_SEND_MSG), then the regions that
// are not memory files in descriptor order (an out-of-line ports descriptor's names
// count as such a region, count * 4 bytes). An out-of-line descriptor's address on
// the wire says where its bytes are: kRegionInFile, the frame's next memory file;
// anything else, in the stream of bytes. bulkBytes: that stream is in the send half
// instead, that many bytes from its start, and none follow in the frame.
struct MsgCall {
    int32_t option;
    uint32_t sendSize;
    uint32_t rcvSize;
    uint32_t rcvName;
    uint64_t timeoutUs;
    uint32_t bulkBytes;
    uint32_t pad;
};
inline constexpr uintptr_t kRegionInFile = 1;
// Followed by msgSize message bytes, trailerSize trailer bytes, then (place
// kInFrame) the stream of region bytes, addresses marked as on a call. kInBulk: the
// stream is at the start of the receive half; kInFile: in the frame's last
// descriptor, a sealed memory file. On MACH_RCV_TOO_LARGE msgSize is the size
// needed and no bytes follow.
struct MsgReply {
    int32_t ret;
    uint32_t msgSize;
    uint32_t trailerSize;
    uint32_t place;
};

struct PortCall {
    uint32_t name;
    uint32_t right;
    int32_t delta;
    uint32_t other;
};
struct PortReply {
    int32_t ret;
    uint32_t value;
};

// Ends the task's receive that waits under `seq`: it is answered MACH_RCV_TIMED_OUT
// now, unless its answer is on its way already. A task times its own waits.
struct CancelCall {
    uint32_t seq;
};

struct NotifyCall {
    uint32_t name;
    int32_t variant;  // the notification's message id
    uint32_t sync;
    uint32_t notify;
    uint32_t notifyDisposition;
};

inline constexpr uint32_t kMaxAttributeWords = 10;
struct AttributesCall {
    uint32_t name;
    int32_t flavor;
    uint32_t count;  // words of info: asked for (get) or given (set)
    uint32_t info[kMaxAttributeWords];
};
struct AttributesReply {
    int32_t ret;
    uint32_t count;
    uint32_t info[kMaxAttributeWords];
};

struct ExtractReply {
    int32_t ret;
    uint32_t name;
    uint32_t type;
};

struct ConstructCall {
    uint32_t flags;
    uint32_t qlimit;
    uint64_t context;
};

struct NameCall {
    uint32_t bootstrap;
    uint32_t port;
    char name[kMaxNameLength + 1];
};

struct StatsReply {
    int32_t ret;
    uint32_t pad;
    KernelStats stats;
};

// Followed by NUL-terminated strings: the label, argc arguments, envc variables.
struct SpawnCall {
    Privilege privilege;
    uint32_t argc;
    uint32_t envc;
    uint32_t pad;
};
struct SpawnReply {
    int32_t ret;
    int32_t pid;
};

struct TaskEntry {
    int32_t pid;
    Privilege privilege;
    uint32_t spawned;
    uint32_t parkedCalls;
    char label[48];
};
// Followed by count TaskEntry records.
struct TasksReply {
    int32_t ret;
    uint32_t count;
};

// What each call's line says, as types: CallTraits<kPortType>::Call is PortCall.
template <Op op>
struct CallTraits;
#define MV_WIRE_CALL_TRAITS(name, CallT, ReplyT, mode_, files)                         \
    template <>                                                                        \
    struct CallTraits<k##name> {                                                       \
        using Call = CallT;                                                            \
        using Reply = ReplyT;                                                          \
        static constexpr Mode mode = mode_;                                            \
        static constexpr bool carriesFiles = files;                                    \
        static constexpr size_t callSize = std::is_empty_v<CallT> ? 0 : sizeof(CallT); \
    };
MV_KERNEL_CALLS(MV_WIRE_CALL_TRAITS)
#undef MV_WIRE_CALL_TRAITS

// A frame may carry calls the kernel does not answer ahead of its last call (the
// task holds them for its next frame): each is its FrameHeader, op marked kOneWay,
// and exactly its line's fixed part; the last call takes the rest of the frame and
// its files. At most kMaxCallsPerFrame calls make one frame.
inline constexpr uint32_t kMaxCallsPerFrame = 64;

// The fixed part of `op` sent unanswered, in bytes; 0 when `op` is no call that
// may go so.
constexpr size_t oneWayCallSize(uint32_t op) {
    if (!(op & kOneWay)) return 0;
    switch (op & ~kOneWay) {
#define MV_WIRE_ONE_WAY_SIZE(name, CallT, ReplyT, how, files) \
    case k##name:                                             \
        return CallTraits<k##name>::mode == kAnswered ? 0 : CallTraits<k##name>::callSize;
        MV_KERNEL_CALLS(MV_WIRE_ONE_WAY_SIZE)
#undef MV_WIRE_ONE_WAY_SIZE
        default:
            return 0;
    }
}

#define MV_WIRE_CHECK(name, CallT, ReplyT, mode, files)                                         \
    static_assert(std::is_trivially_copyable_v<CallT> && std::is_trivially_copyable_v<ReplyT>); \
    static_assert(std::is_empty_v<ReplyT> || offsetof(ReplyT, ret) == 0, "an answer starts with its return code");
MV_KERNEL_CALLS(MV_WIRE_CHECK)
#undef MV_WIRE_CHECK

inline constexpr size_t kMaxFrame =
    sizeof(FrameHeader) + sizeof(MsgReply) + kMaxInlineMessage + sizeof(mach_msg_max_trailer_t) + kMaxSmallTotal;
// What unanswered calls ahead of a frame's last call may add to it.
inline constexpr size_t kMaxPrefix = kMaxCallsPerFrame * (sizeof(FrameHeader) + sizeof(PortCall));
#define MV_WIRE_PREFIX_CHECK(name, CallT, ReplyT, how, files) \
    static_assert(CallTraits<k##name>::mode == kAnswered || CallTraits<k##name>::callSize <= sizeof(PortCall));
MV_KERNEL_CALLS(MV_WIRE_PREFIX_CHECK)
#undef MV_WIRE_PREFIX_CHECK

// Size of the trailer a receive with these options asks for.
inline uint32_t requestedTrailerSize(int32_t option) {
    switch (GET_RCV_ELEMENTS(static_cast<uint32_t>(option))) {
        case MACH_RCV_TRAILER_NULL:
            return sizeof(mach_msg_trailer_t);
        case MACH_RCV_TRAILER_SEQNO:
            return sizeof(mach_msg_seqno_trailer_t);
        case MACH_RCV_TRAILER_SENDER:
            return sizeof(mach_msg_security_trailer_t);
        case MACH_RCV_TRAILER_AUDIT:
            return sizeof(mach_msg_audit_trailer_t);
        case MACH_RCV_TRAILER_CTX:
            return sizeof(mach_msg_context_trailer_t);
        default:
            return sizeof(mach_msg_max_trailer_t);
    }
}

}  // namespace plat::mach::wire
