/*
 * Holds the process-wide image memory budget, identifies files by their metadata, and posts the
 * memory warning notification synchronously.
 */
#include <UIKit/UIApplication.h>
#include <plat/Device.h>
#include <plat/ui/ImageBudget.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

NSString* const UIApplicationDidReceiveMemoryWarningNotification =
    NSString::string("UIApplicationDidReceiveMemoryWarningNotification").release();

namespace plat::ui {

MemoryBudget& imageBudget() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* budget = new MemoryBudget();
    return *budget;
}

std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<FileIdentity> identityOfDevicePath(std::string_view devicePath) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; identityOf then rejects
    // anything but a regular file.
    int fd = plat::device::open(devicePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto id = identityOf(fd);
    ::close(fd);
    return id;
}

void postMemoryWarning() {
    CFNotificationCenterPostNotification(CFNotificationCenterGetLocalCenter(),
                                         UIApplicationDidReceiveMemoryWarningNotification, nullptr, nullptr, true);
}

}  // namespace plat::ui
