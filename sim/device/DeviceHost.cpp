#include <simdevice/DeviceHost.h>

#include <plat/mach/Sim.h>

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
    if (const char* parent = std::getenv(kLaunchdPidVariable); parent && ::getppid() != std::atoi(parent))
        return R::failure("launchd has already ended");
    auto r = plat::mach::sim::attachInherited(std::atoi(fd));
    ::unsetenv(plat::mach::sim::kInheritedFdVariable);
    return r;
}

plat::Result<std::vector<std::string>> askLaunchd(const std::string& deviceRoot, const std::vector<std::string>& words,
                                                  int timeoutMs) {
    using R = plat::Result<std::vector<std::string>>;
    std::string path = deviceRoot + "/" + kControlSocket;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    int dir = -1;
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    } else {
        // Long device paths reach the socket through their folder's descriptor.
        dir = ::open((deviceRoot + "/.simulator").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return R::failure("the device is not booted");
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/launchd.sock", dir);
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (dir >= 0) ::close(dir);
    if (rc != 0) {
        ::close(fd);
        return R::failure("the device is not booted");
    }
    std::string request;
    for (auto& w : words) {
        request += w;
        request.push_back('\0');
    }
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return R::failure("launchd did not take the request");
    }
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

void appendSystemLog(const std::string& deviceRoot, const std::string& who, const std::string& text) {
    std::string line = who + "[" + std::to_string(::getpid()) + "]: " + text + "\n";
    int fd = ::open((deviceRoot + "/" + kSystemLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // One write keeps the line whole beside other processes' lines.
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace simdevice
