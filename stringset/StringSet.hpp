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

#if __cplusplus < 202002L
#error "stringset needs C++20 or later: compile with -std=c++20 (or a later standard)"
#include <stringset-needs-cxx20>  // no such header: the compiler stops here, before a cascade
#endif

#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "stringset/Export.hpp"

/// @file
/// The set and its keys (`stringset::StringSet`, `stringset::Key`) and every operation on them, each
/// with its cost: building, membership, listing by prefix, removal, the set as a container, and two
/// versions meeting (`==`, `diff`, set algebra).

/// Everything public in the library: immutable, persistent sets of byte strings (`StringSet`), their
/// keys (`Key`), the operations on them in memory (stringset/StringSet.hpp), and sets on disk: files,
/// streams and memory-mapped sets (stringset/File.hpp). Keys are any bytes and compare as unsigned
/// bytes; sets never change, every update gives a new set that shares its unchanged nodes. The
/// namespace `stringset::detail` is internal.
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
class STRINGSET_EXPORT Key {
 public:
  /// The empty string.
  Key() noexcept = default;
  /// A key holding a copy of `bytes`.
  explicit Key(std::string_view bytes);
  /// Shares the bytes of `other`: copies a pointer and a length, and bumps a count. O(1).
  Key(const Key& other) noexcept;
  /// Takes the bytes of `other` over, leaving it the empty string. O(1).
  Key(Key&& other) noexcept : rep_(other.rep_), size_(other.size_) {
    other.rep_ = nullptr;
    other.size_ = 0;
  }
  /// Shares the bytes of `other` and lets go of its own. O(1).
  Key& operator=(const Key& other) noexcept;
  /// Takes the bytes of `other` over, leaving it the empty string, and lets go of its own. O(1).
  Key& operator=(Key&& other) noexcept;
  ~Key();

  /// The bytes of the key; valid while this `Key` (or any copy of it) lives.
  [[nodiscard]] std::string_view view() const noexcept;
  /// Same as `view()`.
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  /// Byte-wise equality of two keys. O(length).
  friend bool operator==(const Key& a, const Key& b) noexcept { return a.view() == b.view(); }
  /// Byte-wise equality with any string. O(length).
  friend bool operator==(const Key& a, std::string_view b) noexcept { return a.view() == b; }
  /// Order of unsigned bytes, a key before its extensions: the listing order. O(length).
  friend std::strong_ordering operator<=>(const Key& a, const Key& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  /// The same order against any string. O(length).
  friend std::strong_ordering operator<=>(const Key& a, std::string_view b) noexcept {
    return a.view().compare(b) <=> 0;
  }
  /// Writes the key's raw bytes (as `std::string_view` would be written).
  friend std::ostream& operator<<(std::ostream& out, const Key& key) { return out << key.view(); }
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
class STRINGSET_EXPORT StringSet {
 public:
  class const_iterator;
  /// The same type as `const_iterator`: keys are never changed through an iterator.
  using iterator = const_iterator;
  /// What an iterator gives: the key's bytes, a view into the set.
  using value_type = std::string_view;
  using size_type = std::size_t;           ///< counts of keys
  using difference_type = std::ptrdiff_t;  ///< distances between iterators

  /// The shared empty set, the same value as `empty()`.
  StringSet() noexcept;
  /// The same set: copies a pointer and bumps a count. O(1).
  StringSet(const StringSet& other) noexcept;
  /// Takes the set of `other` over, leaving it the empty set. O(1).
  StringSet(StringSet&& other) noexcept;
  /// Holds the set of `other` and lets go of its own (freeing the nodes that no other set holds).
  StringSet& operator=(const StringSet& other) noexcept;
  /// Takes the set of `other` over, leaving it the empty set, and lets go of its own.
  StringSet& operator=(StringSet&& other) noexcept;
  ~StringSet();

  /// The first key in listing order (ascending unsigned bytes, a key before its extensions), or `end()`.
  /// O(depth of the first key); allocates only for a trie deeper than a few dozen levels.
  [[nodiscard]] const_iterator begin() const;
  /// Past the last key. O(1), allocates nothing.
  [[nodiscard]] const_iterator end() const noexcept;
  /// The number of keys. O(1).
  [[nodiscard]] std::size_t size() const noexcept;
  /// True when the set holds no key (it is then `stringset::empty()` itself, or a set equal to it by
  /// contents). O(1). Not to be confused with the free function `stringset::empty()`, which gives the
  /// empty set.
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  /// True when `key` is a member; the same as `exists(*this, key)`. O(depth); allocates nothing.
  [[nodiscard]] bool contains(std::string_view key) const noexcept;

 private:
  friend struct detail::Access;
  explicit StringSet(detail::NodeRep* root) noexcept : root_(root) {}  // adopts one reference
  detail::NodeRep* root_;
};

/// The one shared empty set. Costs nothing; every call returns the same root.
STRINGSET_EXPORT StringSet empty() noexcept;

/// The set holding the keys of `set` and `key`. The empty key is not added: the result is `set` itself.
/// O(depth · fan-out): rebuilds the nodes on the walk (even when `key` is already stored) and shares
/// everything else; a rebuilt node of 16 or more entries mostly borrows its unchanged children from
/// the node it replaces, a few reference-count updates in place of one per child. `set` is unchanged.
STRINGSET_EXPORT StringSet insert(const StringSet& set, std::string_view key);

/// As above, but consumes `set`: nodes that only `set` holds are changed in place instead of copied.
/// The result is the same set, in the same shape, as the copying form gives.
STRINGSET_EXPORT StringSet insert(StringSet&& set, std::string_view key);

/// The set holding every non-empty key of `keys`; the same shape as inserting them one by one into
/// `empty()`, in any order. No non-empty key gives `empty()` itself. O(total bytes + k log k).
STRINGSET_EXPORT StringSet fromList(std::initializer_list<std::string_view> keys);

/// A range of keys: any input range whose elements convert to `std::string_view`, named as an
/// lvalue or an rvalue (`R` may be a reference type). Containers qualify, and so do views that
/// cannot be read through a const reference (`std::views::filter`) and single-pass views
/// (`std::views::istream`); a function that takes one as `R&&` reads it once, in order.
template <typename R>
concept KeyRange =
    std::ranges::input_range<R> && std::convertible_to<std::ranges::range_reference_t<R>, std::string_view>;

/// As above, for any range of keys (see `KeyRange`), read once, in order. Each key's bytes are
/// copied as soon as it is read, so ranges of temporaries and views that compute keys are fine.
template <KeyRange R>
StringSet fromList(R&& keys);

/// True when `key` is a member of `set`. One bisection per trie level; allocates nothing.
STRINGSET_EXPORT bool exists(const StringSet& set, std::string_view key) noexcept;

/// Structural equality: true when both sets have the same SHAPE (node variants, entries and paths).
/// Sets with the same keys can differ in shape after removals; then this is false. Allocates at most a
/// work stack; subtrees that both sets share are not entered.
STRINGSET_EXPORT bool equal(const StringSet& a, const StringSet& b);

/// True when both values are the very same root node (so, certainly, the same set).
STRINGSET_EXPORT bool identical(const StringSet& a, const StringSet& b) noexcept;

/// Every key of `set` that begins with `prefix` (the prefix itself included when stored), in ascending
/// unsigned-byte order, a key before its extensions. The empty prefix lists every key. The keys share
/// their bytes with the set. O(depth of the prefix + size of the listed subtree).
STRINGSET_EXPORT std::vector<Key> getPrefixList(const StringSet& set, std::string_view prefix);

/// The set holding every key of `set` but `key`. When `key` is not stored (the empty key included),
/// the result is `set` itself and nothing is allocated; when it was the last key, the result is
/// `empty()` itself. Nodes are never merged, so the shape can differ from a freshly built set: a
/// removal can leave a node of one entry that parts nothing, and a set that lost most of its keys
/// this way takes more heap and deeper walks than `fromList` of what is left (measured: 95% of the
/// keys removed, 1.8x the heap and 1.7x the lookup time). `canonical(set)` gives the compact shape
/// back. O(depth · fan-out), rebuilding the nodes on the walk as `insert` does.
STRINGSET_EXPORT StringSet remove(const StringSet& set, std::string_view key);

/// As above, but consumes `set`: nodes that only `set` holds are changed in place or freed.
STRINGSET_EXPORT StringSet remove(StringSet&& set, std::string_view key);

/// The keys of `set` in the shape `fromList` gives them (so `equal(canonical(s), fromList(keys of s))`
/// holds), made in one ordered walk of the trie, sorting no key: each node of one entry that
/// holds no key, which removals leave behind, gives its place to its one child, and each node that
/// removals left holding memory for keys that are gone (the string of a removed key, a block much
/// larger than its entries) or that borrows from a wider node is made anew. Every other subtree is
/// shared as the very same node, and new nodes are made only at and above the nodes that change;
/// `set` itself when nothing changes (a set built by `fromList`, `insert` and the set algebra from
/// such sets, as a rule). So a set that churned through removals gets back the heap and the lookup
/// depth of a fresh build. O(nodes + k log k) for k keys, in bounded stack, plus the nodes made: a
/// first walk collects the addresses of the keys' strings and sorts them, so that the second can tell
/// a string that is still a key's. Strong guarantee on std::bad_alloc.
STRINGSET_EXPORT StringSet canonical(const StringSet& set);

/// The shape of `set` as text, for tests and debugging: `Node{}` for the empty set, and for the set
/// of "abc" and "abde" `Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf}}`. Each entry prints its
/// whole path in quotes (bytes outside 0x20..0x7E as `\xHH`, `"` and `\` escaped), ` -> `, and its
/// child: `Leaf`, or `Node{...}` / `KeyNode{...}` with the child's entries in stored order.
STRINGSET_EXPORT std::string dump(const StringSet& set);

// --- The set as a container: iteration, counts, bounds, prefix ranges, longest prefixes ---

/// A position in a set: a bidirectional iterator over its keys in listing order. `*it` is the key's
/// bytes as a `std::string_view` into the set, valid while the set value it came from (or any copy of
/// it) lives; no byte is copied and no count is touched. To keep a key beyond that, make a `Key` of it
/// (`Key(*it)` copies the bytes) or use `nth`. The iterator holds the walk from the root to its key, so
/// its size grows with the depth of the trie, never the call stack: it works at any depth and on a
/// thread with a small stack. It stays usable while the set value it came from, or any copy, lives.
/// Incrementing or decrementing costs O(1) amortised over a whole walk, O(depth) at worst; it may
/// allocate (std::bad_alloc) only on tries deeper than a few dozen levels. Comparing iterators of
/// different sets is undefined, as in the standard library.
class StringSet::const_iterator {
 public:
  using iterator_category = std::bidirectional_iterator_tag;  ///< walks both ways, one key a step
  using iterator_concept = std::bidirectional_iterator_tag;   ///< the same for the ranges library
  using value_type = std::string_view;                        ///< a key, as a view of its bytes
  using difference_type = std::ptrdiff_t;                     ///< a count of steps
  using reference = std::string_view;                         ///< `*it` is a view, returned by value
  using pointer = void;                                       ///< no `operator->`

  /// A singular iterator, equal only to other default-constructed ones.
  const_iterator() noexcept = default;
  /// Copies the walk: O(depth).
  const_iterator(const const_iterator& other);
  /// Takes the walk over: O(1) for a trie of the usual depth.
  const_iterator(const_iterator&& other) noexcept;
  /// Copies the walk: O(depth).
  const_iterator& operator=(const const_iterator& other);
  /// Takes the walk over.
  const_iterator& operator=(const_iterator&& other) noexcept;
  ~const_iterator();

  /// The key at this position. O(1).
  std::string_view operator*() const noexcept;
  /// The next key in listing order.
  const_iterator& operator++();
  /// The next key; returns the old position (a copy of the walk).
  const_iterator operator++(int) {
    const_iterator old = *this;
    ++*this;
    return old;
  }
  /// The previous key (from `end()`, the last key; from the first key, `end()`).
  const_iterator& operator--();
  /// The previous key; returns the old position (a copy of the walk).
  const_iterator operator--(int) {
    const_iterator old = *this;
    --*this;
    return old;
  }
  /// The same position. O(1).
  friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
    return a.size_ == b.size_ &&
           (a.size_ == 0 || (a.top().node == b.top().node && a.top().index == b.top().index));
  }

 private:
  friend class StringSet;
  friend struct detail::Access;
  struct Frame {
    const detail::NodeRep* node;
    std::size_t index;
  };
  static constexpr std::size_t kInline = 12;
  explicit const_iterator(const detail::NodeRep* root) noexcept : root_(root) {}
  [[nodiscard]] const Frame& top() const noexcept { return frames_[size_ - 1]; }
  Frame& top() noexcept { return frames_[size_ - 1]; }
  void push(const detail::NodeRep* node, std::size_t index);
  void grow();
  void takeWalk(const_iterator& other) noexcept;

  const detail::NodeRep* root_ = nullptr;
  Frame inline_[kInline] = {};
  Frame* frames_ = inline_;
  std::size_t size_ = 0;  // 0: end()
  std::size_t cap_ = kInline;
};

/// The number of keys of `set`. O(1).
STRINGSET_EXPORT std::size_t size(const StringSet& set) noexcept;

/// The number of keys that begin with `prefix` (the prefix itself included when stored; the empty
/// prefix counts every key). O(depth of the prefix): the count is read, not counted; allocates nothing.
STRINGSET_EXPORT std::size_t countPrefix(const StringSet& set, std::string_view prefix) noexcept;

/// The first key `>= key` in listing order, or `end()`. O(depth).
STRINGSET_EXPORT StringSet::const_iterator lowerBound(const StringSet& set, std::string_view key);

/// The first key `> key` in listing order, or `end()`. O(depth).
STRINGSET_EXPORT StringSet::const_iterator upperBound(const StringSet& set, std::string_view key);

/// The keys of a set that begin with a prefix, in listing order: a lazy bidirectional view of
/// `StringSet::const_iterator`s (nothing is listed until iterated, and iterating allocates nothing per
/// key). Valid while the set value it came from, or any copy, lives.
class PrefixRange {
 public:
  /// An empty range.
  PrefixRange() = default;
  /// The range [first, last).
  PrefixRange(StringSet::const_iterator first, StringSet::const_iterator last, std::size_t count)
      : first_(std::move(first)), last_(std::move(last)), count_(count) {}
  /// The first key with the prefix. O(depth) for the copy of the walk.
  [[nodiscard]] StringSet::const_iterator begin() const { return first_; }
  /// Past the last key with the prefix. O(depth) for the copy of the walk.
  [[nodiscard]] StringSet::const_iterator end() const { return last_; }
  /// The number of keys in the range. O(1).
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  /// True when no key has the prefix. O(1).
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  /// True when some key has the prefix. O(1).
  explicit operator bool() const noexcept { return count_ != 0; }

 private:
  StringSet::const_iterator first_;
  StringSet::const_iterator last_;
  std::size_t count_ = 0;
};

/// The keys of `set` that begin with `prefix`, in listing order, as a lazy range (the same keys as
/// `getPrefixList`, without building a vector). O(depth of the prefix) to make; then O(1) amortised
/// per key.
STRINGSET_EXPORT PrefixRange prefixRange(const StringSet& set, std::string_view prefix);

/// The longest stored key that is a prefix of `text` (`text` itself included), or none. One walk down
/// `text`, O(depth); the key shares its bytes with the set.
STRINGSET_EXPORT std::optional<Key> longestPrefixOf(const StringSet& set, std::string_view text);

namespace detail {
struct ImageNode;
struct PrefixWalk;
template <typename Node>
class PrefixIterator;
/// Steps a prefix iterator over a set in memory to the next longer stored prefix, or the end.
STRINGSET_EXPORT void stepPrefix(PrefixIterator<const NodeRep*>& it) noexcept;
/// Steps a prefix iterator over a mapped set to the next longer stored prefix, or the end.
STRINGSET_EXPORT void stepPrefix(PrefixIterator<ImageNode>& it) noexcept;

/// Walks down a text from one stored prefix to the next: the iterator of `PrefixesOf` and of
/// `MappedStringSet::PrefixesOf`, over the nodes (`Node`) of a set in memory or of a mapped one. It
/// holds where it stands and nothing else: copying is O(1) and no step allocates.
template <typename Node>
class PrefixIterator {
 public:
  using iterator_category = std::forward_iterator_tag;  ///< walks forward, one prefix a step
  using value_type = std::string_view;                  ///< a stored prefix
  using difference_type = std::ptrdiff_t;               ///< a count of steps
  using reference = std::string_view;                   ///< `*it` is a view, returned by value
  using pointer = void;                                 ///< no `operator->`
  /// The end of every range.
  PrefixIterator() noexcept = default;
  /// The stored prefix at this position. O(1).
  std::string_view operator*() const noexcept { return key_; }
  /// The next longer stored prefix. O(levels walked).
  PrefixIterator& operator++() noexcept {
    stepPrefix(*this);
    return *this;
  }
  /// The next longer stored prefix; returns the old position.
  PrefixIterator operator++(int) noexcept {
    PrefixIterator old = *this;
    stepPrefix(*this);
    return old;
  }
  /// The same position (all ends are equal). O(1).
  friend bool operator==(const PrefixIterator& a, const PrefixIterator& b) noexcept {
    return a.key_.size() == b.key_.size() && a.key_.data() == b.key_.data();
  }

 private:
  friend struct PrefixWalk;
  Node node_{};  // the current prefix is entry index_ of node_
  std::size_t index_ = 0;
  std::string_view text_;
  std::size_t limit_ = 0;  // bytes of the text the walk may pass
  std::string_view key_;   // the current prefix; empty: the end
};
}  // namespace detail

/// Every stored key that is a prefix of a text, shortest first: a lazy forward range whose elements
/// are `std::string_view`s into the set. Valid while the set value it came from, or any copy, lives,
/// and while the text's bytes do. One walk down the text in all, O(depth); allocates nothing.
class STRINGSET_EXPORT PrefixesOf {
 public:
  /// Walks down the text to the next stored prefix.
  using iterator = detail::PrefixIterator<const detail::NodeRep*>;
  /// The prefixes of `text` stored in `set`. O(depth): finds how far the text matches.
  PrefixesOf(const StringSet& set, std::string_view text) noexcept;
  /// The shortest stored prefix of the text.
  [[nodiscard]] iterator begin() const noexcept { return first_; }
  /// Past the longest.
  [[nodiscard]] iterator end() const noexcept { return {}; }

 private:
  iterator first_;
};

/// Every key of `set` that is a prefix of `text`, shortest first (see `PrefixesOf`).
STRINGSET_EXPORT PrefixesOf prefixesOf(const StringSet& set, std::string_view text);

/// How many keys of `set` are less than `key` in listing order: the index `key` has, or would have.
/// O(depth x fan-out); allocates nothing.
STRINGSET_EXPORT std::size_t rank(const StringSet& set, std::string_view key) noexcept;

/// The `i`-th key of `set` in listing order (from 0), sharing its bytes with the set.
/// O(depth x fan-out). Throws std::out_of_range when `i >= size(set)`.
STRINGSET_EXPORT Key nth(const StringSet& set, std::size_t i);

// --- Versions meet: equality by contents, diff and set algebra ---
//
// Two sets that share a subtree share it as the same node: a set derived from another by a few
// changes shares every node off the walks to those changes. The operations here walk both tries
// together in key order and never enter a subtree that both hold as the same node: `diff` and `==`
// skip it, `setUnion` and `setIntersection` take it into the result whole. So comparing or combining
// two versions that are a few changes apart costs about the walks to those changes, not the sizes.
//
// TWO EQUALITIES. `a == b` compares CONTENTS: the same keys, whatever the shapes. `equal(a, b)`
// compares SHAPES: after removals, two sets with the same keys can differ in shape, and then `a == b`
// holds while `equal(a, b)` does not.
//
// Shapes of results. A result that holds the same keys as one of its inputs IS that input (the same
// root, so `identical` holds; `a` first when both qualify), and an empty result is `empty()` itself.
// Otherwise the result reuses, as the very same node, every subtree of an input whose keys pass into
// it exactly (no key of the subtree left out and no other key beginning with the subtree's path
// added; of two such subtrees, one in each input, the higher, and `a`'s at the same path), and builds
// new nodes only above and around those subtrees, in the shape that belongs to the result's keys.
// So when both inputs have the shape that belongs to their keys (sets built by `insert`
// and `fromList` alone), so does every result: `equal(result, fromList(its keys))`. With inputs shaped
// by removals, a reused subtree keeps the shape it had (it may hold a Node with one entry, for one),
// and every node around the reused subtrees has the shape that belongs to the keys.
//
// Costs, with w the entries that the walk visits: O(w) plus the keys reported or the new nodes built.
// The walk visits, at each pair of nodes it enters, each of their entries once; it enters a node only
// when the other set has keys under it that differ from its own (or are held by a different node).
// For two versions c changes apart, w is O(c x depth x fan-out); for unrelated sets, every entry of
// both. Every walk runs in bounded stack at any depth; on std::bad_alloc nothing is built, the inputs
// are untouched and the exception propagates.

/// Which set a key that `diff` reports belongs to.
enum class DiffSide {
  OnlyInA,  ///< the key is in `a` and not in `b`
  OnlyInB,  ///< the key is in `b` and not in `a`
};

/// Equality by CONTENTS (not `equal`, which compares SHAPES): true when `a` and `b` hold the same
/// keys, whatever their shapes. O(1) when the sizes differ or the roots are the same node; otherwise
/// the `diff` walk, stopping at the first difference, with subtrees that both share (the same node)
/// or that hold different numbers of keys under the same path decided without being entered.
/// Allocates at most its work stacks (std::bad_alloc).
STRINGSET_EXPORT bool operator==(const StringSet& a, const StringSet& b);

namespace detail {
/// The non-template side of `diff`: `visit(context, key, side)` returns false to stop the walk.
using DiffVisit = bool (*)(void* context, std::string_view key, DiffSide side);
/// Walks the keys that are in only one of `a` and `b`, in ascending order; false when stopped.
STRINGSET_EXPORT bool diffWalk(const StringSet& a, const StringSet& b, DiffVisit visit, void* context);
}  // namespace detail

/// Calls `visit(key, side)` for every key that is in only one of the two sets: `DiffSide::OnlyInA` for
/// a key of `a` that `b` lacks, `DiffSide::OnlyInB` for the other way round; in ascending listing order
/// over both sets. `key` is a `std::string_view` into the set that holds it, valid while that set lives.
/// When `visit` returns a `bool`, returning false stops the walk; any other result is ignored. An
/// exception from `visit` ends the walk and propagates. Subtrees that both sets hold as the same node
/// are skipped without being entered, so for two versions c changes apart the cost is
/// O(c x depth x fan-out) plus the keys reported; a subtree only one set has costs one step per key
/// in it. Allocates only its work stacks (std::bad_alloc before the first call of `visit`, or between
/// two calls on tries deeper than a few dozen levels).
template <typename F>
void diff(const StringSet& a, const StringSet& b, F&& visit) {
  if constexpr (std::is_function_v<std::remove_reference_t<F>>) {
    // A plain function: walked through a pointer to it, an object that the context can point at.
    diff(a, b, &visit);
    return;
  } else {
    using Visit = std::remove_reference_t<F>;
    static_assert(std::is_invocable_v<Visit&, std::string_view, DiffSide>,
                  "diff: visit must be callable as visit(std::string_view, DiffSide)");
    const detail::DiffVisit call = [](void* context, std::string_view key, DiffSide side) -> bool {
      Visit& f = *static_cast<Visit*>(context);
      if constexpr (std::is_same_v<std::invoke_result_t<Visit&, std::string_view, DiffSide>, bool>) {
        return std::invoke(f, key, side);
      } else {
        std::invoke(f, key, side);
        return true;
      }
    };
    detail::diffWalk(a, b, call, const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
  }
}

/// The keys of `a` and of `b`. `a` itself when `b` adds nothing to it (`b` empty, `b` the same set, or
/// a subset of it), otherwise `b` itself when `a` adds nothing to `b`; see the shapes above. Every
/// subtree that both hold as the same node, or that only one set has keys under, is taken whole.
/// O(w) (see the costs above) plus the new nodes, which are at most the nodes on the walks to the
/// places where the two sets differ. Strong guarantee on std::bad_alloc.
STRINGSET_EXPORT StringSet setUnion(const StringSet& a, const StringSet& b);

/// The keys that are in both `a` and `b`. `a` itself when every key of `a` is in `b`, otherwise `b`
/// itself when every key of `b` is in `a`; `empty()` itself when they share no key; see the shapes
/// above. Subtrees that both hold as the same node are taken whole; a subtree that only one set has
/// keys under is dropped without being entered. O(w) plus the new nodes. Strong guarantee on
/// std::bad_alloc.
STRINGSET_EXPORT StringSet setIntersection(const StringSet& a, const StringSet& b);

/// The keys of `a` that are not in `b`. `a` itself when they share no key (`b` empty, for one);
/// `empty()` itself when every key of `a` is in `b`; see the shapes above. Subtrees of `a` that `b`
/// has no key under are taken whole, subtrees that both hold as the same node are dropped without
/// being entered. O(w) plus the new nodes. Strong guarantee on std::bad_alloc.
STRINGSET_EXPORT StringSet setDifference(const StringSet& a, const StringSet& b);

/// The keys of `set` and every non-empty key of `keys` (any range `fromList` accepts): the keys that
/// inserting them one by one gives, found as `setUnion(set, fromList(keys))`, so in the shape
/// `setUnion` gives (when `set` has the shape that belongs to its keys, the same shape as the inserts).
/// Costs the sort of the keys, O(total key bytes + k log k), plus one walk of the parts of `set` that
/// the keys fall into: far less than one `insert` per key when the keys are many. `set` itself when
/// every key is already stored. Strong guarantee on std::bad_alloc. The range may be read through a
/// const reference, a non-const one or consumed (a single-pass view, a temporary).
template <KeyRange R>
StringSet insertAll(const StringSet& set, R&& keys) {
  return setUnion(set, fromList(std::forward<R>(keys)));
}

/// As above, for a list of keys written in place: `insertAll(set, {"fig", "kiwi"})`.
inline StringSet insertAll(const StringSet& set, std::initializer_list<std::string_view> keys) {
  return setUnion(set, fromList(keys));
}

/// The keys of `set` but those of `keys` (any range `fromList` accepts; keys that are not stored are
/// ignored): the keys that removing them one by one leaves, found as
/// `setDifference(set, fromList(keys))`, so in the shape `setDifference` gives (unlike `remove`, which
/// never merges nodes: when `set` has the shape that belongs to its keys, so has the result). Costs the
/// sort of the keys plus one walk of the parts of `set` that the keys fall into. `set` itself when no
/// key of `keys` is stored, `empty()` itself when every key of `set` goes. Strong guarantee on
/// std::bad_alloc. The range may be read through any reference or consumed, as for `insertAll`.
template <KeyRange R>
StringSet removeAll(const StringSet& set, R&& keys) {
  return setDifference(set, fromList(std::forward<R>(keys)));
}

/// As above, for a list of keys written in place: `removeAll(set, {"fig", "kiwi"})`.
inline StringSet removeAll(const StringSet& set, std::initializer_list<std::string_view> keys) {
  return setDifference(set, fromList(keys));
}

namespace detail {

/// Collects keys for `fromList`: copies each key's bytes at once, then builds the trie in one pass.
class STRINGSET_EXPORT ListBuilder {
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
StringSet fromList(R&& keys) {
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
static_assert(std::bidirectional_iterator<StringSet::const_iterator>);
static_assert(std::forward_iterator<PrefixesOf::iterator>);

}  // namespace stringset

// The standard library's hooks, outside the API reference (Doxygen cannot place them).
//! \cond STD_HOOKS
/// A `PrefixRange` is a view: cheap to move, and copied in O(depth).
template <>
inline constexpr bool std::ranges::enable_view<stringset::PrefixRange> = true;

/// The hash of a key's bytes: the same as `std::hash<std::string_view>` of them. O(length).
template <>
struct std::hash<stringset::Key> {
  std::size_t operator()(const stringset::Key& key) const noexcept {
    return std::hash<std::string_view>{}(key.view());
  }
};
//! \endcond
