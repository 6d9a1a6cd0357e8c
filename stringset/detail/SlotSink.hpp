// The canonical builder's sink of nodes in memory, behind fromList and load: each leaf gets a string
// of its key, and every inner node borrows its first entry's. Internal.
#pragma once

#include <cstddef>
#include <string_view>

#include "stringset/detail/Node.hpp"

namespace stringset::detail {

/// Makes the finished leaves and nodes of a build as nodes in memory; an entry is the slot that holds
/// the subtree's one reference. The root is a NodeRep with one reference (the empty root for no keys).
struct SlotSink {
  using Entry = Slot;

  /// A string of `key`, as a leaf slot. Throws std::bad_alloc.
  static Slot leafOf(std::string_view key, std::size_t /*parent*/) { return leafSlot(newStr(key)); }

  /// The node at the end of `path`, as a slot; adopts the entries when it returns.
  static Slot nodeOf(std::string_view path, std::size_t /*parent*/, bool terminal, const Slot* first,
                     std::size_t n) {
    return nodeSlot(inner(terminal, path.size(), first, n));
  }

  static NodeRep* rootOf(const Slot* first, std::size_t n) {
    return n == 0 ? &gEmptyNode : inner(false, 0, first, n);
  }

  static void discard(Slot s) noexcept { releaseSlot(s); }

  /// A node at `depth` (0: the root, which has no string) of the `n` entries at `first`, borrowing
  /// the first one's string. Adopts the entries when it returns; takes nothing when it throws
  /// std::bad_alloc. O(n).
  static NodeRep* inner(bool terminal, std::size_t depth, const Slot* first, std::size_t n) {
    StrRep* str = depth == 0 ? nullptr : const_cast<StrRep*>(slotStr(*first));
    retainStr(str);
    Owned hold(str);
    NodeRep* node = makeNode(terminal ? Kind::KeyNode : Kind::Node, str, depth, first, n);
    hold.release();
    return node;
  }
};

}  // namespace stringset::detail
