// The simulated device's file system. A device is a folder on the host; every
// device-absolute path ("/var/mobile/...") resolves under it, symlinks included,
// and a path that would leave it is refused (treated as missing).
//
// The device is the one the process's simulator environment names
// (plat/sim/Environment.h); without one every path is missing. Failures carry a
// one-line reason; Foundation turns them into its neutral results.
#pragma once

#include <plat/FileIdentity.h>
#include <plat/Result.h>
#include <plat/plist/Value.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::device {

// Larger files are refused by the whole-file reads.
inline constexpr size_t kMaxFileBytes = size_t(256) << 20;

bool hasRoot();
// The device's host folder, resolved; empty without a device.
std::string root();
// Changes whenever a device is chosen or left: what is kept per device (the
// system version, say) is kept with the generation it was read in.
uint64_t generation();

// "/a/./b/../c" -> "/a/c"; nothing for relative paths and for ".." above "/".
std::optional<std::string> normalize(std::string_view devicePath);
// The host path of a device path, by lexical resolution (for tools and logs).
std::optional<std::string> hostPath(std::string_view devicePath);

// open(2) under the root, symlinks resolved inside the device. -1 with errno set.
int open(std::string_view devicePath, int flags, mode_t mode = 0);
bool exists(std::string_view devicePath);
// Opens a file for reading, never blocking: non-blocking, and refused (-1, errno
// EISDIR for a folder, ENXIO for a FIFO, socket or device) unless it is a
// regular file, so that nothing put where a file belongs can stall the reader.
// `status`, when given, receives the open file's status.
int openForReading(std::string_view devicePath, struct stat* status = nullptr);
using plat::FileIdentity;
using plat::identityOf;
// The identity of the regular file at a device path, opened without blocking.
std::optional<FileIdentity> identityOfPath(std::string_view devicePath);
// Reads an open file from where it stands to its end into `buffer` (room kept
// between calls), at most `maxBytes`; `name` is for the reason of a failure.
[[nodiscard]] Result<size_t> readOpenFile(int fd, std::vector<uint8_t>& buffer, size_t maxBytes, std::string_view name);
bool isDirectory(std::string_view devicePath);

// The whole file. A folder, a file past `maxBytes` and a FIFO with nothing to
// read are refused; reading never blocks.
[[nodiscard]] Result<std::vector<uint8_t>> readFile(std::string_view devicePath, size_t maxBytes = kMaxFileBytes);
// The file's property list, read as readFile() reads and parsed; either's reason on failure.
[[nodiscard]] Result<plist::Value> readPropertyList(std::string_view devicePath, size_t maxBytes = kMaxFileBytes);
// The same into `buffer`, whose room is kept between calls (for a file read at
// every decision); gives the number of bytes read.
[[nodiscard]] Result<size_t> readFileInto(std::string_view devicePath, std::vector<uint8_t>& buffer,
                                          size_t maxBytes = kMaxFileBytes);
// Entry names in the file system's order, without "." and "..".
[[nodiscard]] Result<std::vector<std::string>> listDirectory(std::string_view devicePath);

// A complete new file beside the old one (same folder), flushed, then renamed
// over it: a reader sees the old file or the new one, never a part. A file that
// existed keeps its permission bits; a symlink in its place is replaced, not
// followed. On failure the temporary file is gone and the old file untouched.
[[nodiscard]] Result<void> writeFileAtomic(std::string_view devicePath, std::span<const uint8_t> bytes);
// Truncates and rewrites the file where it is: it keeps its identity (inode), and
// a reader meanwhile may see a part.
[[nodiscard]] Result<void> writeFileInPlace(std::string_view devicePath, std::span<const uint8_t> bytes);
[[nodiscard]] Result<void> makeDirectories(std::string_view devicePath);

}  // namespace plat::device
