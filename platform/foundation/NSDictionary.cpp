// Dictionaries, immutable and mutable, and their property-list files.
#include <Foundation/Foundation.h>
#include <plat/device/FileSystem.h>
#include <plat/plist/Codec.h>

#include "ObjectEquality.h"
#include "PropertyListMemo.h"
#include "PropertyListObjects.h"

using ns::detail::objectsEqual;

// Keeps key and value pairs in entries_, in order of insertion, and finds them by a scan or, for
// text keys past eight entries, through index_, a map from text to position built on demand.
// Whatever moves entries must keep those positions true. Reading a file gives a dictionary shared
// with the memo, so the mutable variant copies it at every depth before handing it out. Writing
// turns the objects into property-list values, then XML, then bytes for the device.
NSDictionaryRef NSDictionary::dictionary() { return objc::make<NSDictionary>(); }

// A null value removes the key, or does nothing when the key is absent. A known key keeps its
// position and its key object, so index_ stays right; a new one goes to the end. Callers check
// beforehand that the key is not null.
void NSDictionary::put(objc::strong<NSObject> key, objc::strong<NSObject> value) {
    long i = find(static_cast<id>(key.get()));
    if (!value) {
        if (i >= 0) {
            entries_.erase(entries_.begin() + i);
            // Later entries have moved down by one: with position 2 erased, the old 3 is now 2,
            // and positions recorded in index_ no longer hold.
            entriesChanged();
        }
        return;
    }
    if (i >= 0) {
        entries_[static_cast<size_t>(i)].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    // An index, when there is one, learns the new key; building a large dictionary stays linear.
    if (indexed_) {
        // The view borrows the key object's own text, which entries_ keeps alive; growth of the
        // vector moves the pointers, not the text.
        if (auto* k = objc::cast<NSString>(entries_.back().first.get()))
            index_.emplace(std::string_view(k->str()), entries_.size() - 1);
    }
}

// Pairs lacking a key or a value are skipped. For a repeated key the last value wins at the first
// one's place: a=1, b=2, a=3 gives a=3, b=2.
NSDictionaryRef NSDictionary::dictionaryWithEntries(std::vector<Entry> entries) {
    auto d = objc::make<NSDictionary>();
    d->entries_.reserve(entries.size());
    for (auto& [key, value] : entries)
        if (key && value) d->put(std::move(key), std::move(value));
    return d;
}

// Text keys are matched by their characters in the overload below; other keys take a linear scan
// that asks isEqual:. The answer is a position in entries_, or -1.
long NSDictionary::find(id key) const {
    if (!key) return -1;
    if (auto* s = objc::cast<NSString>(key)) return find(std::string_view(s->str()));
    for (size_t i = 0; i < entries_.size(); ++i)
        if (objectsEqual(entries_[i].first.get(), key)) return static_cast<long>(i);
    return -1;
}

long NSDictionary::find(std::string_view key) const {
    Class stringClass = NSString::class_();
    auto keyText = [&](size_t i) -> const std::string* {
        NSObject* k = entries_[i].first.get();
        return objc::isSubclass(k->isa, stringClass) ? &static_cast<NSString*>(static_cast<objc_object*>(k))->str()
                                                     : nullptr;
    };
    // Up to eight entries are compared one by one; the first lookup with nine or more builds the
    // index.
    if (entries_.size() <= 8) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (const std::string* t = keyText(i); t && *t == key) return static_cast<long>(i);
        return -1;
    }
    if (!indexed_) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (const std::string* t = keyText(i)) index_.emplace(*t, i);  // the first of equal keys wins
        indexed_ = true;
    }
    auto it = index_.find(key);
    return it == index_.end() ? -1 : static_cast<long>(it->second);
}

id NSDictionary::objectForKey(id key) const {
    long i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second.get();
}

id NSDictionary::objectForKey(std::string_view key) const {
    long i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second.get();
}

NSArrayRef NSDictionary::allKeys() const {
    std::vector<objc::strong<NSObject>> keys;
    keys.reserve(entries_.size());
    for (auto& e : entries_) keys.push_back(e.first);
    return NSArray::arrayWithObjects(std::move(keys));
}

// Shallow: both dictionaries hold the same key and value objects, but adding or removing entries
// in one leaves the other alone.
NSMutableDictionaryRef NSDictionary::mutableCopy() const {
    auto d = objc::make<NSMutableDictionary>();
    d->entries_ = entries_;
    return d;
}

// Dictionaries and arrays are rebuilt as mutable ones at every depth; other objects are shared
// with the source.
static objc::strong<NSObject> deepMutable(NSObject* o) {
    if (auto* d = objc::cast<NSDictionary>(o)) return objc::strong<NSObject>(d->mutableDeepCopy());
    if (auto* a = objc::cast<NSArray>(o)) {
        auto m = NSMutableArray::array();
        for (auto& item : *a) m->addObject(deepMutable(item.get()));
        return objc::strong<NSObject>(m);
    }
    return objc::strong<NSObject>(o);
}

NSMutableDictionaryRef NSDictionary::mutableDeepCopy() const {
    auto d = objc::make<NSMutableDictionary>();
    d->entries_.reserve(entries_.size());
    for (auto& e : entries_) d->entries_.emplace_back(e.first, deepMutable(e.second.get()));
    return d;
}

NSDictionaryRef NSDictionary::dictionaryWithContentsOfFile(const NSString* path) {
    if (!path) return nullptr;
    // The file is opened afresh every time; its bytes are read when it changed.
    return ns::detail::dictionaryAtPath(path->str());
}

bool NSDictionary::writeToFile(const NSString* path, bool atomically) const {
    if (!path) return false;
    auto v = ns::detail::toValue(const_cast<NSDictionary*>(this));
    // An object that a property list cannot hold ends the method here, before the file is touched.
    if (!v) return false;
    std::string xml = plat::plist::toXML(*v);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    return (atomically ? plat::device::writeFileAtomic(path->str(), bytes)
                       : plat::device::writeFileInPlace(path->str(), bytes))
        .ok();
}

// Indents the lines after the first by four spaces, so that a nested description lines up under
// its key; the caller indents the first line itself.
static std::string indentLines(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '\n') out += "    ";
    }
    return out;
}

static NSString* dictionary_description(id self, SEL) {
    auto* d = static_cast<NSDictionary*>(self);
    std::string s = "{\n";
    for (auto& e : d->entries())
        s += "    " + ns::describe(e.first.get()) + " = " + indentLines(ns::describe(e.second.get())) + ";\n";
    return objc::autoreleased(NSString::string(s + "}"));
}
static unsigned long dictionary_count(id self, SEL) { return static_cast<NSDictionary*>(self)->count(); }
static id dictionary_objectForKey(id self, SEL, id key) { return static_cast<NSDictionary*>(self)->objectForKey(key); }

// NSMutableDictionary has this class as its superclass and so answers these messages too; its own
// table adds only the setter.
MV_OBJC_IMPLEMENT(NSDictionary, NSObject, [](Class c) {
    objc::addFunction(c, "description", &dictionary_description);
    objc::addFunction(c, "count", &dictionary_count);
    objc::addFunction(c, "objectForKey:", &dictionary_objectForKey);
})

NSMutableDictionaryRef NSMutableDictionary::dictionary() { return objc::make<NSMutableDictionary>(); }

NSMutableDictionaryRef NSMutableDictionary::dictionaryWithEntries(std::vector<Entry> entries) {
    auto d = objc::make<NSMutableDictionary>();
    d->entries_.reserve(entries.size());
    for (auto& [key, value] : entries)
        if (key && value) d->put(std::move(key), std::move(value));
    return d;
}

// Edits need a deep copy: with a shallow one, a change to a nested container would reach the
// dictionary that the memo gives to other readers.
NSMutableDictionaryRef NSMutableDictionary::dictionaryWithContentsOfFile(const NSString* path) {
    auto shared = NSDictionary::dictionaryWithContentsOfFile(path);
    return shared ? shared->mutableDeepCopy() : nullptr;
}

void NSMutableDictionary::setObject(id value, id key) {
    if (!key) return;
    if (!value) {
        put(objc::strong<NSObject>(static_cast<NSObject*>(key)), nullptr);
        return;
    }
    objc::strong<NSObject> v(static_cast<NSObject*>(value));
    // A key already present keeps its stored object, so a copy is made for new keys only.
    if (long i = find(key); i >= 0) {
        entries_[static_cast<size_t>(i)].second = std::move(v);
        return;
    }
    // Keys are copied, as the platform does, so a later change of the key cannot reorder us.
    id keyCopy = class_respondsToSelector(key->isa, "copy"_sel) ? objc::send<id>(key, "copy"_sel) : objc_retain(key);
    // Both copy and objc_retain return a reference the caller owns; adopt takes it over without a
    // further retain.
    put(objc::strong<NSObject>::adopt(static_cast<NSObject*>(keyCopy)), std::move(v));
}

void NSMutableDictionary::setObject(id value, std::string_view key) {
    setObject(value, reinterpret_cast<id>(NSString::string(std::string(key)).get()));
}

void NSMutableDictionary::removeObjectForKey(id key) {
    if (key) put(objc::strong<NSObject>(static_cast<NSObject*>(key)), nullptr);
}

static void mdict_setObjectForKey(id self, SEL, id value, id key) {
    static_cast<NSMutableDictionary*>(self)->setObject(value, key);
}

MV_OBJC_IMPLEMENT(NSMutableDictionary, NSDictionary,
                  [](Class c) { objc::addFunction(c, "setObject:forKey:", &mdict_setObjectForKey); })

namespace {
struct RegisterDictionary {
    RegisterDictionary() {
        (void)NSDictionary::class_();
        (void)NSMutableDictionary::class_();
    }
} registerDictionary;
}  // namespace
