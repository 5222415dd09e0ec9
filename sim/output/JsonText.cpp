#include <simout/JsonText.h>

#include <cstdint>
#include <cstdio>

namespace simout {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t sequenceAt(std::string_view s, size_t at) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(at);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || at + n > s.size()) return 0;
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    const uint8_t lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (b(at + 1) < lo || b(at + 1) > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if ((b(at + i) & 0xC0) != 0x80) return 0;
    return n;
}

template <class Json>
Json escaped(const Json& value) {
    if (value.is_string()) return escapeNonUtf8(value.template get_ref<const std::string&>());
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(escaped(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[escapeNonUtf8(it.key())] = escaped(it.value());
        return out;
    }
    return value;
}

template <class Json>
std::string textOf(const Json& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::type_error&) {
        // Only a string that is not UTF-8 fails to dump: escape, then dump what is sure to go.
        return escaped(value).dump(indent);
    }
}

}  // namespace

std::string escapeNonUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (size_t n = sequenceAt(text, at)) {
            out.append(text.substr(at, n));
            at += n;
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<uint8_t>(text[at])));
        out += hex;
        ++at;
    }
    return out;
}

std::string jsonText(const nlohmann::json& value, int indent) { return textOf(value, indent); }
std::string jsonText(const nlohmann::ordered_json& value, int indent) { return textOf(value, indent); }

}  // namespace simout
