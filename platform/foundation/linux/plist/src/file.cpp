/*
 * Moves whole files between disk and memory for the plist codec. Reading is layered: one loop
 * fills a caller's buffer under the input size limit, a wrapper trims the buffer to the bytes
 * read, and a third function hands them to the parser. Writing either goes through a temporary
 * file renamed over the target or straight into the target itself. Descriptors are owned by a
 * small guard that closes them on every return path, and failures come back as results that carry
 * the path.
 */
#include "plat/plist/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_internal.hpp"
#include "plat/plist/codec.hpp"

namespace plat::plist {

namespace {

// Reads errno, so it must run before any cleanup call that could overwrite the value.
std::string sysError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the result (close can report a failed write).
    bool reset() {
        if (fd_ < 0) return true;
        int rc = ::close(fd_);
        // Cleared even when close fails: Linux has released the number by then, and a second close
        // could hit a descriptor another thread has just opened.
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// write may take fewer bytes than asked, so the loop advances by what was accepted and repeats
// after a signal. With n at 0 it succeeds without a call.
bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

std::span<const uint8_t> asBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

Result<size_t> detail::readFileInto(const std::string& hostPath, std::vector<uint8_t>& buffer) {
    using R = Result<size_t>;
    Fd fd(::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return R::failure(sysError("cannot open", hostPath));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return R::failure(sysError("cannot stat", hostPath));
    // A FIFO or device could block or never end.
    if (!S_ISREG(st.st_mode)) return R::failure("not a regular file: " + hostPath);
    if (static_cast<uint64_t>(st.st_size) > limits::kMaxInputBytes) return R::failure("file too large: " + hostPath);
    // One byte of room beyond the size seen, so that growth shows; the
    // buffer never shrinks, which spares refilling it on every read.
    size_t want = static_cast<size_t>(st.st_size) + 1;
    if (buffer.size() < want) buffer.resize(want);
    // For a 100-byte file and an empty buffer, the buffer becomes 101 bytes: the first read gives
    // 100, the second gives 0 and ends the loop. Had the file grown to fill all 101, the buffer
    // would double to 202 and reading go on.
    size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (buffer.size() > limits::kMaxInputBytes) return R::failure("file too large: " + hostPath);
            // Capped one byte past the limit, so a file of exactly the limit still reaches its end
            // of file, while one more byte fills the buffer and is refused above.
            buffer.resize(std::min(buffer.size() * 2, limits::kMaxInputBytes + 1));
        }
        ssize_t r = ::read(fd.get(), buffer.data() + got, buffer.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return R::failure(sysError("cannot read", hostPath));
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    // Covers a buffer that arrived already larger than the limit plus one, where the check inside
    // the loop would not trigger.
    if (got > limits::kMaxInputBytes) return R::failure("file too large: " + hostPath);
    return got;
}

Result<std::vector<uint8_t>> readFileBytes(const std::string& hostPath) {
    std::vector<uint8_t> bytes;
    auto n = detail::readFileInto(hostPath, bytes);
    if (!n) return Error{n.error()};
    // Drops the spare room, so the size is exactly the file's content.
    bytes.resize(*n);
    return bytes;
}

Result<Value> readFile(const std::string& hostPath) {
    auto bytes = readFileBytes(hostPath);
    if (!bytes) return Error{bytes.error()};
    auto v = parse(std::span<const uint8_t>(*bytes));
    // Parse errors do not get the path from the reading layer, so it is added here; read errors
    // already have it.
    if (!v) return Error{hostPath + ": " + v.error()};
    return v;
}

Result<void> writeFileAtomic(const std::string& hostPath, std::span<const uint8_t> bytes) {
    size_t slash = hostPath.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
    std::string base = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    if (base.empty()) return Result<void>::failure("no file name in " + hostPath);
    // The temporary file sits beside the target because rename cannot cross file systems. For
    // "a/b" the template is "a/.b.tmp-XXXXXX", and mkostemp fills in the last six characters in
    // place.
    std::string tmp =
        (slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1)) + "." + base + ".tmp-XXXXXX";
    Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return Result<void>::failure(sysError("cannot create temporary file for", hostPath));

    auto fail = [&](const char* what) {
        // The message is built first, since closing and unlinking may change errno.
        std::string msg = sysError(what, hostPath);
        fd.reset();
        ::unlink(tmp.c_str());
        return Result<void>::failure(std::move(msg));
    };
    // mkostemp makes the file private; keep the permissions of the file it replaces.
    struct stat st {};
    mode_t mode = (::stat(hostPath.c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    // fchmod ignores the umask, so a new file gets exactly 0644.
    if (::fchmod(fd.get(), mode) != 0) return fail("cannot set permissions for");
    if (!writeAll(fd.get(), bytes.data(), bytes.size())) return fail("cannot write");
    // The content must reach the disk before the rename; otherwise a crash could leave the new
    // name on an empty or partial file.
    if (::fsync(fd.get()) != 0) return fail("cannot sync");
    // Closed by hand before the rename so that a late write error still leaves the old file
    // untouched.
    if (!fd.reset()) {
        std::string msg = sysError("cannot close", hostPath);
        ::unlink(tmp.c_str());
        return Result<void>::failure(std::move(msg));
    }
    if (::rename(tmp.c_str(), hostPath.c_str()) != 0) {
        std::string msg = sysError("cannot rename over", hostPath);
        ::unlink(tmp.c_str());
        return Result<void>::failure(std::move(msg));
    }
    // Makes the rename itself durable; the file is in place either way.
    Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
    return Result<void>::success();
}

Result<void> writeFileAtomic(const std::string& hostPath, std::string_view bytes) {
    return writeFileAtomic(hostPath, asBytes(bytes));
}

// Truncates the target before writing, so readers can see a partial file and a failure does not
// bring the old content back. An existing file keeps its inode and permissions; 0644, less the
// umask, applies only on creation.
Result<void> writeFileInPlace(const std::string& hostPath, std::span<const uint8_t> bytes) {
    Fd fd(::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return Result<void>::failure(sysError("cannot open", hostPath));
    if (!writeAll(fd.get(), bytes.data(), bytes.size()))
        return Result<void>::failure(sysError("cannot write", hostPath));
    if (!fd.reset()) return Result<void>::failure(sysError("cannot close", hostPath));
    return Result<void>::success();
}

Result<void> writeFileInPlace(const std::string& hostPath, std::string_view bytes) {
    return writeFileInPlace(hostPath, asBytes(bytes));
}

}  // namespace plat::plist
