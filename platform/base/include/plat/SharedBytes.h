// Immutable bytes shared by their holders: either a buffer of their own, or a
// read-only mapping of a file. A mapping's pages are clean: the system can drop
// them at any time and read them again from the file, so they are no part of
// what a process's own memory holds; holders that are done with a range say so
// (dropPages) and the pages leave the process until they are read again.
//
// A mapped file must keep its length while it is mapped (every writer in the
// system replaces a file by a rename, which leaves the mapping on the old inode);
// a reader of a mapping bounds every offset by size(), never by what the bytes say.
#pragma once

#include <plat/FileIdentity.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

class SharedBytes {
public:
    static std::shared_ptr<const SharedBytes> copyOf(std::vector<uint8_t> bytes) {
        struct Made : SharedBytes {};  // one allocation for the bytes' holder and its count
        std::shared_ptr<SharedBytes> b = std::make_shared<Made>();
        b->owned_ = std::move(bytes);
        b->data_ = b->owned_.data();
        b->size_ = b->owned_.size();
        return b;
    }
    // The whole regular file open at `fd` (the caller keeps and closes it), mapped
    // read-only; nothing for an empty file, a file past `maxBytes`, or no mapping.
    static std::shared_ptr<const SharedBytes> mapFile(int fd, size_t maxBytes) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_t(st.st_size) > maxBytes)
            return nullptr;
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) return nullptr;
        struct Made : SharedBytes {};
        std::shared_ptr<SharedBytes> b = std::make_shared<Made>();
        b->data_ = static_cast<const uint8_t*>(p);
        b->size_ = size_t(st.st_size);
        b->mapped_ = true;
        b->identity_ = identityOf(st);
        return b;
    }
    // The whole regular file open at `fd` (its status `st`, taken from the same
    // descriptor), read into a buffer of its own in one go; nothing when it is past
    // `maxBytes`, cannot be read, or is no longer the size `st` gave. The bytes
    // carry the file's identity, as a mapping's do: the descriptor says which
    // file they are, whatever happens to its name.
    static std::shared_ptr<const SharedBytes> readFile(int fd, const struct stat& st, size_t maxBytes) {
        if (!S_ISREG(st.st_mode) || st.st_size < 0 || size_t(st.st_size) > maxBytes) return nullptr;
        const size_t size = size_t(st.st_size);
        struct Made : SharedBytes {};
        std::shared_ptr<SharedBytes> b = std::make_shared<Made>();
        b->raw_.reset(new uint8_t[size + 1]);  // one byte more tells a file that grew
        size_t got = 0;
        for (;;) {
            const ssize_t n = ::read(fd, b->raw_.get() + got, size + 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return nullptr;
            if (n == 0) break;
            got += size_t(n);
            if (got > size) return nullptr;
        }
        if (got != size) return nullptr;
        b->data_ = b->raw_.get();
        b->size_ = size;
        b->rawBytes_ = size + 1;
        b->identity_ = identityOf(st);
        return b;
    }
    ~SharedBytes() {
        if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    SharedBytes(const SharedBytes&) = delete;
    SharedBytes& operator=(const SharedBytes&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool mapped() const { return mapped_; }
    // The identity of the file, taken from the descriptor these bytes were mapped
    // or read from: exactly the file they are.
    const std::optional<FileIdentity>& fileIdentity() const { return identity_; }
    // Bytes of the process's own memory these take (a mapping takes none).
    size_t ownedBytes() const { return owned_.capacity() + rawBytes_; }

    // Maps every page now, for a reader about to go through all of them: one call
    // is cheaper than a fault a page. Best effort; a no-op for bytes of their own.
    void populate() const {
#ifdef MADV_POPULATE_READ
        if (mapped_) ::madvise(const_cast<uint8_t*>(data_), size_, MADV_POPULATE_READ);
#endif
    }

    // The pages under [offset, offset + n) leave the process until read again; a
    // no-op for bytes of their own.
    void dropPages(size_t offset, size_t n) const {
        if (!mapped_ || n == 0 || offset >= size_) return;
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const uintptr_t base = reinterpret_cast<uintptr_t>(data_);
        const uintptr_t from = (base + offset) & ~(page - 1);
        const uintptr_t to = std::min(base + size_, base + offset + n);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }

private:
    SharedBytes() = default;
    std::vector<uint8_t> owned_;
    std::unique_ptr<uint8_t[]> raw_;  // a file read whole, not zeroed first
    size_t rawBytes_ = 0;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    std::optional<FileIdentity> identity_;
};

}  // namespace plat
