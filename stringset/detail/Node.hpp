// The trie's representation. Internal: include only from the library and its tests.
//
// Strings. A `StrRep` is an atomic reference count, a length and the bytes, in one allocation. Each
// leaf holds one: its key. Every other path, and every key of a `KeyNode`, is a prefix of some leaf's
// key and shares that string. A `Key` handle is a string and a length.
//
// Nodes. An inner node (`Node` or `KeyNode`) is one `NodeRep` allocation: a header followed by its
// entries' distinguishing bytes (the byte of each entry's path at the node's depth, ascending, padded
// to whole words) and then their child slots (the diagram below NodeRep). An entry's path is not
// stored in the parent: a leaf entry's path is the leaf's key, and an inner child carries its own
// path as (`str`, `depth`): the first `depth` bytes of `str`, some string at or below it (a
// `KeyNode`'s key is its path).
//
// Borrowing. Copying a wide node to change one entry would take a reference to each of its children;
// a copy may instead borrow them from the node it was copied from (its base): it takes one reference
// to the base and holds itself only the children of the few entries it changed (its string, the
// base's, it borrows too), and its block ends in a `Borrowed` record that names the base and those
// entries. Every slot is still in the copy, so reads never look at the record. A base never borrows
// itself (a copy of a borrowing node borrows from the same base), and a borrowing node is made to hold
// all its children (`ownChildren`) before it changes in place, so a child it borrows is never taken
// for one that only it holds.
//
// Slots. A child slot is one word: a `NodeRep*` for an inner child, or a `StrRep*` with its low bit
// set for a `Leaf`. A leaf therefore needs no storage of its own: it is its key.
//
// The one empty set is a static `NodeRep` with no entries; it is never counted or freed.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Alloc.hpp"
#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/InlineStack.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace stringset::detail {

// ---------------------------------------------------------------------------------------------------
// Counts

/// True while the calling thread is the process's only one (the C library says so where it can, as
/// glibc's `__libc_single_threaded`; elsewhere never): then no other thread can read a count, so a
/// count changes with a plain load and store instead of a locked instruction. It turns false before a
/// second thread starts, and starting the thread orders every earlier change before anything it does
/// (the C library would make it true again only once every other thread is gone). O(1).
inline bool oneThread() noexcept {
#if defined(__GLIBC__) && __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

/// Adds one reference to the count `refs`. O(1).
inline void countUp(std::atomic<std::uint32_t>& refs) noexcept {
  if (oneThread()) {
    refs.store(refs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    refs.fetch_add(1, std::memory_order_relaxed);
  }
}

/// Takes one reference off the count `refs`; true when it was the last, and the caller frees the
/// block (the decrement orders every use of the block before the free). O(1).
inline bool countDown(std::atomic<std::uint32_t>& refs) noexcept {
  if (oneThread()) {
    const std::uint32_t left = refs.load(std::memory_order_relaxed) - 1;
    refs.store(left, std::memory_order_relaxed);
    return left == 0;
  }
  return refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// ---------------------------------------------------------------------------------------------------
// Strings

struct StrRep {
  std::atomic<std::uint32_t> refs;
  std::uint32_t shortSize;  // kLongSize: the length is the size_t stored right after the header
};

inline constexpr std::uint32_t kLongSize = 0xFFFFFFFFu;

inline std::size_t strSize(const StrRep* s) noexcept {
  if (s->shortSize != kLongSize) return s->shortSize;
  std::size_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(s) + sizeof(StrRep), sizeof n);
  return n;
}

inline const char* strData(const StrRep* s) noexcept {
  return reinterpret_cast<const char*>(s) + sizeof(StrRep) +
         (s->shortSize == kLongSize ? sizeof(std::size_t) : 0);
}

inline std::string_view strView(const StrRep* s) noexcept { return {strData(s), strSize(s)}; }

/// The size of the block of a string of `size` bytes: the header, the length after it for a long
/// string, and the bytes.
inline constexpr std::size_t strBlockSize(std::size_t size) noexcept {
  return sizeof(StrRep) + (size >= kLongSize ? sizeof(std::size_t) : 0) + size;
}

/// A new string holding a copy of `bytes`, with one reference.
StrRep* newStr(std::string_view bytes);

inline void retainStr(StrRep* s) noexcept {
  if (s != nullptr) countUp(s->refs);
}

inline void releaseStr(StrRep* s) noexcept {
  if (s != nullptr && countDown(s->refs)) {
    freeBlock(s, strBlockSize(strSize(s)));
  }
}

// ---------------------------------------------------------------------------------------------------
// Nodes

enum class Kind : std::uint8_t { Node = 0, KeyNode = 1 };

struct NodeRep;
using Slot = std::uintptr_t;

struct NodeRep {
  // The count of references is no part of the node's value: a node that the caller may only read
  // can still be shared (retainNode).
  mutable std::atomic<std::uint32_t> refs;
  std::uint16_t size;  // number of entries, at most 256
  Kind kind : 1;
  bool borrows : 1;        // the block ends in a `Borrowed` record
  std::uint8_t capMinus1;  // room for entries - 1 (the static empty node has no room at all)
  StrRep* str;             // the first `depth` bytes are the node's path; null only for a root
  union {
    std::size_t depth;  // length of the node's own path
    NodeRep* nextDead;  // links nodes that are being freed
  };
  std::size_t count;  // keys in the subtree: the node's own key (a KeyNode's) and every key below

  [[nodiscard]] std::size_t capacity() const noexcept { return std::size_t{capMinus1} + 1; }
  /// Room for the distinguishing bytes: the capacity, rounded up to whole slots.
  static constexpr std::size_t bytesRoom(std::size_t capacity) noexcept {
    return (capacity + 7) & ~std::size_t{7};
  }
  /// The size of a node's block with room for `capacity` entries.
  static constexpr std::size_t blockSize(std::size_t capacity) noexcept {
    return sizeof(NodeRep) + bytesRoom(capacity) + capacity * sizeof(Slot);
  }
  // The bytes come first, right after the header, so that the search of a node of up to 32 entries
  // reads one cache line; the slots follow.
  std::uint8_t* bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this + 1); }
  [[nodiscard]] const std::uint8_t* bytes() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(this + 1);
  }
  Slot* slots() noexcept { return reinterpret_cast<Slot*>(bytes() + bytesRoom(capacity())); }
  [[nodiscard]] const Slot* slots() const noexcept {
    return reinterpret_cast<const Slot*>(bytes() + bytesRoom(capacity()));
  }
};

// A node's block, with room for `cap` entries (offsets in bytes; the bytes are padded with zeros to a
// whole number of words, and the `Borrowed` record is there only when `borrows` is set):
// clang-format off
//   0      4      6         7       8     16      24      32                 32 + bytesRoom(cap)
//   +------+------+---------+-------+-----+-------+-------+------------------+-----------------+------------+
//   | refs | size | kind,   | cap-1 | str | depth | count | byte 0 .. cap-1, | slot 0 .. cap-1 | Borrowed   |
//   |      |      | borrows |       |     |       |       | padded to 8n     | 8 bytes each    | if borrows |
//   +------+------+---------+-------+-----+-------+-------+------------------+-----------------+------------+
//   \_________________ header: 32 bytes _________________/\_____ bytes _____/\____ slots _____/\___ 16 ____/
// clang-format on
static_assert(sizeof(NodeRep) == 32 && alignof(NodeRep) == alignof(Slot));

/// The root of the one empty set.
extern NodeRep gEmptyNode;

/// Nodes of at least this many entries are copied borrowing; smaller ones take their children's
/// references, which costs less than the base's and the record's.
inline constexpr std::size_t kBorrowFrom = 16;

/// How many entries' children a borrowing node of `entries` entries may hold itself; a copy that would
/// hold more holds them all. A base keeps its own children of those entries alive (the versions that
/// the copies replaced), so more room keeps more dead subtrees waiting for their base to go: only the
/// widest nodes, whose full copies cost the most, get all the record's room.
inline constexpr std::size_t kBorrowHeldMax = 7;
inline constexpr std::size_t borrowHeld(std::size_t entries) noexcept {
  return entries >= 64 ? kBorrowHeldMax : 3;
}

/// What a borrowing node adds at the end of its block: its base and the entries whose children it
/// holds itself.
struct Borrowed {
  const NodeRep* base;                 // null once the node holds every child itself
  std::uint8_t owned;                  // entries in use in `index`
  std::uint8_t index[kBorrowHeldMax];  // the entries whose children the node holds itself
};
static_assert(sizeof(Borrowed) == 16);

inline Borrowed& borrowedOf(NodeRep* n) noexcept {
  return *reinterpret_cast<Borrowed*>(reinterpret_cast<char*>(n) + NodeRep::blockSize(n->capacity()));
}
inline const Borrowed& borrowedOf(const NodeRep* n) noexcept {
  return *reinterpret_cast<const Borrowed*>(reinterpret_cast<const char*>(n) +
                                            NodeRep::blockSize(n->capacity()));
}
/// The node that a borrowing node borrows from, or null.
inline const NodeRep* baseOf(const NodeRep* n) noexcept { return n->borrows ? borrowedOf(n).base : nullptr; }

inline bool isLeaf(Slot s) noexcept { return (s & 1u) != 0; }
inline StrRep* leafStr(Slot s) noexcept { return reinterpret_cast<StrRep*>(s & ~Slot{1}); }
inline NodeRep* slotNode(Slot s) noexcept { return reinterpret_cast<NodeRep*>(s); }
inline Slot leafSlot(StrRep* s) noexcept { return reinterpret_cast<Slot>(s) | 1u; }
inline Slot nodeSlot(const NodeRep* n) noexcept { return reinterpret_cast<Slot>(n); }

/// The string whose prefix is the path of the entry with slot `s` (a new holder may share it:
/// retainStr), and that path's length.
inline StrRep* slotStr(Slot s) noexcept { return isLeaf(s) ? leafStr(s) : slotNode(s)->str; }
inline std::size_t slotDepth(Slot s) noexcept { return isLeaf(s) ? strSize(leafStr(s)) : slotNode(s)->depth; }
inline bool slotTerminal(Slot s) noexcept { return isLeaf(s) || slotNode(s)->kind == Kind::KeyNode; }
/// The number of keys in the subtree of the entry with slot `s`, its own key included.
inline std::size_t slotCount(Slot s) noexcept { return isLeaf(s) ? 1 : slotNode(s)->count; }
/// The path of the entry with slot `s`.
inline std::string_view slotPath(Slot s) noexcept { return {strData(slotStr(s)), slotDepth(s)}; }

/// True when `key` is stored as the entry with slot `s`: a leaf that is the key, or a KeyNode whose
/// path is the key.
inline bool slotHoldsKey(Slot s, std::string_view key) noexcept {
  return slotTerminal(s) && slotDepth(s) == key.size() &&
         std::memcmp(strData(slotStr(s)), key.data(), key.size()) == 0;
}

/// The entries a node block made for `entries` entries has room for: the rest of the block is spare
/// room, at no cost. `trailer` bytes follow the slots.
std::size_t roomFor(std::size_t entries, std::size_t trailer = 0);

/// A new inner node with room for at least `capacity` entries (1..256), no entries, one reference.
/// Its count is its own key's (1 for a KeyNode, else 0); the caller adds its entries' counts. With
/// `borrows`, its block ends in a `Borrowed` record, which the caller fills in.
NodeRep* allocNode(Kind kind, StrRep* str, std::size_t depth, std::size_t capacity, bool borrows = false);

/// A new inner node of `kind` whose own path is the first `depth` bytes of `str`, holding the `n`
/// entries `slots` (1..256, in ascending order of their byte at `depth`; a root may have none and
/// then `str` is null). Adopts the reference to `str` and the slots' references on success; adopts
/// nothing when it throws std::bad_alloc. Its count is computed from the entries.
NodeRep* makeNode(Kind kind, StrRep* str, std::size_t depth, const Slot* slots, std::size_t n);

/// Frees a node whose count has dropped to zero, and everything only it held, in bounded stack.
void destroyNode(NodeRep* node) noexcept;

inline void retainNode(const NodeRep* n) noexcept { countUp(n->refs); }

inline void releaseNode(NodeRep* n) noexcept {
  if (countDown(n->refs)) destroyNode(n);
}

/// Strings and nodes both begin with their count, so a slot's count is found without a branch.
inline std::atomic<std::uint32_t>& slotRefs(Slot s) noexcept {
  static_assert(offsetof(StrRep, refs) == 0 && offsetof(NodeRep, refs) == 0);
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(s & ~Slot{1});
}

inline void retainSlot(Slot s) noexcept { countUp(slotRefs(s)); }

inline void releaseSlot(Slot s) noexcept {
  if (isLeaf(s)) {
    releaseStr(leafStr(s));
  } else {
    releaseNode(slotNode(s));
  }
}

/// Makes a borrowing node hold each of its children and its string itself, taking a reference to
/// each it borrowed and giving up its base. The caller alone holds `node`. O(entries).
void settleBorrowed(NodeRep* node) noexcept;

/// Readies a node that the caller alone holds for a change in place: afterwards it holds every child
/// itself. O(1) unless it borrows.
inline void ownChildren(NodeRep* node) noexcept {
  if (node->borrows && borrowedOf(node).base != nullptr) settleBorrowed(node);
}

/// Starts fetching the cache line at `p` into the cache, to be read (`forWrite`: to be changed); a
/// hint that does nothing where the compiler has no way to give it. Never faults, whatever `p` is.
inline void prefetch(const void* p, bool forWrite = false) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (forWrite) {
    __builtin_prefetch(p, 1);
  } else {
    __builtin_prefetch(p, 0);
  }
#else
  (void)p;
  (void)forWrite;
#endif
}

/// Starts fetching the counts of the `n` slots at `slots`, about to change. Each change is a locked
/// instruction, which waits for the one before; fetched first, their misses overlap.
inline void prefetchCounts(const Slot* slots, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) prefetch(&slotRefs(slots[i]), true);
}

/// Starts fetching the counts of `node`'s children, which copying the node will change (a node
/// copied borrowing changes almost none). The walk down is a chain of dependent loads; fetching the
/// children meanwhile overlaps their misses.
inline void prefetchChildren(const NodeRep* node) noexcept {
  if (node->size < kBorrowFrom) prefetchCounts(node->slots(), node->size);
}

/// Root handles: the static empty node is never counted.
inline void retainRoot(NodeRep* n) noexcept {
  if (n != &gEmptyNode) retainNode(n);
}
inline void releaseRoot(NodeRep* n) noexcept {
  if (n != &gEmptyNode) releaseNode(n);
}

/// True when the caller's reference is the only one, so the node may be changed in place.
inline bool uniquelyHeld(const NodeRep* n) noexcept {
  return n != &gEmptyNode && n->refs.load(std::memory_order_acquire) == 1;
}

/// The index of the entry whose distinguishing byte is `b`, or kNone. With SSE2, sixteen bytes at a
/// time with one vector compare (a node's block always has room past its bytes for the last load);
/// elsewhere a search over the sorted bytes.
inline std::size_t findChild(const NodeRep* node, std::uint8_t b) noexcept {
  const std::uint8_t* bytes = node->bytes();
  const std::size_t n = node->size;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(b));
  const auto matches = [&](std::size_t i) noexcept {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
  };
  // Most nodes have at most sixteen entries: one compare, and the bytes past the last entry masked.
  // The static empty node has no room past its header to load from.
  if (n <= 16) {
    if (n == 0) return kNone;
    const unsigned mask = matches(0) & ((1u << n) - 1);
    return mask != 0 ? static_cast<std::size_t>(std::countr_zero(mask)) : kNone;
  }
  for (std::size_t i = 0; i < n; i += 16) {
    unsigned mask = matches(i);
    if (n - i < 16) mask &= (1u << (n - i)) - 1;
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return kNone;
#else
  std::size_t lo = 0;
  std::size_t hi = n;
  while (hi - lo > 8) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (bytes[mid] < b) {
      lo = mid + 1;
    } else if (bytes[mid] > b) {
      hi = mid;
    } else {
      return mid;
    }
  }
  for (; lo < hi; ++lo) {
    if (bytes[lo] >= b) return bytes[lo] == b ? lo : kNone;
  }
  return kNone;
#endif
}

/// The number of entries whose distinguishing byte is below `b`: where an entry for `b` goes.
inline std::size_t entryLowerBound(const NodeRep* node, std::uint8_t b) noexcept {
  const std::uint8_t* bytes = node->bytes();
  std::size_t lo = 0;
  std::size_t hi = node->size;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (bytes[mid] < b) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

/// Appends `bytes` in double quotes: 0x20..0x7E as themselves but `"` and `\` escaped, others as \xHH.
void appendQuoted(std::string& out, std::string_view bytes);

/// Length of the longest common prefix of `a` and `b`.
std::size_t commonPrefix(std::string_view a, std::string_view b) noexcept;

// ---------------------------------------------------------------------------------------------------
// Node edits, shared by insertion, removal and the set operations.

/// Holds one reference, of a node or a string as a slot, and releases it unless it is handed on: the
/// rollback of an edit that fails for want of memory. An edit that may fail takes the reference as an
/// `Owned&&` and adopts it (`release`) once nothing can fail any more; when the edit throws, the
/// reference is still the caller's, and its `Owned` gives it up.
class Owned {
 public:
  explicit Owned(Slot s) noexcept : s_(s) {}
  explicit Owned(StrRep* str) noexcept : s_(str == nullptr ? 0 : leafSlot(str)) {}
  explicit Owned(NodeRep* node) noexcept : s_(nodeSlot(node)) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (s_ != 0) releaseSlot(s_);
  }
  /// Hands the reference on.
  Slot release() noexcept { return std::exchange(s_, 0); }
  [[nodiscard]] Slot get() const noexcept { return s_; }

 private:
  Slot s_;
};

// Each edit comes in two forms:
//   - the copying form (`with...`) reads `node`, leaves it as it was and returns a new node holding
//     one reference, which the caller owns; the old node keeps its own children;
//   - the in-place form (a verb) changes `node`, which the caller alone holds and which holds each of
//     its children itself (ownChildren), and returns the node that takes its place: `node` itself, or
//     a bigger block when it had no room.
// Either adopts a child handed in. A caller that may do either picks the form at the call:
// `inPlace ? setSlot(node, k, s) : withSlot(node, k, Owned(s))`.

/// `node` with entry `k` leading to `child`. O(entries), or O(1) for a wide node copied borrowing.
NodeRep* withSlot(const NodeRep* node, std::size_t k, Owned&& child);
/// Entry `k` of `node` made to lead to `child`; the old child's reference is released (none when the
/// child is the same). O(1).
NodeRep* setSlot(NodeRep* node, std::size_t k, Slot child) noexcept;

/// `node` with a new entry (`byte`, `child`) at position `k`. O(entries).
NodeRep* withInserted(const NodeRep* node, std::size_t k, std::uint8_t byte, Owned&& child);
/// A new entry (`byte`, `child`) at position `k` of `node`; when `node` has no room, a block half as
/// big again takes its place, and the caller's release of `node` frees just the old block.
/// O(entries).
NodeRep* insertEntry(NodeRep* node, std::size_t k, std::uint8_t byte, Owned&& child);

/// `node` without entry `k` (it must have at least two entries). O(entries).
NodeRep* withoutEntry(const NodeRep* node, std::size_t k);
/// Entry `k` of `node` (which has at least two) taken out, its child released. O(entries).
NodeRep* eraseEntry(NodeRep* node, std::size_t k) noexcept;

/// `node` as the variant `kind` (`Node` <-> `KeyNode`), sharing its string. O(entries).
NodeRep* withKind(const NodeRep* node, Kind kind);
/// `node` made the variant `kind` (and made to hold its children itself). O(1) unless it borrows.
NodeRep* setKind(NodeRep* node, Kind kind) noexcept;

/// What an edit of a subtree hands to the level above.
struct Outcome {
  bool emptied;  // the subtree held no other key: the level above drops its entry
  Slot slot;     // otherwise the subtree's new root (owned), possibly the old one changed in place
};

/// `node` without its entry `k`: a Node left with nothing is emptied, and a KeyNode left with
/// nothing becomes a leaf of its own key (`withDropped` copies, `dropEntry` changes `node` in place).
Outcome withDropped(const NodeRep* node, std::size_t k);
Outcome dropEntry(NodeRep* node, std::size_t k);

/// One level of a recorded walk: a node and the entry the walk took there.
struct WalkStep {
  NodeRep* node;
  std::size_t index;
  bool inPlace;  // the caller alone holds `node`, so it may change it in place
};

/// A recorded walk from the root down, one step a level: inline for the usual depths, spilled to the
/// heap beyond (see InlineStack for the costs).
using WalkStack = InlineStack<WalkStep, 48>;

/// The in-place rule. Marks each level of `walk` (from the root down) that may change in place: the
/// root when `inPlace`, and each level below one that may, when the caller alone holds it too. Returns
/// the same for `bottom`, the node that the last level's entry leads to (the root for an empty walk).
/// Each node that may change in place is made to hold its children itself first, so that a child it
/// borrowed counts as shared.
inline bool markInPlace(WalkStack& walk, bool inPlace, NodeRep* bottom) noexcept {
  bool here = inPlace;
  for (std::size_t level = 0; level < walk.size() && here; ++level) {
    walk[level].inPlace = true;
    ownChildren(walk[level].node);
    here = uniquelyHeld(slotNode(walk[level].node->slots()[walk[level].index]));
  }
  if (here) ownChildren(bottom);
  return here;
}

/// Carries the edit `out` of the subtree below the last level of `walk` up to the root: each level
/// takes the new subtree in place of its entry (or drops the entry when the subtree was emptied),
/// copied or changed in place as marked. Once an in-place level finds its own child again (changed
/// in place below), nothing above changes but the counts, which move by `delta` keys. Returns the
/// edit of the root. On std::bad_alloc the new subtree is released and every level left as it was.
Outcome rebuildWalk(NodeRep* root, WalkStack& walk, Outcome out, long delta);

/// A leaf (one reference) whose key is `node`'s path: the node's string when that is exactly the
/// path, else a new string of the path's bytes.
Slot leafOfPath(const NodeRep* node);

/// The library's way into the handles' private parts.
struct Access {
  static NodeRep* root(const StringSet& set) noexcept { return set.root_; }
  /// A set value adopting one reference to `root`.
  static StringSet adopt(NodeRep* root) noexcept { return StringSet(root); }
  /// Takes `set`'s reference to its root, leaving `set` empty.
  static NodeRep* take(StringSet& set) noexcept {
    NodeRep* root = set.root_;
    set.root_ = &gEmptyNode;
    return root;
  }
  /// A key of the first `size` bytes of `str`, sharing it (one more reference).
  static Key shareKey(StrRep* str, std::size_t size) noexcept {
    retainStr(str);
    return {str, size};
  }
  /// Steps of an iterator's walk, for the bounds and ranges.
  struct Iterators;
};

}  // namespace stringset::detail
