// The one descent that every walk by key starts from: membership, prefix listing and counting, bounds,
// longest-prefix matches, insertion and removal.
//
// The walk compares distinguishing bytes alone: at a node of depth d it takes the entry whose byte is
// key[d]. Every path on the way is a prefix of the string where the walk stops (the "witness"), so the
// bytes skipped between levels are compared once, at the end, against the witness: the length of the
// common prefix of the key and the witness tells where the key leaves the trie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stringset/detail/Node.hpp"

namespace stringset::detail {

/// Where a descent stopped: the entry `index` of `node` (kNone when no entry holds the key's next byte).
template <typename NodePtr>
struct Stop {
  NodePtr node;
  std::size_t index;
};

/// Walks down from `root` while the entry taken leads to an inner node whose path is shorter than
/// `key`, calling `onPass(node, index)` for each entry passed through; stops at the first entry that
/// leads to a leaf or to a path at least as long as `key`, or where no entry holds the key's next
/// byte. `key` is not empty. One findChild per level; allocates nothing itself.
template <typename NodePtr, typename OnPass>
Stop<NodePtr> descend(NodePtr root, std::string_view key, OnPass&& onPass) {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  NodePtr node = root;
  for (;;) {
    const std::size_t i = findChild(node, kb[node->depth]);
    if (i == kNone) return {node, kNone};
    const Slot s = node->slots()[i];
    if (isLeaf(s) || slotNode(s)->depth >= key.size()) return {node, i};
    onPass(node, i);
    node = slotNode(s);
    // The next level reads the child's header and then one of its slots, which in all but the widest
    // nodes lie in the two cache lines after it: fetched now, that miss overlaps the header's.
    prefetch(reinterpret_cast<const char*>(node) + 64);
    prefetch(reinterpret_cast<const char*>(node) + 128);
  }
}

/// The descent without a record of the walk.
template <typename NodePtr>
Stop<NodePtr> descend(NodePtr root, std::string_view key) noexcept {
  return descend(root, key, [](NodePtr, std::size_t) noexcept {});
}

/// The string that every path on the walk to `stop` is a prefix of: the stopping entry's string, or
/// the node's own (null at the root).
template <typename NodePtr>
const StrRep* witness(Stop<NodePtr> stop) noexcept {
  return stop.index == kNone ? stop.node->str : slotStr(stop.node->slots()[stop.index]);
}

/// The number of leading bytes that `key` shares with every path on the walk to `stop`, as far as
/// the witness reaches.
template <typename NodePtr>
std::size_t matchedBytes(Stop<NodePtr> stop, std::string_view key) noexcept {
  const StrRep* w = witness(stop);
  return w == nullptr ? 0 : commonPrefix(key, strView(w));
}

}  // namespace stringset::detail
