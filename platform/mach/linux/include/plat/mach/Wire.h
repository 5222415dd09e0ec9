// The channel between a task and its kernel: one Unix sequenced-packet socket per
// task, and a ring in the memory file they share (below), one frame per call and
// one per answer. A frame starts with FrameHeader; the answer to a call carries the
// call's op with kReply set and the same seq, and always comes through the socket.
// Large out-of-line regions travel through the shared file or as sealed memory
// files (SCM_RIGHTS), small ones as bytes in the frame. The kernel trusts nothing
// in a frame, nor in the shared file.
#pragma once

#include <mach/message.h>

#include <cstddef>
#include <cstdint>

namespace plat::mach::wire {

inline constexpr uint32_t kMaxInlineMessage = 64 * 1024;
// A region up to kSmallRegion bytes is copied into the frame while the frame's
// copied regions stay within kMaxSmallTotal; larger ones go as memory files.
inline constexpr uint32_t kSmallRegion = 16 * 1024;
inline constexpr uint32_t kMaxSmallTotal = 64 * 1024;
inline constexpr uint32_t kMaxDescriptors = 64;
inline constexpr uint32_t kMaxFds = 64;
inline constexpr uint32_t kMaxNameLength = 127;
inline constexpr uint32_t kMaxSpawnBytes = 64 * 1024;

enum Op : uint32_t {
    kHello = 1,
    kMsg,
    kPortAllocate,
    kPortDeallocate,
    kPortModRefs,
    kPortGetRefs,
    kPortInsertRight,
    kPortType,
    kPortInsertMember,
    kPortExtractMember,
    kPortMoveMember,
    kBootstrapRegister,
    kBootstrapLookUp,
    kBootstrapCheckIn,
    kRocketUnlock,
    kStats,
    kSpawn,
    kTasks,
    kDoorbell,  // one-way, empty: the task has written into its ring
    kOpLimit,
    kReply = 0x80000000u,
    // A call the kernel does not answer. Only for calls whose outcome the task
    // knows (see the task side's record of its rights); the kernel answers any
    // other op marked so by cutting the task off.
    kOneWay = 0x40000000u,
};

// Names a task picks itself for the receive rights it allocates one-way: their
// low byte is kTaskNamedTag, which the kernel never draws, so they never meet the
// kernel's. A task sends at most kTaskNamedRun such allocations between two
// answered ones, so its space passes the kernel's limit by at most that many.
inline constexpr uint32_t kKernelNamedTag = 0x03;
inline constexpr uint32_t kTaskNamedTag = 0x07;
inline constexpr uint32_t kTaskNamedRun = 64;

enum Privilege : uint32_t { kOrdinary = 0, kPrivileged = 1, kSandboxed = 2 };

// Each task shares one memory file with its kernel for regions too large for a
// frame: the task writes a message's regions into its send half, the kernel writes
// a delivered message's regions into the task's receive half. Both stay mapped on
// both sides, so a large region costs copies, not page tables. The kernel seals the
// file against resizing: neither side can pull pages from under the other. The
// first page holds the receive half's busy word: the kernel sets it when it fills
// the half, the task clears it once it has copied the regions out; the kernel
// trusts it only to decide where to put bytes that belong to the task anyway.
//
// After the first page comes the task's call ring. While the kernel is polling (it
// has just handled something and will look again within microseconds) it says so
// in the polling word, and the task writes its calls there instead of into its
// socket: neither side makes a system call for them. Calls that carry descriptors
// or do not fit still go through the socket. Each record carries the count of
// socket frames the task had sent before it, and the kernel handles the two
// streams in that one order. A task that finds the polling word clear after
// writing rings the doorbell (an empty one-way frame) so a sleeping kernel wakes.
// The kernel checks every record as it would a socket frame: a ring that lies cuts
// the task off.
inline constexpr uint32_t kRingPollingAt = 64;  // uint32, written by the kernel
inline constexpr uint32_t kRingHeadAt = 128;    // uint64: bytes the kernel has taken; kernel's
inline constexpr uint32_t kRingTailAt = 192;    // uint64: bytes the task has written; task's
inline constexpr uint32_t kRingAt = 4096;
inline constexpr uint32_t kRingBytes = 64 * 1024;
inline constexpr uint32_t kRingMaxFrame = 20 * 1024;
struct RingRecord {
    uint32_t size;  // the frame's bytes that follow, FrameHeader first; records are 8-byte aligned
    uint32_t pad;
    uint64_t stamp;  // socket frames sent before this record
};
inline constexpr uint32_t ringRecordBytes(uint32_t frame) {
    return (static_cast<uint32_t>(sizeof(RingRecord)) + frame + 7u) & ~7u;
}

inline constexpr uint32_t kBulkControl = kRingAt + kRingBytes;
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

struct HelloCall {
    uint32_t privilege;  // asked for by a tool that connects; ignored for a spawned task
};
// With the shared memory file as its one descriptor, when the kernel made one.
struct HelloReply {
    int32_t ret;
    uint32_t taskSelf;
    uint32_t bootstrap;
    uint32_t privilege;
};

// Followed by sendSize message bytes (with MACH_SEND_MSG), then the small regions
// in descriptor order. Bit i of fdMask: descriptor i's region is a memory file.
// bulkBytes: the regions that are not files are in the send half instead, that
// many bytes from its start, and none follow in the frame.
struct MsgCall {
    int32_t option;
    uint32_t sendSize;
    uint32_t rcvSize;
    uint32_t rcvName;
    uint64_t timeoutUs;
    uint64_t fdMask;
    uint32_t bulkBytes;
    uint32_t pad;
};
// Followed by msgSize message bytes, trailerSize trailer bytes, then (place
// kInFrame) the small regions. kInBulk: they are at the start of the receive half;
// kInFile: in the frame's last descriptor, a sealed memory file. On
// MACH_RCV_TOO_LARGE msgSize is the size needed and no bytes follow.
struct MsgReply {
    int32_t ret;
    uint32_t msgSize;
    uint32_t trailerSize;
    uint32_t place;
    uint64_t fdMask;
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

struct NameCall {
    uint32_t bootstrap;
    uint32_t port;
    char name[kMaxNameLength + 1];
};

struct StatsReply {
    int32_t ret;
    uint32_t tasks;
    uint32_t ports;
    uint32_t names;
    uint32_t queuedMessages;
    uint32_t memoryFiles;
    uint32_t parkedCalls;
    uint32_t pad;
    uint64_t queuedBytes;
};

// Followed by NUL-terminated strings: the label, argc arguments, envc variables.
struct SpawnCall {
    uint32_t privilege;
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
    uint32_t privilege;
    uint32_t parkedCalls;
    char label[52];
};
// Followed by count TaskEntry records.
struct TasksReply {
    int32_t ret;
    uint32_t count;
};

inline constexpr size_t kMaxFrame =
    sizeof(FrameHeader) + sizeof(MsgReply) + kMaxInlineMessage + sizeof(mach_msg_max_trailer_t) + kMaxSmallTotal;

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
