#include <Foundation/NSFileCoordinator.h>

#include <plat/Device.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The item's turn is a lock on a hidden file beside it (".NAME.lock"), taken with
// flock: whole-file, released when its holder ends however it ends, and held by
// an open file, so two threads of one process wait for each other as well. The
// lock file is opened through the device and never through a link in its place.
int takeTurn(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return -1;
    std::string lock = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".lock";
    int fd = plat::device::open(lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

NSFileCoordinatorRef NSFileCoordinator::coordinator() { return objc::make<NSFileCoordinator>(); }

void NSFileCoordinator::coordinateWritingItemAtURL(const NSURL* url, unsigned long,
                                                   const std::function<void(NSURL*)>& byAccessor) {
    if (!url || !byAccessor) return;
    NSStringRef path = url->path();
    int turn = path ? takeTurn(path->str()) : -1;
    struct Release {
        int fd;
        ~Release() {
            if (fd >= 0) ::close(fd);  // closing the last descriptor gives the turn back
        }
    } release{turn};
    byAccessor(const_cast<NSURL*>(url));
}

void NSFileCoordinator::registerMessages(Class) {}

MV_OBJC_IMPLEMENT(NSFileCoordinator, NSObject, &NSFileCoordinator::registerMessages)
