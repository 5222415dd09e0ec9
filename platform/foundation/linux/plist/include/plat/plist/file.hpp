#pragma once
// Plist files on the host file system.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/plist/result.hpp"
#include "plat/plist/value.hpp"

namespace plat::plist {

// The whole file (at most limits::kMaxInputBytes), or why not.
[[nodiscard]] Result<std::vector<uint8_t>> readFileBytes(const std::string& hostPath);
// Missing, unreadable, too large or not a plist: an error.
[[nodiscard]] Result<Value> readFile(const std::string& hostPath);

// Writes a complete new file beside the old one (same folder), fsyncs it and
// renames it over the old one, so readers see the old file or the new one,
// never a part. A file that existed keeps its permission bits. On failure the
// temporary file is removed and the old file is untouched.
[[nodiscard]] Result<void> writeFileAtomic(const std::string& hostPath, std::span<const uint8_t> bytes);
[[nodiscard]] Result<void> writeFileAtomic(const std::string& hostPath, std::string_view bytes);

// Opens with truncation and writes in place: a reader meanwhile may see a
// partial file. For callers that must keep the file's identity (inode).
[[nodiscard]] Result<void> writeFileInPlace(const std::string& hostPath, std::span<const uint8_t> bytes);
[[nodiscard]] Result<void> writeFileInPlace(const std::string& hostPath, std::string_view bytes);

}  // namespace plat::plist
