// The walk layer: every read of a trie, written once over a view of its nodes. Internal.
//
// A view (the `View` concept) is how a walk sees one store: nodes in memory (MemoryView.hpp) or the
// records of a file image (ImageView.hpp). It answers a few questions about a node (its entries, the
// entry for a byte, the entry below a byte) and about one entry (leaf or inner, terminal, its count,
// its path's length and bytes, its node). Entries are read, not pointed at: an image's record is
// parsed and bounds-checked when read, and one that cannot be read holds no key.
//
// Paths. Memory stores no path bytes in its nodes: every path on a walk is a prefix of the string where
// the walk stops (the witness), so the bytes between levels are compared once, at the end
// (`kDeferredPaths`). An image stores each node's label, and a walk compares it as it passes
// (`passes`). `matched` is the number of key bytes that the walk's paths share with the key, either
// way; with deferred paths a walk may have passed an entry whose path runs past it, and `place` cuts
// the walk back to that entry.
//
// The descent (`descend`) goes down by the key's bytes and returns where it stopped; a cursor is a
// descent kept as frames (node, entry), the state of an iterator, and its key is the path of the top
// frame's entry. Listing order is pre-order over entries in stored order: an entry's own key (when it
// is terminal), then the keys below it, then the next entry.
//
//   read                  written as
//   contains, countPrefix descend, then the path check at the stop
//   rank                  descend (again at most as deep as `matched`), counting the entries before
//   longestPrefix         descend, keeping the last terminal entry passed
//   prefixes of a text    nextPrefix: down the text from one stored prefix to the next
//   select (nth)          down by counts
//   lowerBound            descend into a cursor, `place`, then settleForward
//   prefix ranges         toPrefix: descend into a cursor to the prefix's entry
//   iteration             settleForward / advance, settleBackward / retreat
//   listing a subtree     forEachKey (getPrefixList, diff's whole subtrees)
//
// Every loop here keeps its state in the cursor or in a few locals: stack depth is bounded whatever
// the depth of the trie.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Bytes.hpp"

namespace stringset::detail::walk {

/// How a walk reads one store. `Node` is a node as a walk holds it, `Entry` one entry as read.
template <typename V>
concept View = requires(const typename V::Node& node, const typename V::Entry& entry, typename V::Entry& out,
                        std::size_t i, std::uint8_t byte, std::string_view key) {
  { V::kDeferredPaths } -> std::convertible_to<bool>;
  { V::size(node) }
  noexcept->std::same_as<std::size_t>;  // entries
  { V::depth(node) }
  noexcept->std::same_as<std::size_t>;  // the node's path length
  { V::ownKey(node) }
  noexcept->std::same_as<bool>;  // the node's path is a key
  { V::find(node, byte) }
  noexcept->std::same_as<std::size_t>;  // the entry for `byte`, or kNone
  { V::lowerEntry(node, byte) }
  noexcept->std::same_as<std::size_t>;  // entries below `byte`
  { V::read(node, i, out) }
  noexcept->std::same_as<bool>;  // false: a damaged record
  { V::leaf(entry) }
  noexcept->std::same_as<bool>;
  { V::terminal(entry) }
  noexcept->std::same_as<bool>;  // the entry's path is a key
  { V::count(entry) }
  noexcept->std::same_as<std::size_t>;  // keys at and below the entry
  { V::pathLength(node, entry) }
  noexcept->std::same_as<std::size_t>;
  { V::pathByte(node, entry, i) }
  noexcept->std::same_as<std::uint8_t>;  // i past the node's depth
  { V::child(node, entry) }
  noexcept->std::same_as<typename V::Node>;  // an inner entry's node
  // The entry's path is a prefix of `key` (no longer than it), given that the node's path is one.
  { V::passes(node, entry, key) }
  noexcept->std::same_as<bool>;
  // The entry's path, at least as long as `key`, begins with it, given that the node's path does.
  { V::startsWith(node, entry, key) }
  noexcept->std::same_as<bool>;
  // The bytes of `key` that the walk's paths share with it, the walk having stopped at entry `i`
  // (kNone: none held the key's next byte) of `node`.
  { V::matched(node, i, entry, key) }
  noexcept->std::same_as<std::size_t>;
  V::willRead(node);     // a hint: the walk reads `node` next
  V::willList(node, i);  // a hint: a listing is at entry i of `node` and takes a count of each key
};

/// No limit on the length of the paths a descent passes.
inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

/// Where a descent stopped: entry `index` of `node` (kNone when no entry holds the key's next byte).
template <View V>
struct Stop {
  typename V::Node node;
  std::size_t index;
  typename V::Entry entry{};
};

/// Walks down from `root` by the bytes of `key` (not empty), calling `onPass(node, index, entry)` for
/// each entry passed through; stops at the first entry that is a leaf, whose path is at least as long
/// as `key` or longer than `limit`, or that leaves the key (a view that checks paths as it goes), or
/// where no entry holds the key's next byte. One `find` per level; allocates nothing itself.
template <View V, typename OnPass>
Stop<V> descend(const typename V::Node& root, std::string_view key, OnPass&& onPass,
                std::size_t limit = kNoLimit) {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  // The walk's state lives in locals, which the compiler keeps in registers, and goes into the Stop
  // once, at the end.
  typename V::Node node = root;
  typename V::Entry entry{};
  for (;;) {
    const std::size_t i = V::find(node, kb[V::depth(node)]);
    if (i == kNone || !V::read(node, i, entry)) return {node, kNone, entry};
    if (V::leaf(entry)) return {node, i, entry};
    const std::size_t length = V::pathLength(node, entry);
    if (length >= key.size() || length > limit || !V::passes(node, entry, key)) return {node, i, entry};
    onPass(node, i, entry);
    node = V::child(node, entry);
    V::willRead(node);
  }
}

/// The descent without a record of the walk.
template <View V>
Stop<V> descend(const typename V::Node& root, std::string_view key) noexcept {
  return descend<V>(root, key,
                    [](const typename V::Node&, std::size_t, const typename V::Entry&) noexcept {});
}

/// The bytes of `key` that the paths on the walk to `s` share with it.
template <View V>
std::size_t matchedAt(const Stop<V>& s, std::string_view key) noexcept {
  return V::matched(s.node, s.index, s.entry, key);
}

/// The most a second descent by `key` need pass to find where `key` leaves the trie: with deferred
/// paths, the bytes the first descent matched; a view that checks paths as it goes needs no limit.
template <View V>
std::size_t pathLimit(const typename V::Node& root, std::string_view key) noexcept {
  if constexpr (V::kDeferredPaths) {
    return matchedAt<V>(descend<V>(root, key), key);
  } else {
    return kNoLimit;
  }
}

// --- reads without a cursor -----------------------------------------------------------------------------

/// True when `key` is stored below `root`.
template <View V>
bool contains(const typename V::Node& root, std::string_view key) noexcept {
  if (key.empty()) return false;
  const Stop<V> s = descend<V>(root, key);
  // The walk stopped at the one entry whose path can be the key.
  return s.index != kNone && V::terminal(s.entry) && V::pathLength(s.node, s.entry) == key.size() &&
         V::startsWith(s.node, s.entry, key);
}

/// The number of keys below `root` that begin with `prefix` (not empty): the count of the first entry
/// whose path runs as far as the prefix and begins with it.
template <View V>
std::size_t countPrefix(const typename V::Node& root, std::string_view prefix) noexcept {
  const Stop<V> s = descend<V>(root, prefix);
  if (s.index == kNone || V::pathLength(s.node, s.entry) < prefix.size() ||
      !V::startsWith(s.node, s.entry, prefix))
    return 0;
  return V::count(s.entry);
}

/// The keys under the entries of `node` before entry `i`.
template <View V>
std::size_t countBefore(const typename V::Node& node, std::size_t i) noexcept {
  std::size_t before = 0;
  for (std::size_t e = 0; e < i; ++e) before += V::countAt(node, e);
  return before;
}

/// How many keys below `root` are less than `key`: the counts of the entries before the one taken at
/// each level and the own key of each entry passed through (a proper prefix of the key), then, where
/// the key leaves the trie, the entry there when it comes before the key. O(depth x fan-out).
template <View V>
std::size_t rank(const typename V::Node& root, std::string_view key) noexcept {
  if (key.empty() || V::size(root) == 0) return 0;
  const std::size_t limit = pathLimit<V>(root, key);
  std::size_t before = 0;
  const Stop<V> s = descend<V>(
      root, key,
      [&](const typename V::Node& node, std::size_t i, const typename V::Entry& e) noexcept {
        before += countBefore<V>(node, i) + (V::terminal(e) ? 1 : 0);
      },
      limit);
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  if (s.index == kNone) return before + countBefore<V>(s.node, V::lowerEntry(s.node, kb[V::depth(s.node)]));
  before += countBefore<V>(s.node, s.index);
  const std::size_t j = V::kDeferredPaths ? limit : matchedAt<V>(s, key);
  const std::size_t length = V::pathLength(s.node, s.entry);
  if (length > j) {
    // The key and the path part inside the path (or the key ends there): all of the entry is after
    // the key when the key ended or its byte is the smaller one.
    const bool after = j == key.size() || kb[j] < V::pathByte(s.node, s.entry, j);
    return after ? before : before + V::count(s.entry);
  }
  if (length == key.size()) return before;  // the key's own entry
  return before + V::count(s.entry);        // a leaf whose key is a proper prefix of the key
}

/// Finds the longest stored key below `root` that is a prefix of `text`: the entry `entry` of `node`;
/// false when there is none.
template <View V>
bool longestPrefix(const typename V::Node& root, std::string_view text, typename V::Node& node,
                   typename V::Entry& entry) noexcept {
  if (text.empty() || V::size(root) == 0) return false;
  bool found = false;
  const Stop<V> s = descend<V>(
      root, text,
      [&](const typename V::Node& n, std::size_t, const typename V::Entry& e) noexcept {
        if (V::terminal(e)) {
          node = n;
          entry = e;
          found = true;
        }
      },
      pathLimit<V>(root, text));
  if (s.index != kNone && V::terminal(s.entry)) {
    const std::size_t length = V::pathLength(s.node, s.entry);
    if (length <= text.size() && matchedAt<V>(s, text) >= length) {
      node = s.node;
      entry = s.entry;
      return true;
    }
  }
  return found;
}

/// The bytes of `text` that the prefix walk may pass: see nextPrefix.
template <View V>
std::size_t prefixLimit(const typename V::Node& root, std::string_view text) noexcept {
  if (text.empty() || V::size(root) == 0) return 0;
  if constexpr (V::kDeferredPaths) {
    return matchedAt<V>(descend<V>(root, text), text);
  } else {
    return text.size();
  }
}

/// From `node` on down `text`, the next entry whose path is a stored key and a prefix of the text (no
/// longer than `limit`, from prefixLimit): sets `node` and `index` to it; false when none is left.
template <View V>
bool nextPrefix(typename V::Node& node, std::size_t& index, std::string_view text,
                std::size_t limit) noexcept {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(text.data());
  while (V::depth(node) < limit) {
    const std::size_t i = V::find(node, kb[V::depth(node)]);
    typename V::Entry e{};
    if (i == kNone || !V::read(node, i, e)) return false;
    const std::size_t length = V::pathLength(node, e);
    if (length > limit || !V::passes(node, e, text)) return false;
    if (V::terminal(e)) {
      index = i;
      return true;
    }
    node = V::child(node, e);
  }
  return false;
}

/// From the stored prefix at entry `index` of `node` to the next longer one; false when none is left.
template <View V>
bool followingPrefix(typename V::Node& node, std::size_t& index, std::string_view text,
                     std::size_t limit) noexcept {
  typename V::Entry e{};
  if (!V::read(node, index, e) || V::leaf(e)) return false;
  node = V::child(node, e);
  return nextPrefix<V>(node, index, text, limit);
}

}  // namespace stringset::detail::walk

namespace stringset::detail {

/// The prefix iterators' walk, with access to their insides.
struct PrefixWalk {
  /// Leaves `it` at the shortest stored prefix of `text` below `root`, or at the end.
  template <walk::View V>
  static void start(PrefixIterator<typename V::Node>& it, const typename V::Node& root,
                    std::string_view text) noexcept {
    it.text_ = text;
    it.limit_ = walk::prefixLimit<V>(root, text);
    it.node_ = root;
    settle<V>(it, walk::nextPrefix<V>(it.node_, it.index_, text, it.limit_));
  }
  /// From one stored prefix to the next longer one, or the end.
  template <walk::View V>
  static void step(PrefixIterator<typename V::Node>& it) noexcept {
    settle<V>(it, walk::followingPrefix<V>(it.node_, it.index_, it.text_, it.limit_));
  }

 private:
  template <walk::View V>
  static void settle(PrefixIterator<typename V::Node>& it, bool found) noexcept {
    typename V::Entry e{};
    if (!found || !V::read(it.node_, it.index_, e)) {
      it = {};
      return;
    }
    it.key_ = V::pathOf(it.node_, e, it.text_);
  }
};

}  // namespace stringset::detail

namespace stringset::detail::walk {

/// Finds the key of index `i` (from 0) in listing order below `node`: leaves `node` and `entry` at it
/// and `path` holding its path (V::extend); false when the counts do not add up (a damaged image).
template <View V>
bool select(typename V::Node& node, std::size_t i, typename V::PathBytes& path, typename V::Entry& entry) {
  for (;;) {
    std::size_t e = 0;
    for (; e < V::size(node); ++e) {
      if (!V::read(node, e, entry)) continue;
      const std::size_t below = V::count(entry);
      if (i < below) break;
      i -= below;
    }
    if (e == V::size(node)) return false;
    V::extend(path, node, e, entry);
    if (V::terminal(entry)) {
      if (i == 0) return true;
      --i;
    }
    if (V::leaf(entry)) return false;
    node = V::child(node, entry);
  }
}

// --- cursors --------------------------------------------------------------------------------------------
//
// A cursor C is the state of a walk kept as frames, each `{node, index}`:
//   C::View                   the view
//   root(node)                the set's root; false when the set has no key
//   empty(), levels()         no frames (the end), the number of frames
//   top(), at(level)          a frame, by reference
//   push(node, index)         a frame on top (may throw std::bad_alloc)
//   pop(), truncate(levels)   frames off the top
//   enter(entry)              the key becomes the path of `entry`, the top frame's entry
//   leave(node)               the key becomes the path of `node`, the node of the top frame's entry
//   atLeaf()                  the top frame's entry, where the cursor stands, is a leaf
//   seed(path)                the key's first bytes become `path`, the path of a node about to be pushed

/// Settles `c` at the first key at or after the entry that its top frame names (an index past the
/// node's last entry goes on after the node), without moving the first `keep` frames: true there,
/// false when there is no such key (with `keep` 0, `c` is then at the end: no frames). An entry that
/// cannot be read holds no key.
template <typename C>
STRINGSET_INLINE bool settleForward(C& c, std::size_t keep = 0) {
  using V = typename C::View;
  typename V::Entry e{};
  for (;;) {
    auto& f = c.top();
    if (f.index >= V::size(f.node)) {
      if (c.levels() <= keep) return false;
      c.pop();
      if (c.levels() <= keep) return false;
      ++c.top().index;
      continue;
    }
    if (!V::read(f.node, f.index, e)) {
      if (c.levels() <= keep) return false;
      ++f.index;
      continue;
    }
    c.enter(e);
    if (V::terminal(e)) return true;
    c.push(V::child(f.node, e), 0);  // `f` is not used past this point
  }
}

/// The first key below `c`'s root: at the end when there is none.
template <typename C>
void first(C& c) {
  typename C::View::Node root;
  if (!c.root(root)) return;
  c.push(root, 0);
  settleForward(c);
}

/// From a key to the next, without moving the first `keep` frames: false when there is none.
template <typename C>
STRINGSET_INLINE bool advance(C& c, std::size_t keep = 0) {
  using V = typename C::View;
  auto& f = c.top();
  typename V::Entry e{};
  if (!c.atLeaf() && V::read(f.node, f.index, e)) {
    c.push(V::child(f.node, e), 0);  // the keys below an entry follow its own
  } else {
    if (c.levels() <= keep) return false;
    ++f.index;
  }
  return settleForward(c, keep);
}

/// Moves the top frame to the entry before its own, leaving the levels that have none: true when
/// there is such an entry (to settle into), false when the position is now the own key of a node (the
/// entry above it) or the end.
template <typename C>
bool stepBack(C& c) {
  using V = typename C::View;
  for (;;) {
    auto& f = c.top();
    if (f.index > 0) {
      --f.index;
      return true;
    }
    const typename V::Node node = f.node;
    c.pop();
    if (c.empty()) return false;
    if (V::ownKey(node)) {  // the entry above comes before everything below it
      c.leave(node);
      return false;
    }
  }
}

/// Settles `c` at the last key at or before the entry that its top frame names: the last entry at
/// every level below it, down to a leaf.
template <typename C>
void settleBackward(C& c) {
  using V = typename C::View;
  for (;;) {
    auto& f = c.top();
    typename V::Entry e{};
    if (!V::read(f.node, f.index, e)) {
      if (!stepBack(c)) return;
      continue;
    }
    c.enter(e);
    if (V::leaf(e)) return;
    const typename V::Node child = V::child(f.node, e);
    c.push(child, V::size(child) - 1);
  }
}

/// From a key to the one before; from the end to the last key; from the first key to the end.
template <typename C>
void retreat(C& c) {
  using V = typename C::View;
  if (c.empty()) {
    typename V::Node root;
    if (!c.root(root)) return;
    c.push(root, V::size(root) - 1);
    settleBackward(c);
    return;
  }
  if (stepBack(c)) settleBackward(c);
}

/// Where `key` leaves the trie after a descent to `s` that left its passed entries in `frames`
/// (`frames.size()`, `frames[level].node` and `.index`, `frames.truncate(n)`): with deferred paths,
/// the first passed entry whose path runs past the `matched` bytes, the frames from it on cut off;
/// else the stop itself.
template <typename V, typename Frames>
Stop<V> place(const Stop<V>& s, std::size_t matched, Frames& frames) noexcept {
  if constexpr (V::kDeferredPaths) {
    for (std::size_t level = 0; level < frames.size(); ++level) {
      const auto& f = frames[level];
      Stop<V> p{f.node, f.index, {}};
      if (V::read(p.node, p.index, p.entry) && V::pathLength(p.node, p.entry) > matched) {
        frames.truncate(level);
        return p;
      }
    }
  }
  (void)matched;
  (void)frames;
  return s;
}

/// The frames of a cursor as `place` reads them.
template <typename C>
struct CursorFrames {
  C& c;
  [[nodiscard]] std::size_t size() const noexcept { return c.levels(); }
  auto& operator[](std::size_t level) noexcept { return c.at(level); }
  void truncate(std::size_t n) noexcept { c.truncate(n); }
};

/// Descends into `c` by `key` (not empty): a frame for each entry passed, the key entered as it goes.
template <typename C>
Stop<typename C::View> descendInto(C& c, const typename C::View::Node& root, std::string_view key) {
  using V = typename C::View;
  return descend<V>(root, key, [&c](const typename V::Node& node, std::size_t i, const typename V::Entry& e) {
    c.push(node, i);
    c.enter(e);
  });
}

/// Settles `c` (empty) at the first key `>= key`, or leaves it at the end.
template <typename C>
void lowerBound(C& c, std::string_view key) {
  using V = typename C::View;
  typename V::Node root;
  if (!c.root(root)) return;
  if (key.empty()) {
    c.push(root, 0);
    settleForward(c);
    return;
  }
  const Stop<V> s = descendInto(c, root, key);
  const std::size_t j = matchedAt<V>(s, key);
  CursorFrames<C> frames{c};
  const Stop<V> p = place<V>(s, j, frames);
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  if (p.index == kNone) {
    c.push(p.node, V::lowerEntry(p.node, kb[V::depth(p.node)]));
  } else {
    // The entry comes after the key when the key ends first (inside the path or at its end), or
    // when they part at a byte where the key's is smaller; else every key of it comes before.
    const std::size_t length = V::pathLength(p.node, p.entry);
    const bool after = j == key.size() || (j < length && kb[j] < V::pathByte(p.node, p.entry, j));
    c.push(p.node, after ? p.index : p.index + 1);
  }
  settleForward(c);
}

/// Takes `c` (empty) down to the entry that holds every key beginning with `prefix` (not empty),
/// unsettled: its top frame names the entry. Returns the entry's count; 0 (and `c` empty) when no key
/// has the prefix.
template <typename C>
std::size_t toPrefix(C& c, std::string_view prefix) {
  using V = typename C::View;
  typename V::Node root;
  if (!c.root(root)) return 0;
  const Stop<V> s = descendInto(c, root, prefix);
  if (s.index == kNone || V::pathLength(s.node, s.entry) < prefix.size() ||
      !V::startsWith(s.node, s.entry, prefix)) {
    c.truncate(0);
    return 0;
  }
  c.push(s.node, s.index);
  return V::count(s.entry);
}

/// Calls `visit()` at each key of the nodes on `c`'s frames above its first `keep`, in order, with `c`
/// there: from the top frame's entry on, every key below and after it, up to the end of the frame
/// at level `keep`. Stops, returning false, when `visit` does. The listing's own loop: each entry is
/// read once, a key visited as it is entered.
template <typename C, typename Visit>
bool listFrom(C& c, std::size_t keep, Visit&& visit) {
  using V = typename C::View;
  typename V::Entry e{};
  for (;;) {
    // The entries of the top node, in a loop of their own until one leads down.
    auto& f = c.top();
    const typename V::Node node = f.node;
    const std::size_t n = V::size(node);
    std::size_t i = f.index;
    for (; i < n; ++i) {
      V::willList(node, i);
      if (!V::read(node, i, e)) continue;
      f.index = i;
      c.enter(e);
      if (V::terminal(e) && !visit()) return false;
      if (!V::leaf(e)) break;
    }
    if (i < n) {
      c.push(V::child(node, e), 0);  // `f` is not used past this point
      continue;
    }
    // The node is done: on after the entry above it.
    do {
      c.pop();
      if (c.levels() == keep) return true;
    } while (++c.top().index >= V::size(c.top().node));
  }
}

/// Calls `visit()` at each key under the entry that `c`'s top frame names, in order, with `c` there;
/// stops, returning false, when `visit` does.
template <typename C, typename Visit>
bool forEachKey(C& c, Visit&& visit) {
  using V = typename C::View;
  auto& f = c.top();
  typename V::Entry e{};
  if (!V::read(f.node, f.index, e)) return true;
  c.enter(e);
  if (V::terminal(e) && !visit()) return false;
  if (V::leaf(e)) return true;
  const std::size_t keep = c.levels();
  c.push(V::child(f.node, e), 0);
  return listFrom(c, keep, visit);
}

/// Calls `visit()` at each key below `c`'s root, in order, with `c` (empty) there; stops, returning
/// false, when `visit` does.
template <typename C, typename Visit>
bool forEachKeyBelowRoot(C& c, Visit&& visit) {
  typename C::View::Node root;
  if (!c.root(root)) return true;
  c.push(root, 0);
  return listFrom(c, 0, visit);
}

/// Calls `visit()` at each key that begins with `prefix` (every key of a set of `total` when it is
/// empty), in order, with `c` (empty) there, after `reserve(n)` with the number of them.
template <typename C, typename Reserve, typename Visit>
void forEachWithPrefix(C& c, std::string_view prefix, std::size_t total, Reserve&& reserve, Visit&& visit) {
  if (!prefix.empty()) {
    // A listing never goes above the prefix's entry: the walk down to it keeps no frames, and the
    // entry's node starts the cursor, its path (the prefix's first bytes) the key's.
    using V = typename C::View;
    typename V::Node root;
    if (!c.root(root)) return;
    const Stop<V> s = descend<V>(root, prefix);
    if (s.index == kNone || V::pathLength(s.node, s.entry) < prefix.size() ||
        !V::startsWith(s.node, s.entry, prefix))
      return;
    const std::size_t count = V::count(s.entry);
    reserve(count);
    c.seed(prefix.substr(0, V::depth(s.node)));
    c.push(s.node, s.index);
    forEachKey(c, [&] {
      visit();
      return true;
    });
    return;
  }
  reserve(total);
  forEachKeyBelowRoot(c, [&] {
    visit();
    return true;
  });
}

}  // namespace stringset::detail::walk
