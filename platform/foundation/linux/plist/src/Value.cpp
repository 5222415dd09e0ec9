/*
 * Implements an insertion-ordered dictionary, plus equality and type names for property list
 * values. Entries sit in a flat vector with unique keys, and lookups scan it; bulk construction
 * switches to a temporary hash table for larger input. Whether built in bulk or through repeated
 * set calls, a repeated key keeps its first position and takes its last value. Equality ignores
 * entry order and descends into nested values through the comparison of the stored alternatives.
 */
#include "plat/plist/Value.h"

#include <functional>
#include <string_view>

namespace plat::plist {

namespace {
// Below this a linear scan beats hashing the keys.
constexpr size_t kLinearDedupLimit = 16;
}  // namespace

// Both paths agree on duplicates: a=1, b=2, a=3 becomes a=3, b=2.
Dictionary Dictionary::fromEntries(std::vector<Entry> entries) {
    Dictionary d;
    if (entries.size() <= kLinearDedupLimit) {
        d.entries_.reserve(entries.size());
        for (auto& e : entries) d.set(std::move(e.first), std::move(e.second));
        return d;
    }
    // Open addressing over positions in d.entries_, reserved up front so
    // that the keys compared against never move.
    size_t cap = 1;
    while (cap < entries.size() * 2) cap <<= 1;
    // Capacity is a power of two, so masking replaces modulo, and at least half the slots stay
    // free, which ends each probe: 17 entries give 64 slots.
    constexpr size_t kFree = ~size_t(0);
    std::vector<size_t> table(cap, kFree);
    std::hash<std::string_view> hash;
    d.entries_.reserve(entries.size());
    for (auto& e : entries) {
        for (size_t i = hash(e.first) & (cap - 1);; i = (i + 1) & (cap - 1)) {
            size_t slot = table[i];
            if (slot == kFree) {
                table[i] = d.entries_.size();
                d.entries_.push_back(std::move(e));
                break;
            }
            if (d.entries_[slot].first == e.first) {
                d.entries_[slot].second = std::move(e.second);
                break;
            }
        }
    }
    return d;
}

void Dictionary::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool Dictionary::erase(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->first == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

const Value* Dictionary::find(std::string_view key) const {
    for (const auto& e : entries_)
        if (e.first == key) return &e.second;
    return nullptr;
}

Value* Dictionary::find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Dictionary*>(this)->find(key));
}

bool Dictionary::operator==(const Dictionary& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    // Keys are unique on both sides, so equal sizes and every key matched suffice.
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& [k, v] = entries_[i];
        // Trying the same position first keeps the comparison linear when both sides share an
        // order.
        const Value* o = (other.entries_[i].first == k) ? &other.entries_[i].second : other.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

bool Value::operator==(const Value& other) const {
    // Different types never compare equal: integer 1 is not real 1.0.
    if (v_.index() != other.v_.index()) return false;
    if (auto* d = getIf<double>()) {
        double o = *other.getIf<double>();
        // NaN counts as equal to NaN, so a value holding one still equals its copy.
        return *d == o || (*d != *d && o != o);
    }
    return v_ == other.v_;
}

const char* typeName(Value::Type t) {
    switch (t) {
        case Value::Type::Boolean:
            return "boolean";
        case Value::Type::Integer:
            return "integer";
        case Value::Type::Real:
            return "real";
        case Value::Type::String:
            return "string";
        case Value::Type::Data:
            return "data";
        case Value::Type::Date:
            return "date";
        case Value::Type::Array:
            return "array";
        case Value::Type::Dictionary:
            return "dictionary";
    }
    return "?";
}

}  // namespace plat::plist
