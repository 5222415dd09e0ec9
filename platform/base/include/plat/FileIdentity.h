// What tells "the same file" without reading it: the same device and inode, size
// and modification and change times, at full resolution. Every writer in the
// system replaces a file by a rename, which makes a new inode; a rewrite that
// keeps the inode changes its times or its size.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace plat {

struct FileIdentity {
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0, changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    size_t operator()(const FileIdentity& id) const {
        return std::hash<uint64_t>()(id.inode * 1000003ull ^ id.device ^ uint64_t(id.modifiedNs) << 20 ^
                                     uint64_t(id.size) << 40);
    }
};

inline FileIdentity identityOf(const struct stat& st) {
    auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

// The identity of an open regular file; nothing for anything else.
inline std::optional<FileIdentity> identityOf(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return identityOf(st);
}

}  // namespace plat
