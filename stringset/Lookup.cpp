// Reading a set: membership, prefix listing and structural equality.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Descend.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::Kind;
using detail::kNone;
using detail::NodeRep;
using detail::Slot;

namespace {

// How many entries ahead of the one it takes the listing fetches the children of a node.
constexpr std::size_t kAhead = 4;

// Starts fetching the count of the child of entry `i` of `node`, if there is one: a listing takes a
// reference to each key, and the children's misses overlap when fetched ahead.
void fetchChild(const NodeRep* node, std::size_t i) noexcept {
  if (i < node->size) detail::prefetchCounts(node->slots() + i, 1);
}

// Appends every key strictly below `node`, in stored order, a key before the keys below it.
void collectKeys(const NodeRep* node, std::vector<Key>& out) {
  struct Frame {
    const NodeRep* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({node, 0});
  for (std::size_t i = 0; i < kAhead; ++i) fetchChild(node, i);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->size) {
      stack.pop_back();
      continue;
    }
    fetchChild(top.node, top.next + kAhead);
    const Slot s = top.node->slots()[top.next++];
    if (detail::isLeaf(s)) {
      detail::StrRep* key = detail::leafStr(s);
      out.push_back(Access::shareKey(key, detail::strSize(key)));
      continue;
    }
    const NodeRep* child = detail::slotNode(s);
    if (child->kind == Kind::KeyNode) out.push_back(Access::shareKey(child->str, child->depth));
    stack.push_back({child, 0});
    for (std::size_t i = 0; i < kAhead; ++i) fetchChild(child, i);
  }
}

}  // namespace

bool exists(const StringSet& set, std::string_view key) noexcept {
  if (key.empty()) return false;
  const auto stop = detail::descend(Access::root(set), key);
  // The walk stopped at the one entry whose path can be the key.
  return stop.index != kNone && detail::slotHoldsKey(stop.node->slots()[stop.index], key);
}

std::vector<Key> getPrefixList(const StringSet& set, std::string_view prefix) {
  std::vector<Key> out;
  const NodeRep* root = Access::root(set);
  if (prefix.empty()) {
    out.reserve(root->count);
    collectKeys(root, out);
    return out;
  }
  const auto stop = detail::descend(root, prefix);
  if (stop.index == kNone) return out;
  const Slot s = stop.node->slots()[stop.index];
  const detail::StrRep* path = detail::slotStr(s);
  // The entry's path must be at least as long as the prefix and begin with it.
  if (detail::slotDepth(s) < prefix.size() ||
      std::memcmp(detail::strData(path), prefix.data(), prefix.size()) != 0) {
    return out;
  }
  out.reserve(detail::slotCount(s));
  if (detail::isLeaf(s)) {
    out.push_back(Access::shareKey(detail::leafStr(s), detail::strSize(detail::leafStr(s))));
    return out;
  }
  const NodeRep* child = detail::slotNode(s);
  if (child->kind == Kind::KeyNode) out.push_back(Access::shareKey(child->str, child->depth));
  collectKeys(child, out);
  return out;
}

bool equal(const StringSet& a, const StringSet& b) {
  // Two inner nodes agree when their variants, depths and distinguishing bytes agree and their
  // entries agree pairwise. A leaf's path is its key; an inner node's path is the first `depth` bytes
  // of the keys below it, so equal depths and equal keys below make equal paths.
  std::vector<std::pair<const NodeRep*, const NodeRep*>> work;
  work.emplace_back(Access::root(a), Access::root(b));
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    if (x == y) continue;
    if (x->kind != y->kind || x->size != y->size || x->depth != y->depth ||
        std::memcmp(x->bytes(), y->bytes(), x->size) != 0) {
      return false;
    }
    for (std::size_t i = 0; i < x->size; ++i) {
      const Slot p = x->slots()[i];
      const Slot q = y->slots()[i];
      if (p == q) continue;
      if (detail::isLeaf(p) != detail::isLeaf(q)) return false;
      if (detail::isLeaf(p)) {
        if (detail::strView(detail::leafStr(p)) != detail::strView(detail::leafStr(q))) return false;
      } else {
        work.emplace_back(detail::slotNode(p), detail::slotNode(q));
      }
    }
  }
  return true;
}

}  // namespace stringset
