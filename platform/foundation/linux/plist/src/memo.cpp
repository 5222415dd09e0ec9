/*
 * Spares repeated parsing of plist bytes that have not changed. Entries are keyed by source and
 * kept most recently used first; a hit needs the same source and identical bytes, and failures are
 * remembered like values. One mutex guards the list and the counter but is released while parsing.
 * The file path still reads the file on each call, so only the parse is saved.
 */
#include "plat/plist/memo.hpp"

#include <algorithm>
#include <cstring>

#include "file_internal.hpp"
#include "plat/plist/codec.hpp"
#include "plat/plist/file.hpp"

namespace plat::plist {

namespace {
bool sameBytes(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
    return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size()) == 0);
}

Result<SharedValue> resultOf(const SharedValue& value, const std::string& error) {
    if (value) return value;
    return Result<SharedValue>::failure(error);
}
}  // namespace

// At least one entry, so the one just pushed is never evicted at once.
ParseMemo::ParseMemo(size_t maxEntries) : maxEntries_(std::max<size_t>(1, maxEntries)) {}

Result<SharedValue> ParseMemo::parse(std::string_view source, std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->source != source) continue;
            // A source has at most one entry, so differing bytes end the search.
            if (!sameBytes(it->bytes, bytes)) break;
            // Splicing relinks the node without copying, and the iterator stays valid for the next
            // line.
            entries_.splice(entries_.begin(), entries_, it);
            return resultOf(it->value, it->error);
        }
    }
    // Parsed outside the lock so that other sources are not held up meanwhile.
    auto parsed = plist::parse(bytes);
    // The bytes are copied because the caller may reuse its buffer, as readFileMemoized does.
    Entry fresh{std::string(source), std::vector<uint8_t>(bytes.begin(), bytes.end()), nullptr, {}};
    if (parsed) fresh.value = std::make_shared<const Value>(std::move(*parsed));
    else fresh.error = parsed.error();
    // Taken before fresh is moved into the list.
    auto result = resultOf(fresh.value, fresh.error);

    std::lock_guard lock(mutex_);
    ++parses_;
    // Searched again because another thread may have stored this source while the lock was
    // released.
    auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.source == source; });
    if (same != entries_.end()) entries_.erase(same);
    entries_.push_front(std::move(fresh));
    while (entries_.size() > maxEntries_) entries_.pop_back();
    return result;
}

void ParseMemo::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

uint64_t ParseMemo::parseCount() const {
    std::lock_guard lock(mutex_);
    return parses_;
}

ParseMemo& processMemo() {
    static ParseMemo memo;
    return memo;
}

Result<SharedValue> readFileMemoized(const std::string& hostPath) {
    // Reused per thread: the file is read at every decision, the buffer need not be made anew.
    thread_local std::vector<uint8_t> buffer;
    auto n = detail::readFileInto(hostPath, buffer);
    if (!n) return Error{n.error()};
    // Only the first *n bytes belong to this file; the rest may be left from a longer one.
    return processMemo().parse(hostPath, std::span<const uint8_t>(buffer.data(), *n));
}

}  // namespace plat::plist
