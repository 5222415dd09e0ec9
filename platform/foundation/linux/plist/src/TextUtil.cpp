/*
 * Text primitives beneath the readers and writers: UTF-8 checking and encoding, UTF-16 decoding,
 * base64, and dates. The functions keep no state, and the encoders append to a string the caller
 * supplies. Dates pass through Unix seconds and day numbers, with daysFromCivil and civilFromDays
 * as inverse steps, while callers see seconds since 2001.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CodecInternal.h"

namespace plat::plist::detail {

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        // Plist text is mostly ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // The mask tests the top bit of all eight bytes at once, so byte order does not
            // matter. A hit leaves p in place and the code below takes one character before this
            // loop tries again.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        // The fast loop may have consumed the text exactly, and *p must not be read then.
        if (p == end) break;
        uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t n;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (static_cast<size_t>(end - p) < n) return false;
        for (size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by sequence length and rejects overlong forms: C0 80 decodes to 0, below
        // the 0x80 that two bytes must reach. Surrogates and values past U+10FFFF are refused as
        // well.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n;
    }
    return true;
}

bool isAscii(const char* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    return true;
}

// The caller must pass a valid code point, as neither surrogates nor the upper limit are checked
// here. U+00E9 takes the two-byte branch and becomes C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void appendUtf16BE(std::string& out, const uint8_t* p, size_t units) {
    out.reserve(out.size() + units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = (uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
        // A high surrogate combines only with a low one directly after it; the i + 1 test keeps
        // that look-ahead in bounds. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. If the
        // next unit does not match, it is not consumed and gets its own turn.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t v = (uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
            if (v >= 0xDC00 && v <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

void appendBase64(std::string& out, const uint8_t* p, size_t n) {
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out.push_back(kB64[v >> 18]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back(kB64[v & 63]);
    }
    // One leftover byte fills two characters and two '=': 4D becomes "TQ==". Two leftover bytes
    // fill three characters and one '='.
    if (n - i == 1) {
        uint32_t v = uint32_t(p[i]) << 16;
        out.push_back(kB64[v >> 18]);
        out.push_back(kB64[(v >> 12) & 63]);
        out += "==";
    } else if (n - i == 2) {
        uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out.push_back(kB64[v >> 18]);
        out.push_back(kB64[(v >> 12) & 63]);
        out.push_back(kB64[(v >> 6) & 63]);
        out.push_back('=');
    }
}

// Collects six bits per character in acc and emits a byte whenever eight are there. For "TQ==", 19
// and 16 make 1232 in 12 bits; shifting out the low 4 gives 77, or 4D. Leftover bits are dropped
// unchecked, and the amount of padding is not enforced, so "TQ" decodes the same.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (isSpace(c)) continue;
        if (c == '=') break;
        int v = b64Value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            // Keeps just the bits not yet emitted, so acc stays small however long the text is.
            acc &= (1u << bits) - 1;
        }
    }
    // A lone trailing character carries fewer than 8 bits: not base64.
    if (bits >= 6) return std::nullopt;
    // After the first '=' nothing but more '=' and whitespace may follow.
    for (; i < text.size(); ++i)
        if (text[i] != '=' && !isSpace(text[i])) return std::nullopt;
    return out;
}

namespace {
constexpr int64_t kUnixAt2001 = 978307200;
constexpr int64_t kUnixMin = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t kUnixMax = 253402300799;  // 9999-12-31T23:59:59Z

// Days since 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last and makes month lengths follow one formula; 400-year eras have 146097 days each.
// For 2001-01-01, y becomes 2000, era 5, yoe 0 and doy 306, so 730485 + 306 - 719468 = 11323 days,
// and times 86400 that is kUnixAt2001.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative day numbers, so doe
    // stays within 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the preceding March-based year, so the civil year is one
    // higher.
    y += m <= 2;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

std::string formatDate(double secondsSince2001) {
    // floor, not a cast, so times before 2001 also move to the past: -0.5 becomes -1 and prints
    // 2000-12-31T23:59:59Z.
    double unixSeconds = std::floor(secondsSince2001) + static_cast<double>(kUnixAt2001);
    int64_t t;
    // NaN is the one value unequal to itself and maps to the start of 2001. Clamping happens on
    // the double, before the cast, because converting an out-of-range double to an integer is
    // undefined. It also keeps the year at four digits.
    if (!(unixSeconds == unixSeconds)) t = kUnixAt2001;
    else if (unixSeconds < static_cast<double>(kUnixMin)) t = kUnixMin;
    else if (unixSeconds > static_cast<double>(kUnixMax)) t = kUnixMax;
    else t = static_cast<int64_t>(unixSeconds);
    // Rounds down for negative times so that secs lands in 0..86399: t = -1 gives day -1 and
    // second 86399.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t secs = t - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return buf;
}

std::optional<double> parseDate(std::string_view s) {
    size_t i = 0;
    // Reads exactly n digits and advances i only on success. Subtracting from the size is valid
    // because i does not pass the end.
    auto digits = [&](size_t n, int& out) {
        if (s.size() - i < n) return false;
        out = 0;
        for (size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        i += n;
        return true;
    };
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (!digits(4, year)) return std::nullopt;
    // Each field is looked for only if the one before it was followed by its separator, so the
    // text may stop after any field. Skipped fields keep their defaults: "2001-01Z" means midnight
    // on 1 January.
    if (i < s.size() && s[i] == '-') {
        ++i;
        if (!digits(2, month)) return std::nullopt;
        if (i < s.size() && s[i] == '-') {
            ++i;
            if (!digits(2, day)) return std::nullopt;
            if (i < s.size() && s[i] == 'T') {
                ++i;
                if (!digits(2, hour)) return std::nullopt;
                if (i < s.size() && s[i] == ':') {
                    ++i;
                    if (!digits(2, minute)) return std::nullopt;
                    if (i < s.size() && s[i] == ':') {
                        ++i;
                        if (!digits(2, second)) return std::nullopt;
                        if (i < s.size() && s[i] == '.') {
                            ++i;
                            double scale = 0.1;
                            size_t start = i;
                            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                                fraction += (s[i] - '0') * scale;
                                scale /= 10;
                                ++i;
                            }
                            if (i == start) return std::nullopt;
                        }
                    }
                }
            }
        }
    }
    // Exactly one character, the Z, must remain, which also refuses trailing text and a separator
    // that did not fit.
    if (i + 1 != s.size() || s[i] != 'Z') return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // The month range check above must come first, as month indexes kDays. February gets a 29th
    // day in leap years, so 2000-02-29 passes and 1900-02-29 does not.
    if (day > kDays[month - 1] + (month == 2 && leapYear(year) ? 1 : 0)) return std::nullopt;
    int64_t t = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
                minute * 60 + second;
    // The fraction is added after the whole seconds are rebased to 2001, so
    // "2001-01-01T00:00:00.5Z" gives 0.5.
    return static_cast<double>(t - kUnixAt2001) + fraction;
}

}  // namespace plat::plist::detail
