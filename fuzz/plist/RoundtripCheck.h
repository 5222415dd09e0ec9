#pragma once
// Whatever a reader accepts, the writers must write in a form the readers
// give back unchanged. XML keeps dates to the second (clamped to years
// 1..9999), so those are compared after the same rounding.

#include <cmath>
#include <cstdlib>

#include "plat/plist/Codec.h"

namespace fuzzcheck {

using namespace plat::plist;

inline void roundDates(Value& v) {
    if (auto* d = v.getIf<Date>()) {
        constexpr double kMin = -62135596800.0 - 978307200.0, kMax = 253402300799.0 - 978307200.0;
        double s = d->secondsSince2001;
        s = std::isnan(s) ? 0 : std::floor(s);
        d->secondsSince2001 = s < kMin ? kMin : (s > kMax ? kMax : s);
    } else if (auto* a = v.getIf<Array>()) {
        for (auto& item : *a) roundDates(item);
    } else if (auto* dict = v.getIf<Dictionary>()) {
        Dictionary copy;
        for (const auto& [k, item] : *dict) {
            Value x = item;
            roundDates(x);
            copy.set(k, std::move(x));
        }
        *dict = std::move(copy);
    }
}

inline void checkRoundTrip(const Value& v) {
    auto bin = toBinary(v);
    auto back = parse(std::span<const uint8_t>(bin));
    if (!back || !(*back == v)) std::abort();

    std::string xml = toXML(v);
    auto xback = parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
    Value expect = v;
    roundDates(expect);
    if (!xback || !(*xback == expect)) std::abort();
}

}  // namespace fuzzcheck
