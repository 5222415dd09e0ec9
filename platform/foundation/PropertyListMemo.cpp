#include "PropertyListMemo.h"

#include <plat/foundation/Simulator.h>
#include <plat/plist/Codec.h>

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

bool sameBytes(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

NSDictionaryRef parseDictionary(std::span<const uint8_t> bytes) {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    auto parsed = plat::plist::parse(bytes);
    if (!parsed || !parsed->isDictionary()) return nullptr;
    auto obj = toObject(*parsed, false);
    return NSDictionaryRef(static_cast<NSDictionary*>(static_cast<objc_object*>(obj.get())));
}

}  // namespace

NSDictionaryRef memoizedDictionary(std::string_view path, std::span<const uint8_t> bytes) {
    Memo& m = memo();
    {
        std::lock_guard g(m.m);
        for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
            if (it->path != path) continue;
            if (!sameBytes(it->bytes, bytes)) break;
            m.entries.splice(m.entries.begin(), m.entries, it);
            return it->dictionary;
        }
    }
    // Parsed outside the lock, so that readers of other files are not held up meanwhile.
    Entry fresh{std::string(path), std::vector<uint8_t>(bytes.begin(), bytes.end()), parseDictionary(bytes)};
    NSDictionaryRef result = fresh.dictionary;
    std::lock_guard g(m.m);
    m.entries.remove_if([&](const Entry& e) { return e.path == path; });
    m.entries.push_front(std::move(fresh));
    while (m.entries.size() > kMemoPaths) m.entries.pop_back();
    return result;
}

}  // namespace ns::detail

uint64_t plat::foundation::propertyListParseCount() { return ns::detail::g_parses.load(); }
