// The structures under measurement, each behind the same small set of static functions, so that one
// benchmark body serves all of them. A structure leaves out what it cannot do, and the benchmarks of
// that operation are then not registered for it.
//
//   using Set                       the structure; default-constructed empty
//   insert(Set&, key)               add one key
//   remove(Set&, key)               take one key out
//   build(Set&, keys)               build from a whole list, the way the structure's API makes natural
//   exists(const Set&, key)         membership
//   list(const Set&, prefix)        the keys beginning with prefix, into the structure's natural vector;
//                                   returns how many
//   isEmpty(const Set&)             true when no key is left (checks the removal benchmarks)
#pragma once

#include <Judy.h>
#include <absl/container/btree_set.h>
#include <absl/container/flat_hash_set.h>
#include <benchmark/benchmark.h>
#include <marisa.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"

namespace stringset::bench {

/// How a structure treats change; printed beside its results.
enum class Kind {
  Persistent,  ///< every change gives a new value and leaves the old one intact
  Mutable,     ///< changes in place
  Static,      ///< built once, then only read
};

/// `StringSet` through its copying forms: `s = insert(s, k)`, `s = remove(s, k)`.
struct StringSetPeer {
  static constexpr const char* name = "StringSet";
  static constexpr Kind kind = Kind::Persistent;
  using Set = StringSet;
  static void insert(Set& s, const std::string& key) { s = stringset::insert(s, key); }
  static void remove(Set& s, const std::string& key) { s = stringset::remove(s, key); }
  static void build(Set& s, const std::vector<std::string>& keys) { s = stringset::fromList(keys); }
  static bool exists(const Set& s, const std::string& key) { return stringset::exists(s, key); }
  static std::size_t list(const Set& s, const std::string& prefix) {
    std::vector<Key> keys = getPrefixList(s, prefix);
    benchmark::DoNotOptimize(keys.data());
    return keys.size();
  }
  static bool isEmpty(const Set& s) { return identical(s, empty()); }
};

/// `StringSet` through its consuming forms: `s = insert(std::move(s), k)`, `s = remove(std::move(s), k)`.
struct StringSetMovePeer {
  static constexpr const char* name = "StringSet-move";
  static constexpr Kind kind = Kind::Persistent;
  using Set = StringSet;
  static void insert(Set& s, const std::string& key) { s = stringset::insert(std::move(s), key); }
  static void remove(Set& s, const std::string& key) { s = stringset::remove(std::move(s), key); }
  static bool isEmpty(const Set& s) { return identical(s, empty()); }
};

/// The keys of an ordered std-like container beginning with `prefix`: `lower_bound`, then a scan while
/// the prefix holds.
template <typename Ordered>
std::size_t listOrdered(const Ordered& s, const std::string& prefix) {
  std::vector<std::string> keys;
  for (auto it = s.lower_bound(prefix); it != s.end() && it->starts_with(prefix); ++it) {
    keys.push_back(*it);
  }
  benchmark::DoNotOptimize(keys.data());
  return keys.size();
}

/// A container with a `lower_bound` over its sorted keys.
template <typename Container>
concept OrderedContainer = requires(const Container& c, const std::string& key) {
  c.lower_bound(key);
};

/// A std-like container of `std::string`, changed in place: `std::set`, `std::unordered_set`,
/// `absl::btree_set`, `absl::flat_hash_set`. Only the ordered ones list a prefix.
template <typename Container, const char* Name>
struct ContainerPeer {
  static constexpr const char* name = Name;
  static constexpr Kind kind = Kind::Mutable;
  using Set = Container;
  static void insert(Set& s, const std::string& key) { s.insert(key); }
  static void remove(Set& s, const std::string& key) { s.erase(key); }
  static void build(Set& s, const std::vector<std::string>& keys) { s = Set(keys.begin(), keys.end()); }
  static bool exists(const Set& s, const std::string& key) { return s.contains(key); }
  static std::size_t list(const Set& s, const std::string& prefix) requires OrderedContainer<Set> {
    return listOrdered(s, prefix);
  }
  static bool isEmpty(const Set& s) { return s.empty(); }
};

inline constexpr char kStdSetName[] = "std::set";
inline constexpr char kStdUnorderedSetName[] = "std::unordered_set";
inline constexpr char kAbslBtreeSetName[] = "absl::btree_set";
inline constexpr char kAbslFlatHashSetName[] = "absl::flat_hash_set";

using StdSetPeer = ContainerPeer<std::set<std::string>, kStdSetName>;
using StdUnorderedSetPeer = ContainerPeer<std::unordered_set<std::string>, kStdUnorderedSetName>;
using AbslBtreeSetPeer = ContainerPeer<absl::btree_set<std::string>, kAbslBtreeSetName>;
using AbslFlatHashSetPeer = ContainerPeer<absl::flat_hash_set<std::string>, kAbslFlatHashSetName>;

/// Persistence without a persistent structure: every version is a fresh copy of a `std::set`.
/// Quadratic in the number of versions, so it runs on small data sets only.
struct StdSetCopyPeer {
  static constexpr const char* name = "std::set-copy-per-version";
  static constexpr Kind kind = Kind::Persistent;
  static constexpr bool quadratic = true;
  using Set = std::set<std::string>;
  static void insert(Set& s, const std::string& key) {
    Set next(s);
    next.insert(key);
    s = std::move(next);
  }
  static void remove(Set& s, const std::string& key) {
    Set next(s);
    next.erase(key);
    s = std::move(next);
  }
  static bool isEmpty(const Set& s) { return s.empty(); }
};

/// `marisa::Trie`: a static, succinct trie, built once from a key set; lists through
/// `predictive_search` (in its own order, not sorted).
struct MarisaPeer {
  static constexpr const char* name = "marisa::Trie";
  static constexpr Kind kind = Kind::Static;
  /// The trie and the search agent that queries it.
  struct Set {
    marisa::Trie trie;
    mutable marisa::Agent agent;
  };
  static void build(Set& s, const std::vector<std::string>& keys) {
    marisa::Keyset keyset;
    for (const std::string& key : keys) {
      keyset.push_back(key.data(), key.size());
    }
    s.trie.build(keyset);
  }
  static bool exists(const Set& s, const std::string& key) {
    s.agent.set_query(key.data(), key.size());
    return s.trie.lookup(s.agent);
  }
  static std::size_t list(const Set& s, const std::string& prefix) {
    std::vector<std::string> keys;
    marisa::Agent agent;
    agent.set_query(prefix.data(), prefix.size());
    while (s.trie.predictive_search(agent)) {
      keys.emplace_back(agent.key().ptr(), agent.key().length());
    }
    benchmark::DoNotOptimize(keys.data());
    return keys.size();
  }
};

/// Judy's string array JudySL, changed in place. Its keys are NUL-terminated, so it runs only on data
/// sets without 0x00 bytes; lists through `JudySLFirst`/`JudySLNext`.
struct JudySLPeer {
  static constexpr const char* name = "JudySL";
  static constexpr Kind kind = Kind::Mutable;
  static constexpr bool needsNulFree = true;
  /// The array and an index buffer as long as the longest key, for walking it in order.
  class Set {
   public:
    Set() = default;
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    ~Set() { JudySLFreeArray(&array, nullptr); }
    /// The Judy array itself; null when empty.
    Pvoid_t array = nullptr;
    /// Room for the longest key stored so far and its terminating NUL.
    mutable std::vector<std::uint8_t> index = std::vector<std::uint8_t>(1);
  };
  static const std::uint8_t* bytes(const std::string& key) {
    return reinterpret_cast<const std::uint8_t*>(key.c_str());
  }
  static void insert(Set& s, const std::string& key) {
    JudySLIns(&s.array, bytes(key), nullptr);
    if (key.size() >= s.index.size()) {
      s.index.resize(key.size() + 1);
    }
  }
  static void remove(Set& s, const std::string& key) { JudySLDel(&s.array, bytes(key), nullptr); }
  static void build(Set& s, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      insert(s, key);
    }
  }
  static bool exists(const Set& s, const std::string& key) {
    return JudySLGet(s.array, bytes(key), nullptr) != nullptr;
  }
  static std::size_t list(const Set& s, const std::string& prefix) {
    std::vector<std::string> keys;
    if (prefix.size() < s.index.size()) {
      std::uint8_t* index = s.index.data();
      std::copy(prefix.begin(), prefix.end(), index);
      index[prefix.size()] = 0;
      for (PPvoid_t value = JudySLFirst(s.array, index, nullptr); value != nullptr;
           value = JudySLNext(s.array, index, nullptr)) {
        const std::string_view key(reinterpret_cast<const char*>(index));
        if (!key.starts_with(prefix)) {
          break;
        }
        keys.emplace_back(key);
      }
    }
    benchmark::DoNotOptimize(keys.data());
    return keys.size();
  }
  static bool isEmpty(const Set& s) { return s.array == nullptr; }
};

}  // namespace stringset::bench
