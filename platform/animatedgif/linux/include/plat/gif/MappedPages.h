// What one thread has read of mapped GIF files and not yet let go.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <plat/SharedBytes.h>

namespace plat::gif {

// A mapped file's pages stay in the process once read, and one fault maps at
// least the kFaultAround window around the page it reads. Letting the whole file
// go after every frame (and faulting in again the window the next frame starts
// in) cost more than decoding the frame, so after each read a file keeps the
// windows that read spanned and nothing else: the next frame starts where this
// one ended. What the thread keeps over every file is bounded: past
// kMaxHeldBytes every file goes. Not thread-safe: one a thread (thisThread()).
class MappedPages {
public:
    static MappedPages& thisThread();
    ~MappedPages();

    // [from, to) of `file` was just read. Bytes of their own are not tracked.
    void read(const std::shared_ptr<const SharedBytes>& file, size_t from, size_t to);
    // Every page of `file` goes now (it was read whole, or is done with).
    void release(const SharedBytes& file);
    // At most what the pages this thread read and kept take.
    size_t heldBytes() const { return held_; }

    static constexpr size_t kFaultAround = size_t(64) << 10;
    static constexpr size_t kMaxHeldBytes = size_t(4) << 20;

private:
    struct File {
        const SharedBytes* bytes;
        std::weak_ptr<const SharedBytes> owner;
        size_t lo, hi;  // the windows kept mapped, as offsets into the file
    };
    void releaseAll();

    std::vector<File> files_;
    size_t held_ = 0;
};

}  // namespace plat::gif
