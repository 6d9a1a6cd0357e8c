// The structural invariants of a set, checked in one walk.
#include "stringset/detail/Invariants.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "stringset/detail/Node.hpp"

namespace stringset::detail {

std::string checkInvariants(const StringSet& set) {
  const NodeRep* root = Access::root(set);
  if (root->kind != Kind::Node) return "the root is not a Node";
  if (root->depth != 0) return "the root's depth is " + std::to_string(root->depth) + ", not 0";
  if (root->size == 0 && root != &gEmptyNode) return "a root without entries is not the shared empty root";

  std::vector<const NodeRep*> work{root};
  while (!work.empty()) {
    const NodeRep* node = work.back();
    work.pop_back();
    const std::size_t d = node->depth;
    const std::string_view path = node == root ? std::string_view() : std::string_view(strData(node->str), d);
    const auto broken = [&](const std::string& what) {
      std::string out = what + " at the node of path ";
      appendQuoted(out, path);
      return out;
    };
    if (node != &gEmptyNode) {
      if (node->refs.load(std::memory_order_relaxed) == 0) return broken("a reachable node has no reference");
      if (node->size > node->capacity()) return broken("more entries than room");
    }
    if (node->size > 256) return broken("more than 256 entries");
    if (node != root) {
      if (node->size == 0) return broken("an inner node without entries");
      if (node->str == nullptr) return broken("an inner node without a string");
      if (strSize(node->str) < d) return broken("an inner node's string is shorter than its path");
    }
    for (std::size_t i = 0; i < node->size; ++i) {
      const Slot s = node->slots()[i];
      const StrRep* str = slotStr(s);
      if (str == nullptr) return broken("entry " + std::to_string(i) + " has no string");
      const std::size_t len = slotDepth(s);
      if (len <= d) return broken("entry " + std::to_string(i) + "'s path is not longer than the node's");
      if (d > 0 && std::memcmp(strData(str), path.data(), d) != 0) {
        return broken("entry " + std::to_string(i) + "'s path does not begin with the node's");
      }
      const auto b = static_cast<std::uint8_t>(strData(str)[d]);
      if (node->bytes()[i] != b) return broken("entry " + std::to_string(i) + "'s byte is not its path's");
      if (i > 0 && node->bytes()[i - 1] >= b) {
        return broken("entry " + std::to_string(i) + " is out of order");
      }
      if (!isLeaf(s)) work.push_back(slotNode(s));
    }
    if (const NodeRep* base = baseOf(node); base != nullptr) {
      if (baseOf(base) != nullptr) return broken("a node borrows from a node that borrows");
      if (base->size != node->size || base->depth != node->depth || base->str != node->str) {
        return broken("a node borrows from a node of another shape");
      }
      const Borrowed& b = borrowedOf(node);
      bool own[256] = {};
      if (b.owned > std::size(b.index)) return broken("a borrowing node holds too many entries itself");
      for (std::size_t o = 0; o < b.owned; ++o) {
        if (b.index[o] >= node->size || own[b.index[o]])
          return broken("a borrowing node's record is damaged");
        own[b.index[o]] = true;
      }
      for (std::size_t i = 0; i < node->size; ++i) {
        if (node->bytes()[i] != base->bytes()[i] || (!own[i] && node->slots()[i] != base->slots()[i])) {
          return broken("entry " + std::to_string(i) + " is not the one it borrows");
        }
      }
    }
    std::size_t keys = node->kind == Kind::KeyNode ? 1 : 0;
    for (std::size_t i = 0; i < node->size; ++i) keys += slotCount(node->slots()[i]);
    if (node->count != keys) {
      return broken("the count is " + std::to_string(node->count) + ", but the subtree holds " +
                    std::to_string(keys) + " keys");
    }
  }
  return {};
}

}  // namespace stringset::detail
