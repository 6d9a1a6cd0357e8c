// Adding a key: `insert`.
//
// The walk goes down once (the shared descent), compares the key once with the string where it stopped,
// and so knows where the key leaves the trie. One of five steps then builds the change there:
//   1. new leaf entry       no entry of the node holds the key's next byte: add one for the key;
//   2. branch below entry   the key and the entry's path part inside the path: a Node at the fork
//                           holds both;
//   3. key inside an edge   the key ends inside the entry's path: a KeyNode for it above the child;
//   4. existing path        the key is the entry's path: a Node becomes a KeyNode, a terminal stays;
//   5. key below a leaf     the entry is a leaf whose key the key extends: the leaf becomes a KeyNode.
// Then every level above takes the changed node in place of its child (rebuildWalk).
#include <cstdint>
#include <string_view>
#include <utility>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Assert.hpp"
#include "stringset/detail/MemoryView.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset {
namespace detail {
namespace {

// Where the key meets the trie: entry `index` of `node` (kNone for step 1), whose path the key shares
// `common` bytes with.
struct Meeting {
  NodeRep* node;
  std::size_t index;
  std::size_t common;
  bool inPlace;  // the caller alone holds `node`
};

// Entry `i` of `node` made to lead to `x`, a new node that took over the entry's old child.
NodeRep* hangBelow(NodeRep* node, std::size_t i, Owned&& x, bool inPlace) {
  if (inPlace) {
    const Slot s = x.release();
    node->count += slotCount(s) - slotCount(node->slots()[i]);
    node->slots()[i] = s;  // the old child's reference moved into x
    return node;
  }
  retainSlot(node->slots()[i]);  // x's reference to the old child; the old node keeps its own
  return withSlot(node, i, std::move(x));
}

// A new node of `kind` at `depth`, sharing `str`, with the one or two entries given in byte order.
NodeRep* smallNode(Kind kind, StrRep* str, std::size_t depth, Slot first, Slot second = 0) {
  retainStr(str);
  Owned ownStr(str);
  const Slot slots[2] = {first, second};
  NodeRep* x = makeNode(kind, str, depth, slots, second == 0 ? 1 : 2);
  ownStr.release();
  return x;
}

// 1. No entry holds the key's next byte: a new leaf entry, in byte order.
NodeRep* addLeafEntry(NodeRep* node, std::string_view key, bool inPlace) {
  const auto b = static_cast<std::uint8_t>(key[node->depth]);
  const std::size_t k = entryLowerBound(node, b);
  Owned leaf(newStr(key));
  return inPlace ? insertEntry(node, k, b, std::move(leaf)) : withInserted(node, k, b, std::move(leaf));
}

// 2. The key and the path of entry `i` part at byte `j`: a new Node at depth j holds both.
NodeRep* branchBelow(NodeRep* node, std::size_t i, std::string_view key, std::size_t j, bool inPlace) {
  const Slot old = node->slots()[i];
  Owned leaf(newStr(key));
  const bool keyFirst = static_cast<std::uint8_t>(key[j]) < static_cast<std::uint8_t>(slotPath(old)[j]);
  NodeRep* x =
      smallNode(Kind::Node, leafStr(leaf.get()), j, keyFirst ? leaf.get() : old, keyFirst ? old : leaf.get());
  leaf.release();
  return hangBelow(node, i, Owned(x), inPlace);
}

// 3. The key ends inside the path of entry `i`: a KeyNode for it above the old child, whose path
// begins with the key and lends it its bytes.
NodeRep* keyInsideEdge(NodeRep* node, std::size_t i, std::string_view key, bool inPlace) {
  const Slot old = node->slots()[i];
  NodeRep* x = smallNode(Kind::KeyNode, slotStr(old), key.size(), old);
  return hangBelow(node, i, Owned(x), inPlace);
}

// 4. The key is the path of entry `i`. A terminal stays as it is, though the copying form still
// rebuilds the walk; a Node becomes a KeyNode with the same entries.
NodeRep* existingPath(NodeRep* node, std::size_t i, bool inPlace) {
  const Slot s = node->slots()[i];
  if (slotTerminal(s)) {
    if (inPlace) return node;
    retainSlot(s);
    return withSlot(node, i, Owned(s));
  }
  NodeRep* child = slotNode(s);
  if (inPlace && uniquelyHeld(child)) {
    // The entry keeps its child, whose count grows by the key.
    setKind(child, Kind::KeyNode);
    node->count += 1;
    return node;
  }
  Owned keyed(withKind(child, Kind::KeyNode));
  return inPlace ? setSlot(node, i, keyed.release()) : withSlot(node, i, std::move(keyed));
}

// 5. Entry `i` is a leaf whose key the key extends: the leaf becomes a KeyNode above the new key.
NodeRep* keyBelowLeaf(NodeRep* node, std::size_t i, std::string_view key, bool inPlace) {
  StrRep* leafKey = leafStr(node->slots()[i]);
  Owned leaf(newStr(key));
  const std::size_t len = strSize(leafKey);
  STRINGSET_ASSERT(len < key.size());
  // x takes over the leaf's reference to its string; the copying form leaves the old node its own.
  if (!inPlace) retainStr(leafKey);
  Owned ownKey(inPlace ? nullptr : leafKey);
  const Slot below = leaf.get();
  NodeRep* x = makeNode(Kind::KeyNode, leafKey, len, &below, 1);
  leaf.release();
  ownKey.release();
  if (inPlace) {
    node->slots()[i] = nodeSlot(x);
    node->count += 1;
    return node;
  }
  return withSlot(node, i, Owned(x));
}

// The step that adds `key` where it meets the trie; `added` tells whether the key is new.
NodeRep* addAt(const Meeting& m, std::string_view key, bool& added) {
  added = true;
  if (m.index == kNone) return addLeafEntry(m.node, key, m.inPlace);
  const Slot s = m.node->slots()[m.index];
  const std::size_t len = slotDepth(s);
  if (m.common < len && m.common < key.size()) return branchBelow(m.node, m.index, key, m.common, m.inPlace);
  if (key.size() < len) return keyInsideEdge(m.node, m.index, key, m.inPlace);
  if (key.size() == len) {
    added = !slotTerminal(s);
    return existingPath(m.node, m.index, m.inPlace);
  }
  return keyBelowLeaf(m.node, m.index, key, m.inPlace);
}

// The node that replaces `root` once `key` (non-empty) is added. With `inPlace`, nodes that the caller
// alone holds are changed instead of copied; the result then may be `root` itself.
NodeRep* insertAt(NodeRep* root, bool inPlace, std::string_view key) {
  WalkStack steps;
  const walk::Stop<EditView> stop =
      walk::descend<EditView>(root, key, [&](NodeRep* node, std::size_t i, Slot) {
        if (!inPlace) prefetchChildren(node);  // a copy of this node will count them
        steps.push({node, i, false});
      });
  if (!inPlace) prefetchChildren(stop.node);
  // The change happens at the first entry on the walk whose path runs past the matched bytes, or
  // where the walk stopped; only the levels above it are rebuilt.
  const std::size_t common = walk::matchedAt(stop, key);
  const walk::Stop<EditView> at = walk::place(stop, common, steps);
  Meeting m{.node = at.node, .index = at.index, .common = common, .inPlace = false};
  m.inPlace = markInPlace(steps, inPlace, m.node);
  bool added = false;
  NodeRep* changed = addAt(m, key, added);
  return slotNode(rebuildWalk(root, steps, {false, nodeSlot(changed)}, added ? 1 : 0).slot);
}

}  // namespace
}  // namespace detail

StringSet insert(const StringSet& set, std::string_view key) {
  if (key.empty()) return set;
  return detail::Access::adopt(detail::insertAt(detail::Access::root(set), false, key));
}

StringSet insert(StringSet&& set, std::string_view key) {
  if (key.empty()) return std::move(set);
  detail::NodeRep* root = detail::Access::root(set);
  detail::NodeRep* result = detail::insertAt(root, detail::uniquelyHeld(root), key);
  detail::Access::take(set);
  if (result != root) detail::releaseRoot(root);  // the set's reference goes with it
  return detail::Access::adopt(result);
}

}  // namespace stringset
