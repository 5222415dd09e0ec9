// Dictionaries keep insertion order so that written files are stable.
#pragma once

#include <Foundation/NSArray.h>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class NSDictionary;
class NSMutableDictionary;
using NSDictionaryRef = objc::strong<NSDictionary>;
using NSMutableDictionaryRef = objc::strong<NSMutableDictionary>;

class NSDictionary : public NSObject {
    MV_OBJC_CLASS(NSDictionary)
public:
    using Entry = std::pair<objc::strong<NSObject>, objc::strong<NSObject>>;

    NSDictionary() = default;
    static NSDictionaryRef dictionary();
    // +dictionaryWithObjects:forKeys:, in one list. Entries without a key or a value
    // are skipped; a repeated key keeps its first place and takes the later value.
    static NSDictionaryRef dictionaryWithEntries(std::vector<Entry> entries);
    // The property-list dictionary in the file; nothing when the file is missing,
    // unreadable, not a property list, or not a dictionary. Readers accept XML and
    // binary. Parsed dictionaries are shared while the file's bytes are unchanged.
    static NSDictionaryRef dictionaryWithContentsOfFile(const NSString* path);
    unsigned long count() const { return entries_.size(); }
    id objectForKey(id key) const;
    id objectForKey(std::string_view key) const;
    NSArrayRef allKeys() const;
    NSMutableDictionaryRef mutableCopy() const;      // one level
    NSMutableDictionaryRef mutableDeepCopy() const;  // nested dictionaries and arrays mutable too
    // Writes an XML property list: atomically (new file, then rename) or in place.
    bool writeToFile(const NSString* path, bool atomically) const;
    // Fast enumeration, keys with their values in order.
    const std::vector<Entry>& entries() const { return entries_; }

private:
    friend class NSMutableDictionary;
    long find(id key) const;
    long find(std::string_view key) const;
    void entriesChanged() {
        index_.clear();
        indexed_ = false;
    }
    // Sets `value` under an already copied key; nothing as value removes.
    void put(objc::strong<NSObject> key, objc::strong<NSObject> value);

    std::vector<Entry> entries_;
    // String keys to positions, built at the first lookup of a larger dictionary;
    // every change of the entries drops it.
    mutable std::unordered_map<std::string_view, size_t> index_;
    mutable bool indexed_ = false;
};

class NSMutableDictionary : public NSDictionary {
    MV_OBJC_CLASS(NSMutableDictionary)
public:
    NSMutableDictionary() = default;
    static NSMutableDictionaryRef dictionary();
    static NSMutableDictionaryRef dictionaryWithEntries(std::vector<Entry> entries);
    // A mutable deep copy of the file's dictionary; nothing as above.
    static NSMutableDictionaryRef dictionaryWithContentsOfFile(const NSString* path);
    void setObject(id value, id key);  // nothing as value removes, as setValue:forKey: does
    void setObject(id value, std::string_view key);
    void removeObjectForKey(id key);
};
