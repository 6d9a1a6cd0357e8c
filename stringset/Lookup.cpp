// Reading a set: membership, prefix listing, structural equality and the shape dump.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::Kind;
using detail::kNone;
using detail::NodeRep;
using detail::Slot;

namespace {

// The entry that leads to `key`, found by its distinguishing bytes alone. Every path on the way is a
// prefix of the paths below it, so the bytes skipped between levels are checked once, at the end, by
// the caller. Returns the node and index, or index kNone when no entry can hold the key.
struct Found {
  const NodeRep* node;
  std::size_t index;
};

// Walks down while the entry's path is shorter than `len` bytes of the key; stops at the entry whose
// path is at least that long (or at a leaf), which is the only one that can lead to the key.
Found descend(const NodeRep* root, std::string_view key) noexcept {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  const NodeRep* node = root;
  std::size_t depth = 0;
  for (;;) {
    const std::size_t i = detail::findChild(node, kb[depth]);
    if (i == kNone) return {node, kNone};
    const Slot s = node->slots()[i];
    if (detail::isLeaf(s)) return {node, i};
    const NodeRep* child = detail::slotNode(s);
    if (child->depth >= key.size()) return {node, i};
    node = child;
    depth = child->depth;
  }
}

// Appends every key strictly below `node`, in stored order, a key before the keys below it.
void collectKeys(const NodeRep* node, std::vector<Key>& out) {
  struct Frame {
    const NodeRep* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  stack.push_back({node, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->size) {
      stack.pop_back();
      continue;
    }
    const Slot s = top.node->slots()[top.next++];
    if (detail::isLeaf(s)) {
      detail::StrRep* key = detail::leafStr(s);
      out.push_back(Access::shareKey(key, detail::strSize(key)));
      continue;
    }
    const NodeRep* child = detail::slotNode(s);
    if (child->kind == Kind::KeyNode) out.push_back(Access::shareKey(child->str, child->depth));
    stack.push_back({child, 0});
  }
}

}  // namespace

bool exists(const StringSet& set, std::string_view key) noexcept {
  if (key.empty()) return false;
  const Found f = descend(Access::root(set), key);
  if (f.index == kNone) return false;
  // The walk stopped at the one entry whose path can be the key.
  return detail::slotHoldsKey(f.node->slots()[f.index], key);
}

std::vector<Key> getPrefixList(const StringSet& set, std::string_view prefix) {
  std::vector<Key> out;
  const NodeRep* root = Access::root(set);
  if (prefix.empty()) {
    collectKeys(root, out);
    return out;
  }
  const Found f = descend(root, prefix);
  if (f.index == kNone) return out;
  const Slot s = f.node->slots()[f.index];
  const detail::StrRep* path = detail::slotStr(s);
  // The entry's path must be at least as long as the prefix and begin with it.
  if (detail::slotDepth(s) < prefix.size() ||
      std::memcmp(detail::strData(path), prefix.data(), prefix.size()) != 0) {
    return out;
  }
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

void detail::appendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c <= 0x7E) {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
}

namespace {

const char* kindName(const NodeRep* node) noexcept {
  return node->kind == Kind::KeyNode ? "KeyNode" : "Node";
}

}  // namespace

std::string dump(const StringSet& set) {
  struct Frame {
    const NodeRep* node;
    std::size_t next;
  };
  std::string out;
  const NodeRep* root = Access::root(set);
  out += kindName(root);
  out += '{';
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->size) {
      out += '}';
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out += ", ";
    const Slot s = top.node->slots()[top.next++];
    detail::appendQuoted(out, std::string_view(detail::strData(detail::slotStr(s)), detail::slotDepth(s)));
    out += " -> ";
    if (detail::isLeaf(s)) {
      out += "Leaf";
      continue;
    }
    const NodeRep* child = detail::slotNode(s);
    out += kindName(child);
    out += '{';
    stack.push_back({child, 0});
  }
  return out;
}

}  // namespace stringset
