// Selectors: interned, so that equal names give the same pointer for the life of
// the process.
#include "Classes.h"

struct objc_selector {
    std::string name;
};

namespace {

objc::NameMap<std::unique_ptr<objc_selector>>& selectors() {
    static auto* table = new objc::NameMap<std::unique_ptr<objc_selector>>;
    return *table;
}

}  // namespace

extern "C" {

SEL sel_registerName(const char* name) {
    if (!name) return nullptr;
    std::lock_guard g(objc::runtimeLock());
    auto& sels = selectors();
    auto it = sels.find(std::string_view(name));
    if (it != sels.end()) return it->second.get();
    auto s = std::make_unique<objc_selector>();
    s->name = name;
    SEL result = s.get();
    sels.emplace(name, std::move(s));
    return result;
}

SEL sel_getUid(const char* name) { return sel_registerName(name); }
const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }

}  // extern "C"
