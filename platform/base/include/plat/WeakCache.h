// Values by key, held weakly: an entry serves while somebody holds its value.
// Expired entries are swept only once the map has doubled since the last sweep,
// so that n insertions cost O(n) sweeping in all, whatever n (a sweep on every
// insertion made a home screen of thousands of icons quadratic). Not
// thread-safe: the owner locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace plat {

template <class Key, class Value, class Hash = std::hash<Key>>
class WeakCache {
public:
    // The value under `key` while it lives; nothing otherwise.
    std::shared_ptr<Value> find(const Key& key) const {
        auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second.lock();
    }
    void insert(const Key& key, const std::shared_ptr<Value>& value) {
        if (map_.size() >= sweepAt_) sweep();
        map_[key] = value;
    }
    size_t size() const { return map_.size(); }
    // Entries looked at by sweeps so far: what tells the cost stays linear.
    uint64_t sweptEntries() const { return swept_; }

private:
    static constexpr size_t kFirstSweep = 64;

    void sweep() {
        swept_ += map_.size();
        std::erase_if(map_, [](const auto& e) { return e.second.expired(); });
        sweepAt_ = std::max(kFirstSweep, 2 * map_.size());
    }

    std::unordered_map<Key, std::weak_ptr<Value>, Hash> map_;
    size_t sweepAt_ = kFirstSweep;
    uint64_t swept_ = 0;
};

}  // namespace plat
