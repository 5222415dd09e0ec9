// launchd's control socket (DEVICE/.simulator/launchd.sock, this user only): one
// request packet per connection, one answer packet back. Each connection is
// served when its request arrives, on the kernel's thread but never waiting on
// it: a client that connects and sends nothing, or sends too much, or never
// reads its answer, holds nothing but its own connection, and that only for a
// while. Bounds: a request of kMaxRequestBytes, kRequestWait to send it, at most
// kMaxConnections waiting at once (past that the one waiting longest is dropped).
#pragma once

#include <launchd/Kernel.h>
#include <plat/Result.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace launchd {

class ControlServer {
public:
    static constexpr size_t kMaxRequestBytes = 4096;
    static constexpr size_t kMaxConnections = 64;
    static constexpr std::chrono::milliseconds kRequestWait{1000};

    using Answer = std::function<std::string(const std::vector<std::string>& words)>;
    ControlServer(Kernel& kernel, std::string deviceRoot, Answer answer);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at DEVICE/.simulator/launchd.sock.
    [[nodiscard]] plat::Result<void> listen();
    // Connections accepted and not yet answered or dropped.
    size_t waiting() const { return waiting_.size(); }

private:
    void accept();
    void serve(int fd);
    void drop(int fd);
    void sweep();

    Kernel& kernel_;
    std::string root_;
    Answer answer_;
    int listener_ = -1;
    int timer_ = -1;  // drops connections past their wait while any is waiting
    std::map<int, std::chrono::steady_clock::time_point> waiting_;  // fd -> when it is dropped
};

}  // namespace launchd
