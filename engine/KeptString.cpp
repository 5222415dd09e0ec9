#include <morvane/engine/KeptString.h>

#include <mutex>
#include <unordered_map>

namespace morvane::engine {

NSString* keptString(ConstantText text) {
    // Keyed by the text's address, which the type makes a constant's: a pointer
    // hash where a string key would cost an allocation per call.
    static std::mutex m;
    static auto* strings = new std::unordered_map<const char*, NSString*>;
    std::lock_guard g(m);
    NSString*& s = (*strings)[text.c_str()];
    if (!s) s = NSString::string(text.c_str()).release();
    return s;
}

}  // namespace morvane::engine
