#pragma once
// Parsing remembered by content. Callers that read the same settings file at
// every decision pass the freshly read bytes; while they equal the bytes seen
// last for that source, the earlier result is handed back (the same object)
// instead of parsing again. Equality is decided on the bytes themselves.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/plist/result.hpp"
#include "plat/plist/value.hpp"

namespace plat::plist {

using SharedValue = std::shared_ptr<const Value>;

class ParseMemo {
public:
    static constexpr size_t kDefaultEntries = 8;

    explicit ParseMemo(size_t maxEntries = kDefaultEntries);

    // `source` names where the bytes came from (a path, say); each source
    // keeps its last bytes and result, up to maxEntries sources, least
    // recently used dropped first. Failures are remembered too, so a broken
    // file is not parsed again until it changes.
    Result<SharedValue> parse(std::string_view source, std::span<const uint8_t> bytes);
    // For callers with a single source.
    Result<SharedValue> parse(std::span<const uint8_t> bytes) { return parse({}, bytes); }

    void clear();
    // Parses actually run (not served from memory), for tests.
    uint64_t parseCount() const;

private:
    struct Entry {
        std::string source;
        std::vector<uint8_t> bytes;
        SharedValue value;  // null when the parse failed
        std::string error;
    };

    const size_t maxEntries_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    uint64_t parses_ = 0;
};

// The memo behind readFileMemoized.
ParseMemo& processMemo();

// Reads the file afresh every time (open, read, close), then parses through
// processMemo() with the path as the source.
[[nodiscard]] Result<SharedValue> readFileMemoized(const std::string& hostPath);

}  // namespace plat::plist
