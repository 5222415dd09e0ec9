/*
 * Joins a process to the kernel that launchd holds, puts single requests to launchd from outside,
 * and adds lines to the system log. Joining takes the channel's descriptor number from the
 * environment and ties this process's life to its parent's. A request has a connection of its own:
 * one packet out, a bounded wait, one packet back, then close, so nothing is kept between calls.
 * Joining and asking report failure as a line of text, while a log line that cannot be written is
 * dropped.
 */
#include <simdevice/DeviceHost.h>

#include <plat/StateFolder.h>
#include <plat/StateLog.h>
#include <plat/mach/Simulator.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace simdevice {

plat::Result<void> attachFromLaunchd() {
    using R = plat::Result<void>;
    const char* fd = std::getenv(plat::mach::sim::kInheritedFdVariable);
    if (!fd) return R::failure("not started by launchd (no kernel channel)");
    // The kernel lives in launchd: without it this process has nothing to serve.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Checked after prctl, not before: a parent that ended earlier sends no death signal, and this
    // process would outlive it. A different parent pid shows that this happened.
    if (const char* parent = std::getenv(kLaunchdPidVariable); parent && ::getppid() != std::atoi(parent))
        return R::failure("launchd has already ended");
    auto r = plat::mach::sim::attachInherited(std::atoi(fd));
    ::unsetenv(plat::mach::sim::kInheritedFdVariable);
    return r;
}

plat::Result<std::vector<std::string>> askLaunchd(const std::string& deviceRoot, const std::vector<std::string>& words,
                                                  int timeoutMs) {
    using R = plat::Result<std::vector<std::string>>;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The state folder from the device's jail, the socket through its descriptor
    // (short whatever the device's path), and only a socket standing there itself.
    int dir = plat::state::openFolder(deviceRoot, false);
    if (dir < 0) return R::failure("the device is not booted");
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", plat::state::socketPath(dir, "launchd.sock").c_str());
    int fd = plat::state::isSocket(dir, "launchd.sock") ? ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
    // The path in addr leads through dir, so dir is closed after connect has returned.
    int rc = fd < 0 ? -1 : ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(dir);
    if (rc != 0) {
        if (fd >= 0) ::close(fd);
        return R::failure("the device is not booted");
    }
    // Each word ends in a NUL, so "kill", "9", "App" make 11 bytes, and an empty word still counts
    // as one.
    std::string request;
    for (auto& w : words) {
        request += w;
        request.push_back('\0');
    }
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return R::failure("launchd did not take the request");
    }
    // A timeout (0) and a failed poll (-1) both end here as no answer.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        ::close(fd);
        return R::failure("launchd did not answer");
    }
    std::string answer(1 << 16, '\0');
    ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
    ::close(fd);
    if (n <= 0) return R::failure("launchd did not answer");
    answer.resize(static_cast<size_t>(n));
    std::vector<std::string> lines;
    size_t at = 0;
    // "ok\n42" gives the lines "ok" and "42"; a newline at the very end adds no empty line.
    while (at < answer.size()) {
        size_t nl = answer.find('\n', at);
        if (nl == std::string::npos) nl = answer.size();
        lines.push_back(answer.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.empty()) return R::failure("launchd sent an empty answer");
    if (lines[0] != "ok") return R::failure(lines[0].rfind("error ", 0) == 0 ? lines[0].substr(6) : lines[0]);
    lines.erase(lines.begin());
    return lines;
}

// The pid is the calling process's, as in "launchd[42]: shutting down".
void appendSystemLog(const std::string& deviceRoot, const std::string& who, const std::string& text) {
    std::string line = who + "[" + std::to_string(::getpid()) + "]: " + text + "\n";
    int folder = plat::state::openFolder(deviceRoot, true);
    if (folder < 0) return;
    (void)plat::state::appendLine(folder, "system.log", line);
    ::close(folder);
}

}  // namespace simdevice
