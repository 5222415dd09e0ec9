/*
 * Entry point that picks the decoder by looking at the first bytes. Empty and oversized input is
 * refused first, then the binary signature is tried, then the start of an XML document, and the
 * matching parser gets the whole buffer.
 */
#include <cstring>

#include "plat/plist/Codec.h"

namespace plat::plist {

namespace {
bool looksLikeXML(std::span<const uint8_t> b) {
    size_t i = 0;
    // Steps over a UTF-8 byte order mark, then whitespace. A leading '<' is enough here; whether
    // it is a property list is left to parseXML.
    if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
    return i < b.size() && b[i] == '<';
}
}  // namespace

Result<Value> parse(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return Result<Value>::failure("empty input");
    if (bytes.size() > limits::kMaxInputBytes) return Result<Value>::failure("input too large");
    // Eight bytes are required because the signature and the two version digits are both compared.
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        if (std::memcmp(bytes.data() + 6, "00", 2) != 0)
            return Result<Value>::failure("unsupported binary plist version");
        return parseBinary(bytes);
    }
    if (looksLikeXML(bytes)) return parseXML(bytes);
    return Result<Value>::failure("not a property list");
}

Result<Value> parse(std::span<const std::byte> bytes) {
    return parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace plat::plist
