// The walk layer's view of nodes in memory. Internal.
//
// An entry is its slot. Paths are deferred: a walk compares only distinguishing bytes on its way down
// and the witness's bytes once at the end (Walk.hpp), so a level costs one byte search and one load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset::detail {

/// Nodes in memory, held as `P`: `const NodeRep*` for reads, `NodeRep*` for the edits' walks.
template <typename P>
struct MemoryView {
  using Node = P;
  using Entry = Slot;
  /// A walk in memory needs no bytes of its own: every path is a prefix of a stored string.
  struct PathBytes {};

  static constexpr bool kDeferredPaths = true;

  static std::size_t size(Node n) noexcept { return n->size; }
  static std::size_t depth(Node n) noexcept { return n->depth; }
  static bool ownKey(Node n) noexcept { return n->kind == Kind::KeyNode; }
  static std::size_t find(Node n, std::uint8_t b) noexcept { return findChild(n, b); }
  static std::size_t lowerEntry(Node n, std::uint8_t b) noexcept { return entryLowerBound(n, b); }
  static bool read(Node n, std::size_t i, Slot& e) noexcept {
    e = n->slots()[i];
    return true;
  }
  static std::size_t countAt(Node n, std::size_t i) noexcept { return slotCount(n->slots()[i]); }
  static bool leaf(Slot e) noexcept { return isLeaf(e); }
  static bool terminal(Slot e) noexcept { return slotTerminal(e); }
  static std::size_t count(Slot e) noexcept { return slotCount(e); }
  static std::size_t pathLength(Node, Slot e) noexcept { return slotDepth(e); }
  static std::uint8_t pathByte(Node, Slot e, std::size_t j) noexcept {
    return static_cast<std::uint8_t>(strData(slotStr(e))[j]);
  }
  static Node child(Node, Slot e) noexcept { return slotNode(e); }
  static bool passes(Node, Slot, std::string_view) noexcept { return true; }
  static bool startsWith(Node, Slot e, std::string_view key) noexcept {
    return std::memcmp(strData(slotStr(e)), key.data(), key.size()) == 0;
  }
  static std::size_t matched(Node n, std::size_t i, Slot e, std::string_view key) noexcept {
    // The string that every path on the walk is a prefix of: the stopping entry's, or the node's own
    // (null at the root).
    const StrRep* w = i == kNone ? n->str : slotStr(e);
    return w == nullptr ? 0 : sharedPrefix(key, strView(w));
  }
  static void willRead(Node n) noexcept {
    // The next level reads the node's header and then one of its slots, which in all but the widest
    // nodes lie in the two cache lines after it: fetched now, that miss overlaps the header's.
    prefetch(reinterpret_cast<const char*>(n) + 64);
    prefetch(reinterpret_cast<const char*>(n) + 128);
  }
  static void willList(Node n, std::size_t i) noexcept {
    // Each key a listing takes is a count changed; fetched a few entries ahead, their misses overlap.
    constexpr std::size_t kAhead = 4;
    if (i + kAhead < n->size) prefetchCounts(n->slots() + i + kAhead, 1);
  }
  static void extend(PathBytes&, Node, std::size_t, Slot) noexcept {}
  /// The key that is entry `e`'s path, sharing the set's string.
  static Key keyOf(Node, Slot e, std::string_view) noexcept {
    return Access::shareKey(slotStr(e), slotDepth(e));
  }
  /// Entry `e`'s path, as a view into the set.
  static std::string_view pathOf(Node, Slot e, std::string_view) noexcept { return slotPath(e); }
};

using ReadView = MemoryView<const NodeRep*>;
using EditView = MemoryView<NodeRep*>;
static_assert(walk::View<ReadView> && walk::View<EditView>);

/// A walk over nodes in memory kept on an inline stack (spilled to the heap past the usual depths): the
/// cursor of the library's own listings, which need no iterator to hand out.
class ListCursor {
 public:
  using View = ReadView;
  struct Frame {
    const NodeRep* node;
    std::size_t index;
  };

  explicit ListCursor(const NodeRep* root) noexcept : root_(root) {}

  bool root(const NodeRep*& node) const noexcept {
    node = root_;
    return node->size != 0;
  }
  [[nodiscard]] bool empty() const noexcept { return frames_.empty(); }
  [[nodiscard]] std::size_t levels() const noexcept { return frames_.size(); }
  Frame& top() noexcept { return frames_.top(); }
  Frame& at(std::size_t level) noexcept { return frames_[level]; }
  void push(const NodeRep* node, std::size_t index) { frames_.push({node, index}); }
  void pop() noexcept { frames_.pop(); }
  void truncate(std::size_t n) noexcept { frames_.truncate(n); }
  static void enter(Slot) noexcept {}
  static void leave(const NodeRep*) noexcept {}
  static void seed(std::string_view) noexcept {}
  [[nodiscard]] bool atLeaf() const noexcept { return isLeaf(slot()); }
  /// The slot of the entry where the cursor stands.
  [[nodiscard]] Slot slot() const noexcept { return frames_.top().node->slots()[frames_.top().index]; }

 private:
  const NodeRep* root_;
  InlineStack<Frame, 32> frames_;
};

}  // namespace stringset::detail
