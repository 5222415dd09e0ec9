// The process's budget for decoded images, which the home-screen host sets: still
// images read from files and every canvas of the animated-GIF component are
// charged to it, and a file whose pixels it cannot hold does not load. Unbounded
// until a host sets a capacity.
#pragma once

#include <plat/MemoryBudget.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace plat::ui {

MemoryBudget& imageBudget();

// What tells "the same file" without reading it: the same device and inode, size
// and modification and change times, at full resolution. Every writer in the
// system replaces a file by a rename, which makes a new inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};
struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const {
        return std::hash<unsigned long long>()(
            (unsigned long long)id.inode * 1000003ull ^ (unsigned long long)id.device ^
            (unsigned long long)id.modified.tv_nsec << 20 ^ (unsigned long long)id.size << 40);
    }
};
// The identity of an open regular file; nothing for anything else.
std::optional<FileIdentity> identityOf(int fd);
// The same for a device path, opened without blocking and without following a
// link out of the device.
std::optional<FileIdentity> identityOfDevicePath(std::string_view devicePath);

// An image file read under the budget: what it took, or why the budget refused it.
// The loaders (stills, animated GIFs) report each one; a refusal is said in the
// platform log once per file and process, and a host that wants them all (the
// theme tools, which run a home screen to learn what the device loads) sets an
// observer. Only what memory decides is reported: a file that is no image is not.
struct ImageLoad {
    std::string path;         // the device path of the file
    const char* loader = "";  // who read it: "UIImage", "FLAnimatedImage"
    bool loaded = false;
    size_t bytes = 0;                      // charged (loaded), else what it would take
    std::optional<BudgetRefusal> refusal;  // why not (not loaded)
    int width = 0, height = 0;             // the picture's size, as its header gives it
};
void reportImageLoad(const ImageLoad& load);
// The one observer of image loads in this process; nothing unsets it.
void setImageLoadObserver(std::function<void(const ImageLoad&)> observer);
// The refusal in the words of the log line: "it would take 16.8 MB, over the 16 MB
// the image budget gives one image".
std::string describeRefusal(const BudgetRefusal& refusal, int width, int height);

// As the system does when memory runs short: posts
// UIApplicationDidReceiveMemoryWarningNotification on the local centre, now.
void postMemoryWarning();

}  // namespace plat::ui
