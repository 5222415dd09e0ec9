#include <plat/gif/MappedPages.h>

#include <algorithm>
#include <cstdint>

namespace plat::gif {

MappedPages& MappedPages::thisThread() {
    thread_local MappedPages pages;
    return pages;
}

MappedPages::~MappedPages() { releaseAll(); }

void MappedPages::read(const std::shared_ptr<const SharedBytes>& file, size_t from, size_t to) {
    if (!file || !file->mapped() || from >= to) return;
    // The windows the kernel mapped for [from, to): aligned in the address space.
    const uintptr_t base = reinterpret_cast<uintptr_t>(file->data());
    const size_t lo = std::max(base, (base + from) & ~uintptr_t(kFaultAround - 1)) - base;
    const size_t hi = std::min(((base + to + kFaultAround - 1) & ~uintptr_t(kFaultAround - 1)) - base, file->size());
    File* entry = nullptr;
    for (size_t k = 0; k < files_.size();) {
        File& f = files_[k];
        if (f.owner.expired()) {  // unmapped with its bytes
            held_ -= f.hi - f.lo;
            f = files_.back();
            files_.pop_back();
            continue;
        }
        if (f.bytes == file.get()) entry = &f;
        ++k;
    }
    // Everything outside the windows just read goes: pages behind are read again
    // only on the next loop, and a file whose page cache holds large folios has a
    // whole folio mapped by one fault, ahead of the read as well as behind it.
    if (lo > 0) file->dropPages(0, lo);
    if (hi < file->size()) file->dropPages(hi, file->size() - hi);
    if (!entry) {
        files_.push_back({file.get(), file, lo, hi});
    } else {
        held_ -= entry->hi - entry->lo;
        entry->lo = lo, entry->hi = hi;
    }
    held_ += hi - lo;
    if (held_ > kMaxHeldBytes) releaseAll();
}

void MappedPages::release(const SharedBytes& file) {
    file.dropPages(0, file.size());
    for (size_t k = 0; k < files_.size(); ++k)
        if (files_[k].bytes == &file) {
            held_ -= files_[k].hi - files_[k].lo;
            files_[k] = files_.back();
            files_.pop_back();
            return;
        }
}

void MappedPages::releaseAll() {
    for (File& f : files_)
        if (auto held = f.owner.lock()) held->dropPages(0, held->size());
    files_.clear();
    held_ = 0;
}

}  // namespace plat::gif
