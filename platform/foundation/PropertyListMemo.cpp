/*
 * Answers a path with its parsed dictionary, repeating as little work as the file's state allows.
 * The file is opened on each call; a settled, matching identity returns the remembered result at
 * once, otherwise the bytes are read, and only bytes that differ from the remembered ones are
 * parsed. Results, null ones included, sit in a short list guarded by one mutex, which is not held
 * during reading or parsing.
 */
#include "PropertyListMemo.h"

#include <plat/device/FileSystem.h>
#include <plat/foundation/Simulator.h>
#include <plat/plist/Codec.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "PropertyListObjects.h"

namespace ns::detail {

namespace {

struct Entry {
    std::string path;
    plat::device::FileIdentity identity;
    bool settled = false;  // changed long enough before it was seen for its identity to be trusted
    std::vector<uint8_t> bytes;
    NSDictionaryRef dictionary;  // nothing: the bytes are no dictionary
};

struct Memo {
    std::mutex m;
    std::list<Entry> entries;  // most recently read first
};
Memo& memo() {
    static auto* m = new Memo;
    return *m;
}
std::atomic<uint64_t> g_parses{0};
std::atomic<uint64_t> g_reads{0};

bool sameBytes(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
    // The empty case is decided first because an empty vector or span may hold a null pointer,
    // which memcmp must not be given.
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

NSDictionaryRef parseDictionary(std::span<const uint8_t> bytes) {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    auto parsed = plat::plist::parse(bytes);
    if (!parsed || !parsed->isDictionary()) return nullptr;
    // Containers are made immutable because the result is shared between callers.
    auto obj = toObject(*parsed, false);
    return NSDictionaryRef(static_cast<NSDictionary*>(static_cast<objc_object*>(obj.get())));
}

int64_t nowNs() {
    // File change times are wall-clock times, so the settling test needs the same clock.
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Closes the descriptor on each way out of the function, early returns included.
class Closer {
public:
    explicit Closer(int fd) : fd_(fd) {}
    ~Closer() {
        if (fd_ >= 0) ::close(fd_);
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

private:
    int fd_;
};

}  // namespace

NSDictionaryRef dictionaryAtPath(std::string_view path) {
    struct stat st {};
    int fd = plat::device::openForReading(path, &st);
    if (fd < 0) return nullptr;
    Closer closer(fd);
    const plat::device::FileIdentity identity = plat::device::identityOf(st);
    Memo& m = memo();
    {
        std::lock_guard g(m.m);
        for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
            if (it->path != path) continue;
            // A path has at most one entry, so the search can stop here and fall through to
            // reading.
            if (!it->settled || !(it->identity == identity)) break;
            // Splicing relinks the node without copying it, so the iterator is still valid for the
            // return.
            m.entries.splice(m.entries.begin(), m.entries, it);
            return it->dictionary;
        }
    }
    // The identity is new or cannot be trusted: the bytes decide.
    thread_local std::vector<uint8_t> buffer;
    g_reads.fetch_add(1, std::memory_order_relaxed);
    auto length = plat::device::readOpenFile(fd, buffer, plat::plist::limits::kMaxInputBytes, path);
    if (!length) return nullptr;
    // The buffer is reused by later calls on this thread, so only the first *length bytes count as
    // this file's.
    std::span<const uint8_t> bytes(buffer.data(), *length);
    // Read after the status was taken: a later change gets a later change time.
    const bool settled = identity.changedNs + kSettledAfterNs < nowNs();
    {
        std::lock_guard g(m.m);
        for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
            if (it->path != path) continue;
            if (!sameBytes(it->bytes, bytes)) break;
            // The same content under a new identity: recording it lets a later call skip the read
            // once the entry is settled.
            it->identity = identity;
            it->settled = settled;
            m.entries.splice(m.entries.begin(), m.entries, it);
            return it->dictionary;
        }
    }
    // Parsed outside the lock, so that readers of other files are not held up meanwhile.
    Entry fresh{std::string(path), identity, settled, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                parseDictionary(bytes)};
    // Taken before fresh is moved into the list.
    NSDictionaryRef result = fresh.dictionary;
    std::lock_guard g(m.m);
    // Another thread may have stored this path during the parse; removing its entry keeps one per
    // path.
    m.entries.remove_if([&](const Entry& e) { return e.path == path; });
    m.entries.push_front(std::move(fresh));
    while (m.entries.size() > kMemoPaths) m.entries.pop_back();
    return result;
}

}  // namespace ns::detail

uint64_t plat::foundation::propertyListParseCount() { return ns::detail::g_parses.load(); }
uint64_t plat::foundation::propertyListReadCount() { return ns::detail::g_reads.load(); }
