// The structural invariants of a set, checked in one walk.
#include "stringset/detail/Invariants.hpp"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "stringset/detail/Node.hpp"

namespace stringset::detail {

namespace {

// What is wrong with the header of `node`, or nothing.
std::string headerFault(const NodeRep* node, const NodeRep* root) {
  if (node != &gEmptyNode) {
    if (node->refs.load(std::memory_order_relaxed) == 0) return "a reachable node has no reference";
    if (node->size > node->capacity()) return "more entries than room";
  }
  if (node->size > 256) return "more than 256 entries";
  if (node != root) {
    if (node->size == 0) return "an inner node without entries";
    if (node->str == nullptr) return "an inner node without a string";
    if (strSize(node->str) < node->depth) return "an inner node's string is shorter than its path";
  }
  return {};
}

// What is wrong with the entries of `node` (whose path is `path`), or nothing; the inner children go on
// `work`.
std::string entriesFault(const NodeRep* node, std::string_view path, std::vector<const NodeRep*>& work) {
  const std::size_t d = node->depth;
  for (std::size_t i = 0; i < node->size; ++i) {
    const std::string entry = "entry " + std::to_string(i);
    const Slot s = node->slots()[i];
    const StrRep* str = slotStr(s);
    if (str == nullptr) return entry + " has no string";
    if (slotDepth(s) <= d) return entry + "'s path is not longer than the node's";
    if (d > 0 && std::memcmp(strData(str), path.data(), d) != 0)
      return entry + "'s path does not begin with the node's";
    const auto b = static_cast<std::uint8_t>(strData(str)[d]);
    if (node->bytes()[i] != b) return entry + "'s byte is not its path's";
    if (i > 0 && node->bytes()[i - 1] >= b) return entry + " is out of order";
    if (!isLeaf(s)) work.push_back(slotNode(s));
  }
  return {};
}

// What is wrong with what `node` borrows, or nothing.
std::string borrowFault(const NodeRep* node) {
  const NodeRep* base = baseOf(node);
  if (base == nullptr) return {};
  if (baseOf(base) != nullptr) return "a node borrows from a node that borrows";
  if (base->size != node->size || base->depth != node->depth || base->str != node->str) {
    return "a node borrows from a node of another shape";
  }
  const Borrowed& b = borrowedOf(node);
  bool own[256] = {};
  if (b.owned > std::size(b.index)) return "a borrowing node holds too many entries itself";
  for (std::size_t o = 0; o < b.owned; ++o) {
    if (b.index[o] >= node->size || own[b.index[o]]) return "a borrowing node's record is damaged";
    own[b.index[o]] = true;
  }
  for (std::size_t i = 0; i < node->size; ++i) {
    if (node->bytes()[i] != base->bytes()[i] || (!own[i] && node->slots()[i] != base->slots()[i])) {
      return "entry " + std::to_string(i) + " is not the one it borrows";
    }
  }
  return {};
}

// What is wrong with `node`'s count, or nothing.
std::string countFault(const NodeRep* node) {
  std::size_t keys = node->kind == Kind::KeyNode ? 1 : 0;
  for (std::size_t i = 0; i < node->size; ++i) keys += slotCount(node->slots()[i]);
  if (node->count == keys) return {};
  return "the count is " + std::to_string(node->count) + ", but the subtree holds " + std::to_string(keys) +
         " keys";
}

}  // namespace

std::string checkInvariants(const StringSet& set) {
  const NodeRep* root = Access::root(set);
  if (root->kind != Kind::Node) return "the root is not a Node";
  if (root->depth != 0) return "the root's depth is " + std::to_string(root->depth) + ", not 0";
  if (root->size == 0 && root != &gEmptyNode) return "a root without entries is not the shared empty root";

  std::vector<const NodeRep*> work{root};
  while (!work.empty()) {
    const NodeRep* node = work.back();
    work.pop_back();
    const std::string_view path = node == root || node->str == nullptr
                                      ? std::string_view()
                                      : std::string_view(strData(node->str), node->depth);
    std::string fault = headerFault(node, root);
    if (fault.empty()) fault = entriesFault(node, path, work);
    if (fault.empty()) fault = borrowFault(node);
    if (fault.empty()) fault = countFault(node);
    if (!fault.empty()) {
      fault += " at the node of path ";
      appendQuoted(fault, path);
      return fault;
    }
  }
  return {};
}

}  // namespace stringset::detail
