// The simulated device's file system. A device is a folder on the host; every
// device-absolute path ("/var/mobile/...") resolves under it, symlinks included,
// and a path that would leave it is refused (treated as missing).
//
// Only the simulator's hosts and tools call setRoot(); the system itself sees
// nothing but device paths.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::device {

// Chooses the device for this process. Until a root is set every path is refused,
// unless the environment names one (SIM_DEVICE_ROOT, set by the simulator for
// the processes it starts).
bool setRoot(const std::string& hostFolder);
void clearRoot();
bool hasRoot();
const std::string& root();

// "/a/./b/../c" -> "/a/c"; nothing for relative paths and for ".." above "/".
std::optional<std::string> normalize(std::string_view devicePath);
// The host path of a device path, by lexical resolution (for tools and logs).
std::optional<std::string> hostPath(std::string_view devicePath);

// open(2) under the root, symlinks resolved inside the device. -1 with errno set.
int open(std::string_view devicePath, int flags, mode_t mode = 0);
bool exists(std::string_view devicePath);
bool isDirectory(std::string_view devicePath);
std::optional<std::vector<uint8_t>> readFile(std::string_view devicePath, size_t maxBytes = size_t(256) << 20);
// Reads the whole file into `buffer` (its capacity is reused between calls);
// `length` gets the number of bytes read. False when missing or unreadable.
bool readFileInto(std::string_view devicePath, std::vector<uint8_t>& buffer, size_t& length,
                  size_t maxBytes = size_t(256) << 20);
// Entry names in the file system's order, without "." and "..".
std::optional<std::vector<std::string>> listDirectory(std::string_view devicePath);
// A complete new file beside the old one, flushed, then renamed over it.
bool writeFileAtomic(std::string_view devicePath, std::span<const uint8_t> bytes);
// Truncates and rewrites the file where it is.
bool writeFileInPlace(std::string_view devicePath, std::span<const uint8_t> bytes);
bool makeDirectories(std::string_view devicePath);

// The simulator's own state folder of the device (host path), empty without a root.
std::string simulatorDirectory();

}  // namespace plat::device
