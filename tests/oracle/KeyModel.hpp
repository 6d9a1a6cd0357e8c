// The oracle for a set's keys: a sorted list, shared between copies until one of them changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"

namespace stringset::oracle {

/// The keys of one set value, in ascending unsigned byte order (std::string compares through
/// char_traits<char>, which orders bytes as unsigned char). The empty key is never held. A copy
/// costs a pointer; a change copies the list when another value shares it (O(n)), and otherwise
/// edits it where it is.
class KeyModel {
 public:
  /// No keys.
  KeyModel() = default;

  /// The keys of `keys`, without the empty key and duplicates. O(n log n).
  template <typename Range>
  explicit KeyModel(const Range& keys) {
    std::vector<std::string> sorted;
    if constexpr (std::ranges::sized_range<const Range>) sorted.reserve(std::ranges::size(keys));
    for (const auto& k : keys) {
      if (!std::string_view(k).empty()) sorted.emplace_back(k);
    }
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (!sorted.empty()) keys_ = std::make_shared<std::vector<std::string>>(std::move(sorted));
  }

  /// The keys of `sorted`, which must be in ascending order, without duplicates and without the empty
  /// key (a merge of the keys of other models, say). O(1): the list is taken over.
  static KeyModel fromSorted(std::vector<std::string> sorted) {
    KeyModel m;
    if (!sorted.empty()) m.keys_ = std::make_shared<std::vector<std::string>>(std::move(sorted));
    return m;
  }

  /// Adds `key`; false when it is empty or already held. O(n) when it adds.
  bool insert(std::string_view key) {
    const std::size_t at = lowerBound(key);
    if (key.empty() || holdsAt(at, key)) return false;
    std::vector<std::string>& list = own();
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::string(key));
    return true;
  }

  /// Drops `key`; false when it is not held. O(n) when it drops.
  bool erase(std::string_view key) {
    const std::size_t at = lowerBound(key);
    if (!holdsAt(at, key)) return false;
    std::vector<std::string>& list = own();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
    if (list.empty()) keys_ = nullptr;
    return true;
  }

  /// Whether `key` is held. O(log n).
  [[nodiscard]] bool contains(std::string_view key) const { return holdsAt(lowerBound(key), key); }

  /// The number of keys. O(1).
  [[nodiscard]] std::size_t size() const { return keys_ ? keys_->size() : 0; }
  /// Whether there is no key. O(1).
  [[nodiscard]] bool empty() const { return size() == 0; }

  /// Every key, in order. O(1).
  [[nodiscard]] std::span<const std::string> keys() const {
    return keys_ ? std::span<const std::string>(*keys_) : std::span<const std::string>();
  }

  /// The keys that begin with `prefix`, in order: one run of the sorted list. O(log n).
  [[nodiscard]] std::span<const std::string> withPrefix(std::string_view prefix) const {
    const std::span<const std::string> all = keys();
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(lowerBound(prefix));
    const auto last = std::partition_point(first, all.end(), [&](const std::string& k) {
      return k.size() >= prefix.size() && sameBytes(std::string_view(k).substr(0, prefix.size()), prefix);
    });
    return {first, last};
  }

  /// The position of the first key not less than `key`. O(log n).
  [[nodiscard]] std::size_t lowerBound(std::string_view key) const {
    const std::span<const std::string> all = keys();
    return static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), key, lessBytes) - all.begin());
  }

  /// Same keys. O(n).
  friend bool operator==(const KeyModel& a, const KeyModel& b) {
    return std::ranges::equal(a.keys(), b.keys());
  }

 private:
  // Byte order as unsigned char, compared here rather than by memcmp: the sanitizers and the fuzzer
  // intercept every call of memcmp, and the oracle compares keys a great many times.
  static bool lessBytes(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }

  // Whether the key at position `i` (from lowerBound) is `key`.
  [[nodiscard]] bool holdsAt(std::size_t i, std::string_view key) const {
    return i < size() && sameBytes(keys()[i], key);
  }

  static bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // The list, copied first when another value shares it.
  std::vector<std::string>& own() {
    if (!keys_) {
      keys_ = std::make_shared<std::vector<std::string>>();
    } else if (keys_.use_count() > 1) {
      keys_ = std::make_shared<std::vector<std::string>>(*keys_);
    }
    return *keys_;
  }

  std::shared_ptr<std::vector<std::string>> keys_;  // null: no key; changed only while not shared
};

/// Whether a listing holds exactly `want`, in order.
inline bool sameKeys(const std::vector<Key>& got, std::span<const std::string> want) {
  return std::ranges::equal(got, want, [](const Key& k, const std::string& w) { return k.view() == w; });
}

/// The keys of a listing as strings, for messages.
inline std::vector<std::string> strings(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.emplace_back(k.view());
  return out;
}

}  // namespace stringset::oracle
