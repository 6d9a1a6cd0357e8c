// Taking a key away: `remove`. Nodes are never merged; an absent key builds nothing.
#include <utility>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace detail {
namespace {

// What one level of the walk hands to the level above.
struct Outcome {
  bool emptied;  // the subtree held no other key: the level above drops its entry
  Slot slot;     // otherwise the subtree's new root (owned), possibly the old one changed in place
};

// `node` without its entry `k`.
Outcome dropEntry(NodeRep* node, std::size_t k, bool inPlace) {
  if (node->size <= 1) {
    if (node->kind == Kind::Node) return {true, 0};
    // A KeyNode with nothing left below is a leaf: its own key stays stored. A leaf's string is
    // exactly its key; the node's may be a longer key that it shares.
    if (strSize(node->str) == node->depth) {
      retainStr(node->str);
      return {false, leafSlot(node->str)};
    }
    return {false, leafSlot(newStr(std::string_view(strData(node->str), node->depth)))};
  }
  return {false, nodeSlot(withoutEntry(node, k, inPlace))};
}

// Removes `key` (non-empty) below `root`. Returns false when the key is not stored; then nothing was
// built or changed. Otherwise `out` says what replaces the root.
bool removeAt(NodeRep* root, bool inPlace, std::string_view key, Outcome& out) {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  const std::size_t n = key.size();
  WalkStack walk;
  NodeRep* node = root;
  bool here = inPlace;
  std::size_t depth = 0;
  std::size_t i;
  // Find the key's entry by distinguishing bytes, then compare the whole key once.
  for (;;) {
    i = findChild(node, kb[depth]);
    if (i == kNone) return false;
    if (!here) prefetchChildren(node);  // a copy of this node will count them
    const Slot s = node->slots()[i];
    if (isLeaf(s)) {
      if (!slotHoldsKey(s, key)) return false;
      out = dropEntry(node, i, here);
      break;
    }
    NodeRep* child = slotNode(s);
    if (child->depth < n) {
      walk.push({node, i, here});
      here = here && uniquelyHeld(child);
      node = child;
      depth = child->depth;
      continue;
    }
    if (!slotHoldsKey(s, key)) return false;
    // The key's node has keys below it: it stays, as a Node, with the same entries. Its key string
    // remains its path.
    retainStr(child->str);
    NodeRep* plain = withKind(child, Kind::Node, child->str, here && uniquelyHeld(child));
    try {
      out = {false, nodeSlot(withSlot(node, i, nodeSlot(plain), here))};
    } catch (...) {
      releaseNode(plain);
      throw;
    }
    break;
  }

  // Back up the walk. In-place levels lie above copied ones and never allocate.
  for (std::size_t level = walk.size(); level-- > 0;) {
    const WalkStep& step = walk[level];
    if (out.emptied) {
      out = dropEntry(step.node, step.index, step.inPlace);
      continue;
    }
    if (step.inPlace && step.node->slots()[step.index] == out.slot) {
      out = {false, nodeSlot(root)};
      return true;
    }
    try {
      out = {false, nodeSlot(withSlot(step.node, step.index, out.slot, step.inPlace))};
    } catch (...) {
      releaseSlot(out.slot);
      throw;
    }
  }
  return true;
}

}  // namespace
}  // namespace detail

StringSet remove(const StringSet& set, std::string_view key) {
  detail::NodeRep* root = detail::Access::root(set);
  detail::Outcome out{};
  if (key.empty() || !detail::removeAt(root, false, key, out)) return set;
  if (out.emptied) return empty();
  return detail::Access::adopt(detail::slotNode(out.slot));
}

StringSet remove(StringSet&& set, std::string_view key) {
  detail::NodeRep* root = detail::Access::root(set);
  detail::Outcome out{};
  if (key.empty() || !detail::removeAt(root, detail::uniquelyHeld(root), key, out)) return std::move(set);
  detail::Access::take(set);
  if (out.emptied) {
    detail::releaseRoot(root);
    return empty();
  }
  detail::NodeRep* result = detail::slotNode(out.slot);
  if (result != root) detail::releaseRoot(root);
  return detail::Access::adopt(result);
}

}  // namespace stringset
