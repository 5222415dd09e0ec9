#pragma once
// Parsing through the system's libplist, kept for comparison only: the
// differential tests and the benchmark measure our readers against it.
// Debian's libplist 2.2 must not see untrusted bytes (see fuzz/plist).

#include <cstdint>
#include <span>

#include "plat/plist/Codec.h"

namespace plat::plist {

// libplist 2.2 keeps integers as 64 raw bits: values above INT64_MAX come back
// negative. UIDs come back as integers.
[[nodiscard]] Result<Value> parseWithLibplist(std::span<const uint8_t> bytes);

}  // namespace plat::plist
