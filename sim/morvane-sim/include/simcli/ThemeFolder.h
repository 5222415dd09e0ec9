// A theme folder on the host, as the theme commands read and copy it. The folder
// is outside input: nothing below it is followed through a symbolic link, and a
// copy holds regular files and folders only.
#pragma once

#include <plat/Result.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simcli::theme {

// A descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The folder's path made absolute and normal, without a trailing separator.
std::filesystem::path themeFolderPath(const std::filesystem::path& folder);
// The name the folder gives its theme: its last component once the path is made
// absolute and normal ("Neon.theme/" and "./Neon.theme" name "Neon.theme").
std::string themeNameOf(const std::filesystem::path& folder);
// Whether the folder sits directly in a device's second theme root.
bool sitsInSecondThemeRoot(const std::filesystem::path& folder);

// Whether a name is a theme name (a single path component whose extension is
// "theme"); if not, what keeps it from being one, in the words of the system's rules.
plat::Result<void> checkThemeName(const std::string& name);

enum class EntryKind { File, Folder, Symlink, Other };

struct Entry {
    std::string path;  // relative to the theme folder, "/" between components
    EntryKind kind = EntryKind::File;
    std::string linkTarget;  // what a symbolic link says, unread
    uint64_t size = 0;
};

// Deeper folders than this are not entered (reported as skipped).
inline constexpr int kMaxDepth = 32;

// Every entry below the folder, depth first, in name order; links are listed, not
// followed. Fails only when the folder itself cannot be opened.
plat::Result<std::vector<Entry>> walk(const std::filesystem::path& folder);

struct CopyReport {
    size_t files = 0, folders = 0;
    uint64_t bytes = 0;
    std::vector<Entry> skipped;  // links, sockets, devices, FIFOs, folders too deep
};

enum class CopyMode {
    Copy,        // independent copies (an install)
    LinkOrCopy,  // hard links where the file system allows, else copies (a scratch device)
};

// Called after each file with the files done so far.
using CopyProgress = std::function<void(size_t filesDone)>;

// Copies the folder open at `sourceFd` into the empty folder open at `destFd`,
// entry by entry through the two descriptors: a link or a special file is
// skipped, never opened, and nothing is created through a link.
plat::Result<CopyReport> copyTree(int sourceFd, int destFd, CopyMode mode, const CopyProgress& progress = {});

// Removes `name` in the folder open at `parentFd` and everything below it,
// without following links.
plat::Result<void> removeTree(int parentFd, const std::string& name);

}  // namespace simcli::theme
