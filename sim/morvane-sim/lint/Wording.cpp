/*
 * Turns raw values into the phrases that findings are built from, and names picture formats and
 * property-list types. The helpers keep no state and build on each other: seconds and megabytes go
 * through number, and framesPhrase goes through ranges. Frame numbers come in counted from zero
 * and are written counted from one.
 */
#include "lint/Wording.h"

#include <simcli/ThemeIcons.h>

#include <Foundation/Foundation.h>

#include <cstdio>

namespace simcli::theme::lint {

std::string lower(std::string s) { return lowerCase(std::move(s)); }

std::string q(const std::string& s) { return "\"" + s + "\""; }

std::string number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    // Zeros are cut only behind a decimal point: "1.50" becomes "1.5" and "2.00" becomes "2",
    // while a "10" written without decimals keeps its zero.
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
}

std::string seconds(double v) { return number(v, 3) + " s"; }

// A megabyte here is 1,048,576 bytes, so 1,572,864 bytes read as "1.5 MB".
std::string megabytes(size_t bytes) { return number(static_cast<double>(bytes) / (1 << 20), 1) + " MB"; }

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Each pass stretches j to the end of a run and goes on behind it. For 0, 1, 2, 6 the first run
// ends at index 2 and gives "1-3", then 6 gives "7". The input should be ascending, as only
// neighbours one apart are joined; an empty list gives an empty string.
std::string ranges(const std::vector<size_t>& zeroBased) {
    std::string out;
    for (size_t i = 0; i < zeroBased.size();) {
        size_t j = i;
        while (j + 1 < zeroBased.size() && zeroBased[j + 1] == zeroBased[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(zeroBased[i] + 1);
        if (j > i) out += "-" + std::to_string(zeroBased[j] + 1);
        i = j + 1;
    }
    return out;
}

std::string framesPhrase(const std::vector<size_t>& zeroBased) {
    return (zeroBased.size() == 1 ? "frame " : "frames ") + ranges(zeroBased);
}

const char* pictureFormat(const std::vector<uint8_t>& b) {
    auto starts = [&](std::initializer_list<uint8_t> magic, size_t at = 0) {
        // The length is tested first, so a short or empty file simply fails to match.
        if (b.size() < at + magic.size()) return false;
        size_t i = at;
        for (uint8_t m : magic)
            if (b[i++] != m) return false;
        return true;
    };
    if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return "PNG";
    if (starts({'G', 'I', 'F', '8'})) return "GIF";
    if (starts({0xFF, 0xD8, 0xFF})) return "JPEG";
    // RIFF is a container that other formats share, so the name at byte 8 has to match as well.
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return "WebP";
    if (starts({'f', 't', 'y', 'p'}, 4) && (starts({'h', 'e', 'i', 'c'}, 8) || starts({'m', 'i', 'f', '1'}, 8)))
        return "HEIF";
    if (starts({'B', 'M'})) return "BMP";
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "TIFF";
    return nullptr;
}

std::string typeName(id value) {
    if (objc::cast<NSString>(value)) return "a string";
    // Booleans and numbers both arrive as NSNumber, and its kind tells them apart.
    if (auto* n = objc::cast<NSNumber>(value)) return n->kind() == NSNumber::Kind::Bool ? "a Boolean" : "a number";
    if (objc::cast<NSArray>(value)) return "a list";
    if (objc::cast<NSDictionary>(value)) return "a dictionary";
    if (objc::cast<NSData>(value)) return "data";
    // A date is the one property-list type left after the tests above.
    return "a date";
}

}  // namespace simcli::theme::lint
