// The settings file is read afresh at every decision; parsing the same bytes
// again would be wasted work. While the bytes read at a path equal (in full) the
// bytes seen last there, the memo answers the same immutable dictionary a fresh
// parse would give, or the same nothing for bytes that are no dictionary.
#pragma once

#include <Foundation/Foundation.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace ns::detail {

// Up to this many paths are remembered, the least recently read dropped first.
inline constexpr size_t kMemoPaths = 8;

NSDictionaryRef memoizedDictionary(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace ns::detail
