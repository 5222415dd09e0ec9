#include <Foundation/NSFileCoordinator.h>

#include <plat/device/FileSystem.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string failed(const std::string& what, const std::string& lock) {
    return "cannot take the lock " + lock + ": " + what + (errno ? std::string(": ") + std::strerror(errno) : "");
}

// A link planted where the lock belongs can never be locked through (every
// writer opens the lock without following links), so it is replaced by the lock
// file itself. The folder's own lock keeps two writers doing this at once from
// removing each other's fresh lock file.
void replaceLinkAt(const std::string& folder, const std::string& name) {
    int dir = plat::device::open(folder, O_RDONLY | O_DIRECTORY, 0);
    if (dir < 0) return;
    if (::flock(dir, LOCK_EX) == 0) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            ::unlinkat(dir, name.c_str(), 0);
        int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    ::close(dir);
}

// The item's turn is a lock on a hidden file beside it (".NAME.lock"), taken with
// flock: whole-file, released when its holder ends however it ends, and held by
// an open file, so two threads of one process wait for each other as well. The
// lock file is opened through the device and never through a link in its place;
// only a regular file serves. The turn's descriptor, or why there is none.
plat::Result<int> takeTurn(const std::string& path) {
    using R = plat::Result<int>;
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return R::failure("no file name in " + path);
    const std::string folder = path.substr(0, slash + 1), name = "." + path.substr(slash + 1) + ".lock";
    const std::string lock = folder + name;
    int fd = plat::device::open(lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0 && errno == ELOOP) {
        replaceLinkAt(folder, name);
        fd = plat::device::open(lock, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
    }
    if (fd < 0) return R::failure(failed("cannot open it", lock));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = 0;
        return R::failure(failed("not a regular file", lock));
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            std::string why = failed("flock", lock);
            ::close(fd);
            return R::failure(why);
        }
    }
    return fd;
}

}  // namespace

NSFileCoordinatorRef NSFileCoordinator::coordinator() { return objc::make<NSFileCoordinator>(); }

bool NSFileCoordinator::coordinateWritingItemAtURL(const NSURL* url, unsigned long,
                                                   const std::function<void(NSURL*)>& byAccessor, std::string* error) {
    if (!url || !byAccessor) {
        if (error) *error = "no item or no accessor";
        return false;
    }
    NSStringRef path = url->path();
    auto turn = path ? takeTurn(path->str()) : plat::Result<int>::failure("the URL has no path");
    if (!turn) {
        if (error) *error = turn.error();
        return false;
    }
    struct Release {
        int fd;
        ~Release() { ::close(fd); }  // closing the last descriptor gives the turn back
    } release{*turn};
    byAccessor(const_cast<NSURL*>(url));
    return true;
}

void NSFileCoordinator::registerMessages(Class) {}

MV_OBJC_IMPLEMENT(NSFileCoordinator, NSObject, &NSFileCoordinator::registerMessages)
