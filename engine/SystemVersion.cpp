#include <morvane/engine/SystemVersion.h>

#include <UIKit/UIDevice.h>

#include <limits>
#include <string_view>

namespace morvane::engine {

namespace {

// The number at the front of `text`, which it consumes up to the next "." (and
// past it). Saturates instead of wrapping on an absurdly long part.
unsigned long long nextPart(std::string_view& text) {
    unsigned long long n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        n = n > (std::numeric_limits<unsigned long long>::max() - digit) / 10
                ? std::numeric_limits<unsigned long long>::max()
                : n * 10 + digit;
    }
    // A part that does not end at a "." ends the version: what follows counts as 0.
    if (i < text.size() && text[i] == '.') text.remove_prefix(i + 1);
    else text = {};
    return n;
}

}  // namespace

bool versionAtLeast(const NSString* version, unsigned major, unsigned minor) {
    if (!version) return false;
    std::string_view text = version->str();
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    unsigned long long haveMajor = nextPart(text);
    if (haveMajor != major) return haveMajor > major;
    return nextPart(text) >= minor;
}

bool systemVersionAtLeast(unsigned major, unsigned minor) {
    id device = objc::send<id>(UIDevice::class_(), "currentDevice"_sel);
    return versionAtLeast(objc::cast<NSString>(objc::send<id>(device, "systemVersion"_sel)), major, minor);
}

}  // namespace morvane::engine
