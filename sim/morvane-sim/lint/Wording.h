// How `theme lint` words numbers, names and lists in its findings.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simcli::theme::lint {

std::string lower(std::string s);
// In double quotes.
std::string q(const std::string& s);
// At most `decimals` decimals, no trailing zeros.
std::string number(double v, int decimals = 2);
std::string seconds(double v);
std::string megabytes(size_t bytes);
// "1 frame", "3 frames".
std::string plural(size_t n, const char* one, const char* many);
// "1", "1-3, 7" for 1-based frame numbers.
std::string ranges(const std::vector<size_t>& zeroBased);
// "frame 2", "frames 1-3".
std::string framesPhrase(const std::vector<size_t>& zeroBased);
// The picture format the bytes begin with ("PNG", "GIF", "JPEG", "WebP", "HEIF",
// "BMP", "TIFF"); nothing for none of these.
const char* pictureFormat(const std::vector<uint8_t>& bytes);

// What a property-list value is, in a theme author's words.
std::string typeName(id value);

}  // namespace simcli::theme::lint
