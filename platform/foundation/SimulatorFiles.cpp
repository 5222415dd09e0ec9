#include "SimulatorFiles.h"

#include <plat/StateLog.h>
#include <plat/device/FileSystem.h>

#include <fcntl.h>
#include <unistd.h>

namespace ns::detail {

namespace {
// The state folder is a folder of the device like any other: reached through
// the device's jail, so that a link in its place or in a file's place cannot
// send the simulator's own lines outside the device.
constexpr const char* kStateFolder = "/.simulator/";
}  // namespace

bool appendToSimulatorFile(const char* name, const std::string& line) {
    if (!plat::device::hasRoot()) return false;
    std::string path = std::string(kStateFolder) + name;
    // A link in the file's place is refused, not followed, even to within the device.
    int fd = plat::device::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && errno == ENOENT && plat::device::makeDirectories(kStateFolder).ok())
        fd = plat::device::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    // One write per line keeps lines of concurrent processes whole.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Each log of the state folder stays within its bound, one older generation beside it.
    if (int folder = ok ? plat::device::open(kStateFolder, O_PATH | O_DIRECTORY) : -1; folder >= 0) {
        plat::state::rotateIfLarge(fd, folder, name);
        ::close(folder);
    }
    ::close(fd);
    return ok;
}

std::string readSimulatorFile(const char* name) {
    auto bytes = plat::device::readFile(std::string(kStateFolder) + name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace ns::detail
