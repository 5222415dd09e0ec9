/*
 * Opens, reads, lists and writes files named by device-absolute paths, holding lookups inside one
 * root folder. The process shares a single root, kept as a folder descriptor that setRoot and
 * clearRoot replace; without it opens fail. A path is first made normal as text, then loses its
 * leading slash and goes to openat2 relative to that descriptor, so the kernel resolves links
 * within the root. Low-level functions return -1 and leave the cause in errno, which the functions
 * returning Result turn into text.
 */
#include <plat/device/FileSystem.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "DeviceRoot.h"

#include <plat/WriterTemporary.h>

namespace plat::device {

namespace {

// ".NAME.tmp-PID-RANDOM" beside the file an atomic write replaces.
constexpr const char* kTemporaryTag = "tmp";

// The mutex guards path and fd, which change together; generation is atomic and is read without
// the lock. An fd of -1 means no root.
struct Root {
    std::mutex m;
    std::string path;
    int fd = -1;
    std::atomic<uint64_t> generation{0};
};
Root& state() {
    // Never destroyed, so code that runs while the process exits can still use it.
    static auto* r = new Root;
    return *r;
}

int rootFd() {
    Root& r = state();
    std::lock_guard g(r.m);
    return r.fd;
}

// Reads errno, so call it before any cleanup that could change it.
std::string reason(const char* what, std::string_view devicePath) {
    return std::string(what) + " " + std::string(devicePath) + ": " + std::strerror(errno);
}

int openat2Scoped(int dirfd, const std::string& rel, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses a non-zero mode with EINVAL when nothing is to be created, where plain open
    // would ignore it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // Jumps to "/" and ".." stay inside the device, as they would on the device itself.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    // An empty relative path stands for the root itself; openat2 would report an empty name as
    // missing, hence ".".
    long fd = syscall(SYS_openat2, dirfd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    return static_cast<int>(fd);
}

// Splits a normalised device path into its parent (relative to the root) and its name.
bool splitParent(const std::string& norm, std::string& parent, std::string& name) {
    auto slash = norm.rfind('/');
    if (slash == std::string::npos || norm.size() <= 1) return false;
    // "/a/b/c" has its last slash at 4, giving parent "a/b" and name "c"; "/a" gives an empty
    // parent, which openat2Scoped opens as the root. "/" has no name and is refused above.
    parent = norm.substr(1, slash == 0 ? 0 : slash - 1);
    name = norm.substr(slash + 1);
    return !name.empty();
}

// One write may take only part of the bytes, so this goes on from where it stopped until all are
// written. On false some bytes may already be in the file, and errno tells why.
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

// Reads what `fd` holds into `buffer` from its start, growing it as needed up to
// one byte past `maxBytes` (that byte tells a file that is too large).
Result<size_t> readAll(int fd, std::vector<uint8_t>& buffer, size_t maxBytes, std::string_view devicePath) {
    size_t done = 0;
    while (true) {
        if (done == buffer.size()) {
            if (done > maxBytes) return Result<size_t>::failure("file too large: " + std::string(devicePath));
            // Doubles from at least 4096 and stops at maxBytes + 1. With a limit of 10000 an empty
            // buffer grows to 4096, 8192, then 10001; filling that last byte proves the file too
            // large.
            buffer.resize(std::min(maxBytes + 1, std::max<size_t>(buffer.size() * 2, 4096)));
        }
        // Never zero, because a full buffer has just been grown; a read of 0 therefore means the
        // end and not an empty request.
        size_t room = buffer.size() - done;
        ssize_t n = ::read(fd, buffer.data() + done, room);
        if (n < 0 && errno == EINTR) continue;
        // A folder fails here (EISDIR), a FIFO without a writer gives nothing or EAGAIN.
        if (n < 0) return Result<size_t>::failure(reason("cannot read", devicePath));
        done += static_cast<size_t>(n);
        // A regular file reads short only at its end: no second call to learn it.
        if (n == 0 || static_cast<size_t>(n) < room) break;
    }
    // Still needed after the check in the loop: a short read leaves the loop directly, and a
    // reused buffer may be larger than maxBytes + 1.
    if (done > maxBytes) return Result<size_t>::failure("file too large: " + std::string(devicePath));
    // The buffer is not trimmed, so bytes past this count are leftovers the caller must ignore.
    return done;
}

// Sole owner of a descriptor, closed at the end of the scope; copying is forbidden because two
// owners would close the same number twice. A negative value means nothing is held.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, telling whether it worked (close can report a failed write).
    bool close() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        // Forgotten even when close fails: Linux has released the number by then, and a second
        // close could hit a descriptor opened since by another thread.
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

}  // namespace

namespace detail {

Result<void> setRoot(const std::string& hostFolder) {
    // Opened before the lock is taken and the old root dropped, so a failure leaves the former
    // device in place. O_PATH is enough for a descriptor that only serves as a starting point for
    // lookups.
    int fd = ::open(hostFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result<void>::failure("cannot open device " + hostFolder + ": " + std::strerror(errno));
    char buf[PATH_MAX];
    std::string resolved = realpath(hostFolder.c_str(), buf) ? std::string(buf) : hostFolder;
    Root& r = state();
    std::lock_guard g(r.m);
    if (r.fd >= 0) ::close(r.fd);
    r.fd = fd;
    r.path = resolved;
    // Counts each successful call, even one naming the same folder, since that folder may have
    // been made anew.
    r.generation.fetch_add(1);
    return Result<void>::success();
}

void clearRoot() {
    Root& r = state();
    std::lock_guard g(r.m);
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
    r.path.clear();
    r.generation.fetch_add(1);
}

}  // namespace detail

bool hasRoot() { return rootFd() >= 0; }

// Compare with an earlier value to learn whether the root was set or cleared in between; it starts
// at 0.
uint64_t generation() { return state().generation.load(); }

// Returns a copy, since the stored string may be replaced as soon as the lock is released.
std::string root() {
    Root& r = state();
    std::lock_guard g(r.m);
    return r.path;
}

// Works on the text alone: ".." removes the component before it even if that is a symlink.
// "/a//b/./../c/" collects a and b, drops b, adds c and yields "/a/c". A NUL is refused because
// the system calls would end the path there.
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
    // No parts are left for "/" or "/a/..", and both mean the root.
    return out.empty() ? std::string("/") : out;
}

std::optional<std::string> hostPath(std::string_view devicePath) {
    auto norm = normalize(devicePath);
    std::string r = root();
    if (!norm || r.empty()) return std::nullopt;
    // With the root at "/srv/dev", "/" gives "/srv/dev" without a trailing slash, and "/tmp" gives
    // "/srv/dev/tmp".
    return *norm == "/" ? r : r + *norm;
}

namespace {
// Already normal: absolute, no empty, "." or ".." component, no trailing slash.
bool isNormal(std::string_view p) {
    if (p.empty() || p[0] != '/') return false;
    size_t i = 1;
    // Runs up to and including the size so that a trailing slash shows up as an empty last
    // component: "/a/" has one at index 3.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        // An empty component is accepted for "/" alone; "/a/" and "/a//b" fail here and go through
        // normalize instead.
        if (part.empty() ? j != p.size() || p.size() > 1 : part == "." || part == "..") return false;
        i = j + 1;
    }
    return p.find('\0') == std::string_view::npos;
}
}  // namespace

int open(std::string_view devicePath, int flags, mode_t mode) {
    int rfd = rootFd();
    // Most paths the system builds are normal already: no allocation for them.
    thread_local std::string rel;
    if (isNormal(devicePath)) {
        rel.assign(devicePath.substr(1));
    } else {
        auto norm = normalize(devicePath);
        if (!norm) {
            // Marks a path that normalize refuses: relative, holding a NUL, or climbing above "/".
            // This is decided before the root is looked at, so it is the same without a device.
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
    // O_PATH finds the file without opening its contents, so no read permission on it is needed.
    // Links are followed, and one that leads nowhere counts as missing.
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

int openForReading(std::string_view devicePath, struct stat* status) {
    // Non-blocking, so a FIFO placed where a file belongs cannot stall the open itself.
    int fd = open(devicePath, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Kept aside and set after the close, which could overwrite errno. A failed fstat leaves
        // the zeroed status and so reports ENXIO.
        int why = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        ::close(fd);
        errno = why;
        return -1;
    }
    if (status) *status = st;
    return fd;
}

std::optional<FileIdentity> identityOfPath(std::string_view devicePath) {
    struct stat st {};
    Fd fd(openForReading(devicePath, &st));
    if (fd.get() < 0) return std::nullopt;
    return identityOf(st);
}

Result<size_t> readOpenFile(int fd, std::vector<uint8_t>& buffer, size_t maxBytes, std::string_view name) {
    // A small buffer is raised to 64 KiB, or to maxBytes + 1 if that is less: a limit of 100 gives
    // 101. Smaller files then usually need one read.
    if (buffer.size() < 65536) buffer.resize(std::min<size_t>(65536, maxBytes + 1));
    return readAll(fd, buffer, maxBytes, name);
}

Result<size_t> readFileInto(std::string_view devicePath, std::vector<uint8_t>& buffer, size_t maxBytes) {
    Fd fd(openForReading(devicePath));
    if (fd.get() < 0) return Result<size_t>::failure(reason("cannot open", devicePath));
    return readOpenFile(fd.get(), buffer, maxBytes, devicePath);
}

Result<std::vector<uint8_t>> readFile(std::string_view devicePath, size_t maxBytes) {
    struct stat st {};
    Fd fd(openForReading(devicePath, &st));
    if (fd.get() < 0) return Error{reason("cannot open", devicePath)};
    if (static_cast<size_t>(st.st_size) > maxBytes) return Error{"file too large: " + std::string(devicePath)};
    // Sized to the file, one byte over so that a short read tells the end.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    // The size was only a first estimate: a file of 500 bytes gets 501 and ends with one short
    // read, while one that has grown since makes readAll enlarge the buffer.
    auto n = readAll(fd.get(), bytes, maxBytes, devicePath);
    if (!n) return Error{n.error()};
    bytes.resize(*n);
    return bytes;
}

Result<std::vector<std::string>> listDirectory(std::string_view devicePath) {
    int fd = open(devicePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return Error{reason("cannot list", devicePath)};
    // On success the stream owns the descriptor and closedir closes it, which is why no Fd holds
    // it here.
    DIR* dir = fdopendir(fd);
    if (!dir) {
        std::string why = reason("cannot list", devicePath);
        ::close(fd);
        return Error{why};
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

Result<void> writeFileAtomic(std::string_view devicePath, std::span<const uint8_t> bytes) {
    using R = Result<void>;
    auto norm = normalize(devicePath);
    std::string parent, name;
    if (!norm || !splitParent(*norm, parent, name)) return R::failure("not a file path: " + std::string(devicePath));
    int rfd = rootFd();
    if (rfd < 0) return R::failure("no device for " + std::string(devicePath));
    // The steps below all work relative to this one descriptor, so the temporary file and the
    // rename stay in the same folder even if the path is changed meanwhile.
    Fd dir(openat2Scoped(rfd, parent, O_RDONLY | O_DIRECTORY, 0));
    if (dir.get() < 0) return R::failure(reason("cannot open the folder of", devicePath));

    // What writers killed half-way left goes first; then a name no other writer
    // (thread or process) uses at the same time.
    plat::temporary::removeAbandoned(dir.get(), name, kTemporaryTag);
    std::string tmp;
    Fd fd(plat::temporary::createTemporaryFile(dir.get(), name, kTemporaryTag, tmp));
    if (fd.get() < 0) return R::failure(reason("cannot create a temporary file for", devicePath));
    auto fail = [&](const char* what) {
        // The text is built first, because closing and unlinking may change errno.
        std::string why = reason(what, devicePath);
        fd.close();
        unlinkat(dir.get(), tmp.c_str(), 0);
        return R::failure(std::move(why));
    };
    // The new file keeps the permissions of the one it replaces (a link is replaced, not followed).
    struct stat old {};
    if (fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
        fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail("cannot set the permissions of");
    if (!writeAll(fd.get(), bytes)) return fail("cannot write");
    // The data must reach the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (fsync(fd.get()) != 0) return fail("cannot sync");
    if (!fd.close()) return fail("cannot close");
    if (renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) return fail("cannot rename over");
    // Makes the rename itself durable; the file is in place either way.
    (void)fsync(dir.get());
    return R::success();
}

Result<void> writeFileInPlace(std::string_view devicePath, std::span<const uint8_t> bytes) {
    using R = Result<void>;
    // The old contents are gone once this succeeds, so a later failure leaves a short file. An
    // existing file keeps its permissions; 0644, less the umask, is for a new one.
    Fd fd(open(devicePath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd.get() < 0) return R::failure(reason("cannot open", devicePath));
    if (!writeAll(fd.get(), bytes)) return R::failure(reason("cannot write", devicePath));
    if (!fd.close()) return R::failure(reason("cannot close", devicePath));
    return R::success();
}

Result<void> makeDirectories(std::string_view devicePath) {
    using R = Result<void>;
    auto norm = normalize(devicePath);
    int rfd = rootFd();
    if (!norm) return R::failure("not a device path: " + std::string(devicePath));
    if (rfd < 0) return R::failure("no device for " + std::string(devicePath));
    std::string built;
    size_t i = 1;
    while (i <= norm->size()) {
        size_t j = norm->find('/', i);
        if (j == std::string::npos) j = norm->size();
        // For "/a/b" the first round makes "a" in the root and the second makes "b" in "a".
        // Folders made before a failure stay.
        std::string parentRel = built;
        std::string part = norm->substr(i, j - i);
        i = j + 1;
        if (part.empty()) continue;
        built = built.empty() ? part : built + "/" + part;
        // Each parent is looked up again inside the root, so a link among the folders cannot lead
        // outside; mkdirat then gets a single name.
        Fd dirfd(openat2Scoped(rfd, parentRel, O_RDONLY | O_DIRECTORY, 0));
        if (dirfd.get() < 0) return R::failure(reason("cannot open a folder above", devicePath));
        if (mkdirat(dirfd.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return R::failure(reason("cannot make", devicePath));
    }
    // EEXIST above is also what a plain file of that name gives, so the last component is checked
    // here.
    if (!isDirectory(*norm)) return R::failure("not a folder: " + std::string(devicePath));
    return R::success();
}

}  // namespace plat::device
