// Work on memory files kept off a message's path, on one background thread: a
// spare file whose pages are in place before the next large send, and the last
// close of a received file (which frees its pages) once it is read or unmapped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace plat::mach {

class Reclaimer {
public:
    static Reclaimer& instance();

    // A memory file with at least `size` bytes of pages in place, or -1.
    int takeSpare(size_t size);
    // Grows the next spare, of `size` bytes, in the background.
    void prepareSpare(size_t size);
    // Keeps the file behind a received mapping open, so that unmapping it frees
    // nothing on the caller's thread; false when too many are kept already.
    bool keep(void* address, int fd);
    // The mapping at `address` is gone: its file closes in the background.
    void release(void* address);
    // Closes a received file in the background (its last close frees its pages).
    void closeLater(int fd);

private:
    Reclaimer() = default;
    void start();
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    std::deque<int> closing_;
    size_t wantSpare_ = 0;    // spares of this size are to be grown
    std::deque<int> spares_;  // two, so a send right after another still finds one
    size_t spareSize_ = 0;
    std::unordered_map<void*, int> kept_;
};

}  // namespace plat::mach
