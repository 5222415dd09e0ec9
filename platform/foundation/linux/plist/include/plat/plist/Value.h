#pragma once
// The neutral property-list value: what the codecs read into and write from.
// The Foundation layer maps it to its own objects; nothing here knows them.

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plat::plist {

// Signed 64-bit, as plists store integers. Binary plists may also hold an
// unsigned value above INT64_MAX; then `bigUnsigned` is set and the bits of
// `value` are that unsigned number.
struct Integer {
    int64_t value = 0;
    bool bigUnsigned = false;

    static Integer fromUnsigned(uint64_t u) {
        return {static_cast<int64_t>(u), u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())};
    }
    uint64_t asUnsigned() const { return static_cast<uint64_t>(value); }
    bool operator==(const Integer&) const = default;
};

struct Data {
    std::vector<uint8_t> bytes;
    bool operator==(const Data&) const = default;
};

// Seconds since 2001-01-01T00:00:00Z, the plist epoch.
struct Date {
    double secondsSince2001 = 0;
    bool operator==(const Date& o) const {
        return secondsSince2001 == o.secondsSince2001 ||
               (secondsSince2001 != secondsSince2001 && o.secondsSince2001 != o.secondsSince2001);
    }
};

class Value;
using Array = std::vector<Value>;

// String keys in insertion order. Setting an existing key replaces its value
// and keeps its position, which is also how a repeated key in input resolves.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    // Repeated keys: the later value wins, the first position stays.
    static Dictionary fromEntries(std::vector<Entry> entries);

    void set(std::string key, Value value);
    bool erase(std::string_view key);
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    size_t size() const;
    bool empty() const;
    const std::vector<Entry>& entries() const { return entries_; }
    std::vector<Entry>::const_iterator begin() const;
    std::vector<Entry>::const_iterator end() const;

    // Same keys with equal values; order does not matter, as for any dictionary.
    bool operator==(const Dictionary& other) const;

private:
    std::vector<Entry> entries_;
};

class Value {
public:
    enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dictionary };
    using Storage = std::variant<bool, plist::Integer, double, std::string, plist::Data, plist::Date, plist::Array,
                                 plist::Dictionary>;

    // An empty dictionary, the usual root.
    Value() : v_(plist::Dictionary{}) {}
    Value(bool b) : v_(b) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) Value(I i) : v_(makeInteger(i)) {}
    Value(plist::Integer i) : v_(i) {}
    Value(double d) : v_(d) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(plist::Data d) : v_(std::move(d)) {}
    Value(plist::Date d) : v_(d) {}
    Value(plist::Array a) : v_(std::move(a)) {}
    Value(plist::Dictionary d) : v_(std::move(d)) {}

    static Value data(std::vector<uint8_t> bytes) { return Value(plist::Data{std::move(bytes)}); }
    static Value date(double secondsSince2001) { return Value(plist::Date{secondsSince2001}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    const Storage& storage() const { return v_; }
    Storage& storage() { return v_; }

    // Typed access: null when the value holds another type.
    template <class T>
    const T* getIf() const {
        return std::get_if<T>(&v_);
    }
    template <class T>
    T* getIf() {
        return std::get_if<T>(&v_);
    }

    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isArray() const { return type() == Type::Array; }

    // Dictionary lookup; null for a missing key or a value that is no dictionary.
    const Value* find(std::string_view key) const {
        auto* d = getIf<plist::Dictionary>();
        return d ? d->find(key) : nullptr;
    }

    // Reals compare equal when both are NaN so that round trips can be checked.
    bool operator==(const Value& other) const;

private:
    template <class I>
    static plist::Integer makeInteger(I i) {
        if constexpr (std::is_signed_v<I>) return {static_cast<int64_t>(i), false};
        else return plist::Integer::fromUnsigned(static_cast<uint64_t>(i));
    }
    Storage v_;
};

inline size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }

const char* typeName(Value::Type t);

}  // namespace plat::plist
