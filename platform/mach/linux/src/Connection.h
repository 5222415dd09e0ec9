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
    // waited for), so the caller polls briefly before it sleeps.
    // Parts may point into the caller's memory unchecked: the socket reads them, so a
    // bad address is EFAULT.
    int call(uint32_t op, const iovec* parts, int count, const int* fds, int nfds, Answer& out, bool prompt = false);
    // Writes one call that the kernel does not answer: 0, or -1 when the kernel is gone.
    int post(uint32_t op, const iovec* parts, int count);

    // Closes the channel; calls in flight and later ones fail.
    void close();
    // After fork: the child must not touch the parent's channel or its locks.
    void abandon() { abandoned_ = true; }
    int fd() const { return fd_; }

    uint32_t taskSelf = 0;
    uint32_t bootstrap = 0;
    uint32_t privilege = 0;
    // The memory file shared with the kernel (wire::kBulkSize bytes), or null; its
    // send half is used by one call at a time.
    uint8_t* bulk = nullptr;
    std::mutex sendHalf;

private:
    bool readOne(Answer& into, uint32_t& seq, bool prompt);
    // Under writeMu_: the frame (header, then parts) sent whole. 0, EFAULT, or -1 when
    // the channel is broken.
    int send(const wire::FrameHeader& h, const iovec* parts, int count, const int* fds, int nfds);

    int fd_;
    pid_t pid_ = ::getpid();  // a forked child abandons the connection
    bool abandoned_ = false;
    uint32_t nextSeq_ = 1;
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
