// The settings file is read afresh at every decision; reading and parsing the
// same file again would be wasted work. The memo answers, per path, the same
// immutable dictionary a fresh parse would give (or the same nothing for bytes
// that are no dictionary) while the file is unchanged.
//
// "Unchanged" is first the identity of the open file: device, inode, size, and
// modification and change times in nanoseconds. Every writer of the system
// replaces the file by a rename, so a new version is a new inode; a rewrite in
// place changes the change time. What the identity cannot tell is a rewrite in
// place, of the same size, within the file system's timestamp resolution of the
// version seen: so a file changed less than kSettledAfter before it was seen is
// not trusted by its identity, and its bytes are read and compared in full, as
// they are whenever the identity differs. A file that changed that long ago can
// only change again with a later change time.
#pragma once

#include <Foundation/Foundation.h>
#include <plat/foundation/Simulator.h>

#include <cstdint>
#include <string_view>

namespace ns::detail {

// Up to this many paths are remembered, the least recently read dropped first.
inline constexpr size_t kMemoPaths = 8;
// Longer than any local file system's timestamp step (ext4 and tmpfs tick with
// the kernel's coarse clock; FAT keeps two seconds, HFS+ and ext3 whole ones).
inline constexpr int64_t kSettledAfterNs = plat::foundation::kPropertyListSettledAfterNs;

// The dictionary the file at `path` holds, or nothing (missing, unreadable, not
// a regular file, too large, or not a dictionary).
NSDictionaryRef dictionaryAtPath(std::string_view path);

}  // namespace ns::detail
