/*
 * Opens, reads, writes and lists files by absolute device path beneath one host folder, held open
 * as a descriptor. Paths are normalised as text, stripped of the leading slash and resolved by
 * openat2 against that descriptor, so the kernel keeps symlinks inside too. The descriptor, its
 * host path and the environment flag are process-wide state, changed under one mutex. The root
 * comes from setRoot, or from SIM_DEVICE_ROOT at first use if neither setRoot nor clearRoot ran
 * earlier; without one, file operations fail.
 */
#include <platform/device.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace plat::device {

namespace {

// fd and path change together under m; fd is -1 while there is no root.
struct Root {
    std::mutex m;
    std::string path;
    int fd = -1;
    bool envChecked = false;
};
// Never freed, so it stays usable while static objects are destroyed at exit.
Root& state() {
    static auto* r = new Root;
    return *r;
}

bool setRootLocked(Root& r, const std::string& hostFolder) {
    // The caller holds r.m. The new folder is opened before the old descriptor is closed, so a
    // failure leaves the previous root in force.
    int fd = ::open(hostFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    std::string resolved = realpath(hostFolder.c_str(), buf) ? std::string(buf) : hostFolder;
    if (r.fd >= 0) ::close(r.fd);
    r.fd = fd;
    r.path = resolved;
    return true;
}

int rootFd() {
    Root& r = state();
    std::lock_guard g(r.m);
    if (r.fd < 0 && !r.envChecked) {
        // Set before the attempt, so a folder that cannot be opened is not tried again on every
        // call.
        r.envChecked = true;
        if (const char* env = std::getenv("SIM_DEVICE_ROOT"); env && *env) setRootLocked(r, env);
    }
    return r.fd;
}

int openat2Scoped(int dirfd, const std::string& rel, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a nonzero mode without O_CREAT, where open would ignore it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // Jumps to "/" and ".." stay inside the device, as they would on the device itself.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // An empty rel means the root itself; openat2 would refuse an empty path, hence ".".
    long fd = syscall(SYS_openat2, dirfd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

// Splits a normalised device path into its parent (relative to the root) and its name.
bool splitParent(const std::string& norm, std::string& parent, std::string& name) {
    auto slash = norm.rfind('/');
    if (slash == std::string::npos || norm.size() <= 1) return false;
    // "/a/b/c" has its last slash at 4 and gives "a/b" and "c"; "/a" gives an empty parent, the
    // root.
    parent = norm.substr(1, slash == 0 ? 0 : slash - 1);
    name = norm.substr(slash + 1);
    return !name.empty();
}

// write may take fewer bytes than asked, so each pass goes on from done. On failure the bytes
// already written stay in the file.
bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool setRoot(const std::string& hostFolder) {
    Root& r = state();
    std::lock_guard g(r.m);
    r.envChecked = true;
    return setRootLocked(r, hostFolder);
}

void clearRoot() {
    Root& r = state();
    std::lock_guard g(r.m);
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.path.clear();
    // Otherwise the next rootFd would find no descriptor and bring the environment's root back.
    r.envChecked = true;
}

bool hasRoot() { return rootFd() >= 0; }

const std::string& root() {
    // Called for its side effect: the environment's root must be loaded before path is read.
    rootFd();
    return state().path;
}

// Works on text alone: ".." drops the component before it even if that is a symlink.
// "/a//./b/../c/" becomes "/a/c".
std::optional<std::string> normalize(std::string_view p) {
    if (p.empty() || p[0] != '/' || p.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        while (i < p.size() && p[i] == '/') ++i;
        size_t j = i;
        while (j < p.size() && p[j] != '/') ++j;
        std::string_view part = p.substr(i, j - i);
        i = j;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;  // would leave the device
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (auto part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

std::optional<std::string> hostPath(std::string_view devicePath) {
    auto norm = normalize(devicePath);
    if (!norm || !hasRoot()) return std::nullopt;
    return *norm == "/" ? root() : root() + *norm;
}

namespace {
// Already normal: absolute, no empty, "." or ".." component, no trailing slash.
bool isNormal(std::string_view p) {
    if (p.empty() || p[0] != '/') return false;
    size_t i = 1;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        // An empty part is allowed only for "/" itself. "//a" fails because the part ends before
        // the path does, "/a/" because the path is longer than one character.
        if (part.empty() ? j != p.size() || p.size() > 1 : part == "." || part == "..") return false;
        i = j + 1;
    }
    return p.find('\0') == std::string_view::npos;
}
}  // namespace

// The caller owns the descriptor. On -1, errno is EXDEV for a path normalize refuses, even without
// a root, and ENOENT when only the root is lacking.
int open(std::string_view devicePath, int flags, mode_t mode) {
    int rfd = rootFd();
    // Most paths the system builds are normal already: no allocation for them.
    thread_local std::string rel;
    if (isNormal(devicePath)) {
        rel.assign(devicePath.substr(1));
    } else {
        auto norm = normalize(devicePath);
        if (!norm) {
            errno = EXDEV;
            return -1;
        }
        rel.assign(std::string_view(*norm).substr(1));
    }
    if (rfd < 0) {
        errno = ENOENT;
        return -1;
    }
    return openat2Scoped(rfd, rel, flags, mode);
}

bool exists(std::string_view devicePath) {
    // O_PATH needs no read permission on the file and does not block on a FIFO. A final symlink is
    // followed, so a dangling one counts as missing.
    int fd = open(devicePath, O_PATH);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool isDirectory(std::string_view devicePath) {
    int fd = open(devicePath, O_PATH);
    if (fd < 0) return false;
    struct stat st {};
    bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return dir;
}

// The buffer is kept large for reuse: only its first length bytes belong to the file, and length
// is 0 on failure.
bool readFileInto(std::string_view devicePath, std::vector<uint8_t>& buffer, size_t& length, size_t maxBytes) {
    length = 0;
    // Non-blocking, so a FIFO placed where a file belongs cannot stall the reader;
    // a directory fails its first read.
    int fd = open(devicePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    if (buffer.size() < 65536) buffer.resize(65536);
    size_t done = 0;
    bool ok = true;
    while (true) {
        if (done == buffer.size()) {
            if (done > maxBytes) {
                ok = false;
                break;
            }
            // With maxBytes 100000, a full 65536 grows to 100001: a file of 100000 bytes then
            // reads short and passes, one of 100001 fills the buffer and is refused.
            buffer.resize(std::min(maxBytes + 1, buffer.size() * 2));
        }
        size_t room = buffer.size() - done;
        ssize_t n = ::read(fd, buffer.data() + done, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
        // A regular file reads short only at its end: no second call to learn it.
        if (n == 0 || static_cast<size_t>(n) < room) break;
    }
    ::close(fd);
    // The buffer may exceed maxBytes from the start, so a short read can also end past the bound.
    if (!ok || done > maxBytes) return false;
    length = done;
    return true;
}

std::optional<std::vector<uint8_t>> readFile(std::string_view devicePath, size_t maxBytes) {
    int fd = open(devicePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    // Sized to the file, one byte over so that a short read tells the end.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t done = 0;
    while (true) {
        // Reached only if the file holds more than fstat reported; a 10-byte file gets 11 bytes
        // and ends in one short read.
        if (done == bytes.size()) {
            if (done > maxBytes) break;  // it grew past the bound
            bytes.resize(std::min(maxBytes + 1, bytes.size() * 2));
        }
        size_t room = bytes.size() - done;
        ssize_t n = ::read(fd, bytes.data() + done, room);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
        if (n == 0 || static_cast<size_t>(n) < room) break;
    }
    ::close(fd);
    if (done > maxBytes) return std::nullopt;
    bytes.resize(done);
    return bytes;
}

std::optional<std::vector<std::string>> listDirectory(std::string_view devicePath) {
    int fd = open(devicePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return std::nullopt;
    // On success dir owns fd and closedir closes it; only on failure is it closed here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        names.emplace_back(n);
    }
    closedir(dir);
    return names;
}

bool writeFileAtomic(std::string_view devicePath, std::span<const uint8_t> bytes) {
    auto norm = normalize(devicePath);
    int rfd = rootFd();
    std::string parent, name;
    if (!norm || rfd < 0 || !splitParent(*norm, parent, name)) return false;
    int dirfd = openat2Scoped(rfd, parent, O_RDONLY | O_DIRECTORY, 0);
    if (dirfd < 0) return false;
    std::string tmp = "." + name + ".tmp." + std::to_string(getpid());
    // Created in the target's own folder, since a rename cannot cross file systems. The last
    // component is opened outside openat2, so O_NOFOLLOW makes a symlink there fail. The fsync
    // precedes the rename, so the name never moves to data not yet flushed.
    int fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    // Closed even after a failed write; an error from close counts, as some file systems report
    // write errors only then.
    if (fd >= 0) ok = (::close(fd) == 0) && ok;
    // renameat never follows a symlink at the target: the link itself is replaced.
    ok = ok && renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) == 0;
    if (!ok) unlinkat(dirfd, tmp.c_str(), 0);
    else fsync(dirfd);
    ::close(dirfd);
    return ok;
}

bool writeFileInPlace(std::string_view devicePath, std::span<const uint8_t> bytes) {
    // Keeps an existing file's inode and follows a symlink within the device. Truncation comes
    // first, so a failed write loses the old content.
    int fd = open(devicePath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes);
    return (::close(fd) == 0) && ok;
}

bool makeDirectories(std::string_view devicePath) {
    auto norm = normalize(devicePath);
    int rfd = rootFd();
    if (!norm || rfd < 0) return false;
    std::string built;
    size_t i = 1;
    while (i <= norm->size()) {
        size_t j = norm->find('/', i);
        if (j == std::string::npos) j = norm->size();
        std::string parentRel = built;
        std::string part = norm->substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        built = built.empty() ? part : built + "/" + part;
        // Each level is opened afresh from the root, so symlinks among the parents stay inside.
        // For "/a/b", the first pass makes a in the root, the second opens "a" and makes b.
        int dirfd = openat2Scoped(rfd, parentRel, O_RDONLY | O_DIRECTORY, 0);
        if (dirfd < 0) return false;
        int rc = mkdirat(dirfd, part.c_str(), 0755);
        ::close(dirfd);
        // EEXIST may also mean a plain file: the next pass then fails to open it as a directory,
        // or the final isDirectory returns false.
        if (rc != 0 && errno != EEXIST) return false;
    }
    return isDirectory(*norm);
}

// A host path, not a device path; empty when there is no root. Nothing is created here.
std::string simulatorDirectory() { return hasRoot() ? root() + "/.simulator" : std::string(); }

}  // namespace plat::device
