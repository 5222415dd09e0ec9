// A sealed memory file: bytes nobody can change, grow or shrink once written. Both
// sides make them for out-of-line regions; the kernel takes only such files.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace plat::mach::wire {

inline constexpr int kRegionSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Writes `size` bytes from `bytes` at the file's start: 0, or the errno of the
// write that failed (EFAULT: the bytes are not the writer's).
inline int fillFile(int fd, const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pwrite(fd, p + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Seals the file against every change: 0, or errno (EBUSY while another
// processor still holds its pages).
inline int sealFile(int fd) { return ::fcntl(fd, F_ADD_SEALS, kRegionSeals | F_SEAL_SEAL) == 0 ? 0 : errno; }

// A new sealed memory file holding `bytes`, or -1 with errno set.
inline int sealedFile(const void* bytes, size_t size) {
    int fd = ::memfd_create("mach-ool", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    int e = fillFile(fd, bytes, size);
    if (e == 0) e = sealFile(fd);
    if (e != 0) {
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Whether `fd` is a memory file sealed against change holding at least `size` bytes.
inline bool isSealedRegion(int fd, uint64_t size) {
    struct stat st;
    int seals = ::fcntl(fd, F_GET_SEALS);
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && seals >= 0 && (seals & kRegionSeals) == kRegionSeals &&
           static_cast<uint64_t>(st.st_size) >= size;
}

}  // namespace plat::mach::wire
