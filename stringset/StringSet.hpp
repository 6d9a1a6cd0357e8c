// stringset: an immutable, persistent set of byte strings.
//
// A `StringSet` is a value: a handle to the root of a compressed (radix) character trie. Values never
// change once built. Every operation that "changes" a set returns a new value that shares every node
// off the changed walk with the set it started from; the set it was given stays valid and answers
// exactly as before. Copying a set (or a `Key`) copies a pointer (and a length) and bumps a count.
//
// Keys are arbitrary byte strings (`std::string_view`, any of the 256 byte values, 0x00 included),
// compared as unsigned bytes. The empty key is never a member. Listings come out in ascending
// lexicographic order of unsigned bytes, a key before the keys that extend it ("ab" < "ab\x00" <
// "abc" < "ab\xff").
//
// `equal` compares SHAPES, NOT CONTENTS. Removal never merges nodes, so two sets that hold the same
// keys can differ in shape after removals and then compare unequal. Sets built by `insert` and
// `fromList` alone always have the one shape that belongs to their keys, whatever the order.
//
// Threads: set values and keys are immutable and their reference counts are atomic, so any number of
// threads may read, copy, assign and destroy the same or related values at once. A single `StringSet`
// or `Key` object (the handle itself) that one thread assigns to while another reads it needs outside
// synchronisation, as with `std::shared_ptr`.
//
// Costs, with f the fan-out (at most 256) of a node on the walk:
//   exists          one bisection per trie level and one comparison of the key at the end; no allocation.
//   insert          copies one node per level (O(f) each) and at most one copy of the key (a key that
//                   a longer stored key begins with shares that key's bytes); with an rvalue set whose
//                   nodes nobody else holds, it changes those nodes in place instead.
//   remove          the same walk; an absent key returns the very set it was given, allocating nothing.
//   getPrefixList   the walk to the prefix, then one step per node below it and one per listed key.
//   fromList        sorts the keys and builds each node once: O(total key bytes + k log k).
//   equal           stops at the first difference; shared subtrees are not entered.
// Every walk, and the destruction of nodes, runs in bounded stack whatever the depth of the trie.
//
// Failure: no operation fails on a set it was given. When memory runs out, the operation throws
// std::bad_alloc and leaves every set as it was, the one an rvalue form was consuming included.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace stringset {

namespace detail {
struct StrRep;
struct NodeRep;
struct Access;
class ListBuilder;
}  // namespace detail

/// An immutable byte string shared by reference count: a key of a set, as `getPrefixList` lists it.
/// Copying it copies a pointer and a length; the bytes are never copied or changed. A listed key may
/// share its bytes with a longer key of the set.
class Key {
 public:
  /// The empty string.
  Key() noexcept = default;
  /// A key holding a copy of `bytes`.
  explicit Key(std::string_view bytes);
  Key(const Key& other) noexcept;
  Key(Key&& other) noexcept : rep_(other.rep_), size_(other.size_) {
    other.rep_ = nullptr;
    other.size_ = 0;
  }
  Key& operator=(const Key& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  ~Key();

  /// The bytes of the key; valid while this `Key` (or any copy of it) lives.
  [[nodiscard]] std::string_view view() const noexcept;
  /// Same as `view()`.
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  /// Byte-wise equality with any string.
  bool operator==(std::string_view other) const noexcept { return view() == other; }
  /// Number of bytes.
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// Pointer to the first byte (not NUL-terminated).
  [[nodiscard]] const char* data() const noexcept { return view().data(); }

 private:
  friend struct detail::Access;
  // Adopts one reference to `rep`, whose first `size` bytes are the key.
  Key(detail::StrRep* rep, std::size_t size) noexcept : rep_(rep), size_(size) {}
  detail::StrRep* rep_ = nullptr;
  std::size_t size_ = 0;
};

/// An immutable set of byte strings. A cheap handle to a shared root node; never changes.
/// A default-constructed set is `empty()` itself.
class StringSet {
 public:
  /// The shared empty set, the same value as `empty()`.
  StringSet() noexcept;
  StringSet(const StringSet& other) noexcept;
  StringSet(StringSet&& other) noexcept;
  StringSet& operator=(const StringSet& other) noexcept;
  StringSet& operator=(StringSet&& other) noexcept;
  ~StringSet();

 private:
  friend struct detail::Access;
  explicit StringSet(detail::NodeRep* root) noexcept : root_(root) {}  // adopts one reference
  detail::NodeRep* root_;
};

/// The one shared empty set. Costs nothing; every call returns the same root.
StringSet empty() noexcept;

/// The set holding the keys of `set` and `key`. The empty key is not added: the result is `set` itself.
/// O(depth · fan-out): rebuilds the nodes on the walk (even when `key` is already stored) and shares
/// everything else; `set` is unchanged.
StringSet insert(const StringSet& set, std::string_view key);

/// As above, but consumes `set`: nodes that only `set` holds are changed in place instead of copied.
/// The result is the same set, in the same shape, as the copying form gives.
StringSet insert(StringSet&& set, std::string_view key);

/// The set holding every non-empty key of `keys`; the same shape as inserting them one by one into
/// `empty()`, in any order. No non-empty key gives `empty()` itself. O(total bytes + k log k).
StringSet fromList(std::initializer_list<std::string_view> keys);

/// An input range (read through a const reference) whose elements convert to `std::string_view`.
template <typename R>
concept KeyRange = std::ranges::input_range<const R> &&
    std::convertible_to<std::ranges::range_reference_t<const R>, std::string_view>;

/// As above, for any input range whose elements convert to `std::string_view`. Each key's bytes are
/// copied as soon as it is read, so ranges of temporaries are fine.
template <KeyRange R>
StringSet fromList(const R& keys);

/// True when `key` is a member of `set`. One bisection per trie level; allocates nothing.
bool exists(const StringSet& set, std::string_view key) noexcept;

/// Structural equality: true when both sets have the same SHAPE (node variants, entries and paths).
/// Sets with the same keys can differ in shape after removals; then this is false. Allocates at most a
/// work stack; subtrees that both sets share are not entered.
bool equal(const StringSet& a, const StringSet& b);

/// True when both values are the very same root node (so, certainly, the same set).
bool identical(const StringSet& a, const StringSet& b) noexcept;

/// Every key of `set` that begins with `prefix` (the prefix itself included when stored), in ascending
/// unsigned-byte order, a key before its extensions. The empty prefix lists every key. The keys share
/// their bytes with the set. O(depth of the prefix + size of the listed subtree).
std::vector<Key> getPrefixList(const StringSet& set, std::string_view prefix);

/// The set holding every key of `set` but `key`. When `key` is not stored (the empty key included),
/// the result is `set` itself and nothing is allocated; when it was the last key, the result is
/// `empty()` itself. Nodes are never merged, so the shape can differ from a freshly built set.
StringSet remove(const StringSet& set, std::string_view key);

/// As above, but consumes `set`: nodes that only `set` holds are changed in place or freed.
StringSet remove(StringSet&& set, std::string_view key);

/// The shape of `set` as text, for tests and debugging: `Node{}` for the empty set, and for the set
/// of "abc" and "abde" `Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf}}`. Each entry prints its
/// whole path in quotes (bytes outside 0x20..0x7E as `\xHH`, `"` and `\` escaped), ` -> `, and its
/// child: `Leaf`, or `Node{...}` / `KeyNode{...}` with the child's entries in stored order.
std::string dump(const StringSet& set);

namespace detail {

/// Collects keys for `fromList`: copies each key's bytes at once, then builds the trie in one pass.
class ListBuilder {
 public:
  ListBuilder();
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;
  ~ListBuilder();
  /// Copies `key` unless it is empty.
  void add(std::string_view key);
  /// The set of every key added so far; the builder is left empty.
  StringSet build();

 private:
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

}  // namespace detail

template <KeyRange R>
StringSet fromList(const R& keys) {
  detail::ListBuilder builder;
  for (auto&& key : keys) {
    builder.add(std::string_view(key));
  }
  return builder.build();
}

static_assert(std::is_nothrow_move_constructible_v<StringSet> &&
              std::is_nothrow_move_assignable_v<StringSet>);
static_assert(std::is_nothrow_move_constructible_v<Key> && std::is_nothrow_move_assignable_v<Key>);
static_assert(sizeof(StringSet) == sizeof(void*) && sizeof(Key) == 2 * sizeof(void*));

}  // namespace stringset
