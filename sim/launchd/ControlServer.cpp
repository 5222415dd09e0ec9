/*
 * Accepts local connections, reads one request packet from each, passes its words to the answer
 * callback and sends the returned text back. Every accepted descriptor sits in waiting_ with its
 * deadline until drop removes it, whether it was answered, failed, came too late or made room for
 * another. One timer serves them all and runs while waiting_ has entries: accept arms it for the
 * first and drop disarms it after the last. The kernel's watches call accept, serve and sweep, so
 * listen must succeed before anything happens.
 */
#include "ControlServer.h"

#include <plat/StateFolder.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace launchd {

namespace {

constexpr auto kSweepEvery = std::chrono::milliseconds(250);

// "kill\0009\000App\000" gives three words; the closing NUL adds no fourth. A last word without a
// NUL is kept, and two NULs in a row give an empty word.
std::vector<std::string> wordsOf(const std::string& request) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < request.size()) {
        size_t end = request.find('\0', at);
        if (end == std::string::npos) end = request.size();
        words.push_back(request.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

}  // namespace

ControlServer::ControlServer(Kernel& kernel, std::string deviceRoot, Answer answer)
    : kernel_(kernel), root_(std::move(deviceRoot)), answer_(std::move(answer)) {}

// Connections go first, while timer_ is still open, because dropping the last one disarms it.
ControlServer::~ControlServer() {
    while (!waiting_.empty()) drop(waiting_.begin()->first);
    if (timer_ >= 0) {
        kernel_.unwatch(timer_);
        ::close(timer_);
    }
    if (listener_ >= 0) {
        kernel_.unwatch(listener_);
        ::close(listener_);
        if (int dir = plat::state::openFolder(root_, false); dir >= 0) {
            ::unlinkat(dir, "launchd.sock", 0);
            ::close(dir);
        }
    }
}

plat::Result<void> ControlServer::listen() {
    const std::string path = root_ + "/.simulator/launchd.sock";
    int dir = plat::state::openFolder(root_, false);
    if (dir < 0) return plat::Result<void>::failure("no .simulator folder in " + root_);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", plat::state::socketPath(dir, "launchd.sock").c_str());
    ::unlinkat(dir, "launchd.sock", 0);
    // The name was unlinked just above because bind fails on a path that exists, such as a socket
    // left by an earlier run.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The socket file gets its permissions at bind, so the mask is narrowed around that call to
    // keep other users out from the first moment. The mask belongs to the whole process and is put
    // back straight after.
    mode_t old = ::umask(077);
    int rc = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    ::close(dir);
    if (rc != 0 || ::listen(fd, 64) != 0) {
        std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return plat::Result<void>::failure("cannot listen at " + path + ": " + why);
    }
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ < 0) {
        ::close(fd);
        return plat::Result<void>::failure(std::string("no timer for the control socket: ") + std::strerror(errno));
    }
    // Both descriptors exist before either is watched, since accept arms timer_ for its first
    // connection.
    listener_ = fd;
    kernel_.watch(listener_, [this] { accept(); });
    kernel_.watch(timer_, [this] { sweep(); });
    return {};
}

void ControlServer::accept() {
    // Takes every connection that is pending; the listener does not block, so accept4 fails once
    // none is left.
    for (;;) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        // Only this user's processes speak to launchd.
        ucred cred{};
        if (!plat::state::peerIsThisUser(fd, cred)) {
            ::close(fd);
            continue;
        }
        if (waiting_.size() >= kMaxConnections) {
            // All connections get the same wait, so the earliest deadline belongs to the oldest
            // one.
            auto longest = std::min_element(waiting_.begin(), waiting_.end(),
                                            [](auto& a, auto& b) { return a.second < b.second; });
            drop(longest->first);
        }
        if (waiting_.empty()) {
            itimerspec every{};
            every.it_interval.tv_nsec = every.it_value.tv_nsec =
                std::chrono::duration_cast<std::chrono::nanoseconds>(kSweepEvery).count();
            ::timerfd_settime(timer_, 0, &every, nullptr);
        }
        waiting_[fd] = std::chrono::steady_clock::now() + kRequestWait;
        kernel_.watch(fd, [this, fd] { serve(fd); });
        // The request usually came with the connection.
        serve(fd);
    }
}

void ControlServer::serve(int fd) {
    // The descriptor may have been dropped already, by the direct call from accept or by a sweep.
    if (!waiting_.count(fd)) return;
    std::string request(kMaxRequestBytes, '\0');
    // With MSG_TRUNC recv returns the packet's full length even when the buffer is shorter: a
    // 5000-byte request gives 5000, which is how one over the limit of 4096 is told from one that
    // fits.
    ssize_t n = ::recv(fd, request.data(), request.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;  // not yet
    // Stays empty when the client has closed or recv failed; the connection is then dropped
    // without an answer.
    std::string out;
    if (n > static_cast<ssize_t>(kMaxRequestBytes)) {
        out = "error a request is at most " + std::to_string(kMaxRequestBytes) + " bytes";
    } else if (n > 0) {
        request.resize(static_cast<size_t>(n));
        std::vector<std::string> words = wordsOf(request);
        out = words.empty() ? "error empty request" : answer_(words);
    }
    // One packet back, never waited on: a client that does not read loses its answer.
    if (!out.empty()) (void)::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    drop(fd);
}

void ControlServer::drop(int fd) {
    if (!waiting_.erase(fd)) return;
    kernel_.unwatch(fd);
    ::close(fd);
    if (waiting_.empty() && timer_ >= 0) {
        itimerspec off{};
        ::timerfd_settime(timer_, 0, &off, nullptr);
    }
}

// With a sweep every 250 ms and a wait of 1000 ms, a silent client goes at the first sweep after
// its second is up, normally within 1250 ms.
void ControlServer::sweep() {
    uint64_t ticks;
    [[maybe_unused]] ssize_t r = ::read(timer_, &ticks, sizeof ticks);
    const auto now = std::chrono::steady_clock::now();
    // Collected first, because drop erases from waiting_ and would upset the loop over it.
    std::vector<int> late;
    for (auto& [fd, until] : waiting_)
        if (until <= now) late.push_back(fd);
    for (int fd : late) drop(fd);
}

}  // namespace launchd
