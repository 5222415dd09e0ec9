#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/plist/result.hpp"

namespace plat::plist::detail {

// Reads the whole file into `buffer` (grown as needed, never shrunk) and
// gives the number of bytes read.
Result<size_t> readFileInto(const std::string& hostPath, std::vector<uint8_t>& buffer);

}  // namespace plat::plist::detail
