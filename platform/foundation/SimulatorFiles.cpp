#include "SimulatorFiles.h"

#include <plat/Device.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ns::detail {

std::string simulatorFile(const char* name) {
    std::string dir = plat::device::simulatorDirectory();
    if (dir.empty()) return {};
    mkdir(dir.c_str(), 0755);
    return dir + "/" + name;
}

bool appendToSimulatorFile(const char* name, const std::string& line) {
    std::string file = simulatorFile(name);
    if (file.empty()) return false;
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per line keeps lines of concurrent processes whole.
    bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

}  // namespace ns::detail
