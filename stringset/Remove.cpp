// Taking a key away: `remove`. Nodes are never merged; an absent key builds nothing.
//
// The shared descent finds the one entry that can hold the key, and one comparison tells whether it
// does. The change there is one of two: a leaf goes (its node drops the entry; a Node left with
// nothing goes too, a KeyNode left with nothing becomes a leaf), or a KeyNode whose key it is becomes
// a Node with the same entries. Every level above then takes the change (rebuildWalk).
#include <string_view>
#include <utility>

#include "stringset/StringSet.hpp"
#include "stringset/detail/MemoryView.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset {
namespace detail {
namespace {

// Entry `i` of `node` is a KeyNode whose key goes: it stays, as a Node with the same entries, and its
// string remains its path.
Outcome unmarkKey(NodeRep* node, std::size_t i, bool inPlace) {
  NodeRep* child = slotNode(node->slots()[i]);
  if (inPlace && uniquelyHeld(child)) {
    // The entry keeps its child, whose count loses the key.
    setKind(child, Kind::Node);
    node->count -= 1;
    return {false, nodeSlot(node)};
  }
  Owned plain(withKind(child, Kind::Node));
  return {false, nodeSlot(inPlace ? setSlot(node, i, plain.release()) : withSlot(node, i, std::move(plain)))};
}

// Removes `key` (non-empty) below `root`. Returns false when the key is not stored; then nothing was
// built or changed. Otherwise `out` says what replaces the root.
bool removeAt(NodeRep* root, bool inPlace, std::string_view key, Outcome& out) {
  WalkStack steps;
  const walk::Stop<EditView> stop =
      walk::descend<EditView>(root, key, [&](NodeRep* node, std::size_t i, Slot) {
        if (!inPlace) prefetchChildren(node);  // a copy of this node will count them
        steps.push({node, i, false});
      });
  if (stop.index == kNone) return false;
  const Slot s = stop.node->slots()[stop.index];
  if (!slotHoldsKey(s, key)) return false;
  if (!inPlace) prefetchChildren(stop.node);
  const bool here = markInPlace(steps, inPlace, stop.node);
  if (!isLeaf(s)) {
    out = unmarkKey(stop.node, stop.index, here);
  } else {
    out = here ? dropEntry(stop.node, stop.index) : withDropped(stop.node, stop.index);
  }
  out = rebuildWalk(root, steps, out, -1);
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
