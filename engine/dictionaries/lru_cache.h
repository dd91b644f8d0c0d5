#pragma once
// A bounded cache that discards the least recently used key. Owners use it from one thread
// at a time; it takes no lock.

#include <cstdint>
#include <iterator>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/schemes/word_item.h"

namespace quanpin {

template <class V>
class LruCache {
public:
    explicit LruCache(std::uint64_t capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    // The stored value, which becomes the most recently used; null when absent.
    V* find(const std::string& key) {
        const auto hit = entries_.find(key);
        if (hit == entries_.end()) return nullptr;
        order_.splice(order_.end(), order_, hit->second.position);
        return &hit->second.value;
    }

    // A copy of the stored value; the recency order does not change.
    std::optional<V> get(const std::string& key) const {
        const auto hit = entries_.find(key);
        if (hit == entries_.end()) return std::nullopt;
        return hit->second.value;
    }

    // A key already stored keeps its rank (a replacement is not a use); a new key becomes the
    // newest, after the oldest is dropped when the cache is full.
    void put(const std::string& key, V value) {
        const auto hit = entries_.find(key);
        if (hit != entries_.end()) {
            hit->second.value = std::move(value);
            return;
        }
        if (entries_.size() >= capacity_) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(key);
        entries_.emplace(key, Entry{std::move(value), std::prev(order_.end())});
    }

    void clear() {
        entries_.clear();
        order_.clear();
    }

    std::size_t size() const { return entries_.size(); }
    std::uint64_t capacity() const { return capacity_; }

private:
    struct Entry {
        V value;
        std::list<std::string>::iterator position;
    };

    std::uint64_t capacity_;
    std::list<std::string> order_;  // least recently used first
    std::unordered_map<std::string, Entry> entries_;
};

// Candidate lists by query key.
using CandidateCache = LruCache<std::vector<schemes::WordItem>>;

}  // namespace quanpin
