// One task's channel to its kernel. Calls from any thread: each call carries a
// sequence number; whichever waiting thread is reading takes the frames off the
// socket and hands the others theirs, so a thread blocked in a receive never
// stalls another thread's call.
#pragma once

#include <plat/mach/Wire.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat::mach {

struct Answer {
    std::unique_ptr<uint8_t[]> data;  // the frame after its FrameHeader; uninitialised room
    size_t size = 0;
    std::vector<int> fds;  // owned by the caller once returned
    void reserve() {
        if (!data) data.reset(new uint8_t[wire::kMaxFrame]);
    }
};

class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one call and waits for its answer. 0, or the errno of a failed send
    // (EFAULT: some part pointed at memory the task does not have); -1 when the
    // kernel is gone. `prompt`: the kernel answers at once (no other task is
    // waited for); such waits keep a look-before-sleep of their own (SpinBudget.h).
    // Parts may point into the caller's memory unchecked: the socket reads them, so a
    // bad address is EFAULT.
    int call(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, Answer& out, bool prompt = false);
    // The two halves of a call: start() sends it and gives its seq (0, with `error`
    // as call() would return it, when it could not); wait() waits for that answer
    // until `deadlineNs` (monotonic; 0: without end): 0 answered, 1 not yet, -1 the
    // kernel is gone. An answer not waited for stays until its seq is.
    uint32_t start(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, int& error);
    int wait(uint32_t seq, Answer& out, bool prompt, uint64_t deadlineNs = 0);
    // Writes one call that the kernel does not answer: 0, or -1 when the kernel is gone.
    int post(uint32_t op, const iovec* parts, int count);

    // The typed calls of wire's table: `call` and what `tail` holds go out, the
    // answer's fixed part comes back into `reply` (the rest stays in `a`). 0, or -1
    // when the kernel is gone or its answer is short.
    template <wire::Op op>
    int ask(const typename wire::CallTraits<op>::Call& call, typename wire::CallTraits<op>::Reply& reply, Answer& a,
            const iovec* tail = nullptr, int tailCount = 0, bool prompt = true) {
        using S = wire::CallTraits<op>;
        iovec parts[4];
        int count = 0;
        if constexpr (S::callSize > 0)
            parts[count++] = {const_cast<void*>(static_cast<const void*>(&call)), S::callSize};
        for (int i = 0; i < tailCount && count < 4; ++i) parts[count++] = tail[i];
        if (this->call(op, parts, count, nullptr, 0, a, prompt) != 0) return -1;
        for (int fd : a.fds) ::close(fd);
        a.fds.clear();
        if (a.size < sizeof reply) return -1;
        std::memcpy(&reply, a.data.get(), sizeof reply);
        return 0;
    }
    // A one-way call nobody can see the effect of before the task's next frame (an
    // allocation under a name of the task's own): held, and sent ahead of that
    // frame's own call, in the same frame. 0, or -1 when the kernel is gone.
    template <wire::Op op>
    int tellWithNext(const typename wire::CallTraits<op>::Call& call) {
        static_assert(wire::CallTraits<op>::mode != wire::kAnswered, "the kernel answers this call");
        return defer(op, &call, sizeof call);
    }
    template <wire::Op op>
    int tell(const typename wire::CallTraits<op>::Call& call) {
        static_assert(wire::CallTraits<op>::mode != wire::kAnswered, "the kernel answers this call");
        iovec part{const_cast<void*>(static_cast<const void*>(&call)), sizeof call};
        return post(op, &part, 1);
    }

    // Closes the channel; calls in flight and later ones fail.
    void close();
    // After fork: the child must not touch the parent's channel or its locks.
    void abandon() { abandoned_ = true; }
    int fd() const { return fd_; }

    uint32_t taskSelf = 0;
    uint32_t bootstrap = 0;
    wire::Privilege privilege = wire::Privilege::ordinary;
    // The memory file shared with the kernel (wire::kBulkSize bytes), or null; its
    // send half is used by one call at a time.
    uint8_t* bulk = nullptr;
    std::mutex sendHalf;

private:
    int defer(uint32_t op, const void* body, size_t size);
    // 1 with a frame, 0 when the deadline passed first, -1 when the channel ended.
    int readOne(Answer& into, uint32_t& seq, bool prompt, uint64_t deadlineNs);
    // Under writeMu_: the frame (header, then parts) sent whole. 0, EFAULT, or -1 when
    // the channel is broken.
    int send(const wire::FrameHeader& h, const iovec* parts, int count, const int* fds, int nfds);

    int fd_;
    pid_t pid_ = ::getpid();  // a forked child abandons the connection
    bool abandoned_ = false;
    uint32_t nextSeq_ = 1;
    // Calls held for the next frame (under writeMu_), back to back, and their count.
    std::vector<uint8_t> held_;
    uint32_t heldCalls_ = 0;
    std::mutex writeMu_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool reading_ = false;
    bool dead_ = false;
    std::unordered_map<uint32_t, Answer> arrived_;
};

// The process's connection, or nullptr.
Connection* connection();
void setConnection(Connection* c);
uint64_t generation();

}  // namespace plat::mach
