#pragma once
// Reading and writing plists, XML and binary. The readers are our own: they
// take arbitrary bytes and either give a value or a one-line reason, within
// the limits below, never crashing and never allocating beyond them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <plat/Result.h>

#include "plat/plist/Value.h"

namespace plat::plist {

// The codec reports through the platform's one result type.
using plat::Error;
using plat::Result;

namespace limits {
// Larger inputs are refused before any parsing.
inline constexpr size_t kMaxInputBytes = 64u << 20;
// Arrays and dictionaries nested deeper than this are refused.
inline constexpr unsigned kMaxDepth = 512;
// A binary plist may reference one object many times; expanding those
// references is bounded by these (they scale with the input, capped): values,
// bytes of strings and data, and the memory of containers' slots (one value's
// room per byte of input and 16 MiB besides, whatever the references say).
inline constexpr uint64_t kMaxExpandedValues = 1u << 24;
inline constexpr uint64_t kMaxExpandedBytes = 1ull << 30;
}  // namespace limits

enum class Format { XML, Binary };

[[nodiscard]] Result<Value> parse(std::span<const uint8_t> bytes);
[[nodiscard]] Result<Value> parse(std::span<const std::byte> bytes);
[[nodiscard]] Result<Value> parseXML(std::span<const uint8_t> bytes);
[[nodiscard]] Result<Value> parseBinary(std::span<const uint8_t> bytes);

// Apple's XML form: header and DOCTYPE, tab indentation.
std::string toXML(const Value& value);
// bplist00 with scalars (strings, numbers, dates, data) stored once.
std::vector<uint8_t> toBinary(const Value& value);
std::vector<uint8_t> serialize(const Value& value, Format format);

}  // namespace plat::plist
