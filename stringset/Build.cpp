// Adding keys: `insert`, and `fromList`, which builds the same shape from sorted keys in one pass.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace detail {
namespace {

// Releases a string unless ownership was handed on.
class StrGuard {
 public:
  explicit StrGuard(StrRep* s) noexcept : s_(s) {}
  StrGuard(const StrGuard&) = delete;
  StrGuard& operator=(const StrGuard&) = delete;
  ~StrGuard() { releaseStr(s_); }
  StrRep* get() const noexcept { return s_; }
  StrRep* release() noexcept { return std::exchange(s_, nullptr); }

 private:
  StrRep* s_;
};

// A string that some entry at or below the walk's stopping point holds: every path on the walk to that
// point is a prefix of it, so one comparison with the key tells where the key leaves the trie.
const StrRep* findWitness(const NodeRep* root, std::string_view key) noexcept {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  const NodeRep* node = root;
  std::size_t depth = 0;
  for (;;) {
    const std::size_t i = findChild(node, kb[depth]);
    if (i == kNone) return node->str;
    const Slot s = node->slots()[i];
    if (isLeaf(s)) return leafStr(s);
    const NodeRep* child = slotNode(s);
    if (child->depth >= key.size()) return child->str;
    node = child;
    depth = child->depth;
  }
}

// A new two- or one-entry node below entry `i` of `node`: `X` takes the old child; the entry is made
// to lead to `X`. The old child moves into `X` (in place) or is shared with the old node (copy).
NodeRep* hangBelow(NodeRep* node, std::size_t i, NodeRep* x, bool inPlace) {
  if (inPlace) {
    node->slots()[i] = nodeSlot(x);
    return node;
  }
  retainSlot(node->slots()[i]);
  try {
    return withSlot(node, i, nodeSlot(x), false);
  } catch (...) {
    releaseNode(x);
    throw;
  }
}

// The node that replaces `root` once `key` (non-empty) is added. With `inPlace`, nodes that the caller
// alone holds are changed instead of copied; the result then may be `root` itself.
NodeRep* insertAt(NodeRep* root, bool inPlace, std::string_view key) {
  const auto* kb = reinterpret_cast<const std::uint8_t*>(key.data());
  const std::size_t n = key.size();
  const StrRep* witness = findWitness(root, key);
  // Where the key first differs from every path on its walk (only the root has no witness, and
  // there the key is added at the root whatever it holds).
  const std::size_t j = witness != nullptr ? commonPrefix(key, strView(witness)) : 0;

  WalkStack walk;
  NodeRep* node = root;
  bool here = inPlace;
  std::size_t depth = 0;
  NodeRep* result = nullptr;
  for (;;) {
    const std::uint8_t b = kb[depth];
    const std::size_t i = findChild(node, b);
    if (i == kNone) {
      // No entry for the byte: a new leaf entry, in byte order.
      StrGuard keyStr(newStr(key));
      result = withInserted(node, lowerBound(node, b), b, leafSlot(keyStr.get()), here);
      keyStr.release();
      break;
    }
    const Slot s = node->slots()[i];
    const std::size_t len = slotDepth(s);
    const char* path = strData(slotStr(s));
    if (j < len && j < n) {
      // The key and the path branch at j: a new Node at depth j holds both, in byte order.
      StrGuard keyStr(newStr(key));
      NodeRep* x = allocNode(Kind::Node, keyStr.get(), j, 2);
      retainStr(keyStr.get());
      const Slot leaf = leafSlot(keyStr.release());
      const auto kj = kb[j];
      const auto sj = static_cast<std::uint8_t>(path[j]);
      const bool keyFirst = kj < sj;
      x->slots()[keyFirst ? 0 : 1] = leaf;
      x->bytes()[keyFirst ? 0 : 1] = kj;
      x->slots()[keyFirst ? 1 : 0] = s;
      x->bytes()[keyFirst ? 1 : 0] = sj;
      x->size = 2;
      result = hangBelow(node, i, x, here);
      break;
    }
    if (n < len) {
      // The key ends inside the path: it becomes a KeyNode above the old child.
      StrGuard keyStr(newStr(key));
      NodeRep* x = allocNode(Kind::KeyNode, keyStr.get(), n, 1);
      keyStr.release();
      x->slots()[0] = s;
      x->bytes()[0] = static_cast<std::uint8_t>(path[n]);
      x->size = 1;
      result = hangBelow(node, i, x, here);
      break;
    }
    if (n == len) {
      if (slotTerminal(s)) {
        // Already stored: the walk is rebuilt (a copy) but nothing else changes.
        if (here) {
          result = node;
          break;
        }
        retainSlot(s);
        try {
          result = withSlot(node, i, s, false);
        } catch (...) {
          releaseSlot(s);
          throw;
        }
        break;
      }
      // The key is the path of a Node: that node becomes a KeyNode with the same entries.
      NodeRep* child = slotNode(s);
      StrRep* keyStr = newStr(key);
      NodeRep* keyed = withKind(child, Kind::KeyNode, keyStr, here && uniquelyHeld(child));
      try {
        result = withSlot(node, i, nodeSlot(keyed), here);
      } catch (...) {
        releaseNode(keyed);
        throw;
      }
      break;
    }
    if (isLeaf(s)) {
      // The path is a stored key that the key extends: the leaf becomes a KeyNode above the key.
      StrGuard keyStr(newStr(key));
      StrRep* leafKey = leafStr(s);
      NodeRep* x = allocNode(Kind::KeyNode, leafKey, len, 1);
      x->slots()[0] = leafSlot(keyStr.release());
      x->bytes()[0] = kb[len];
      x->size = 1;
      if (here) {
        node->slots()[i] = nodeSlot(x);  // the leaf's reference moved into x
        result = node;
      } else {
        retainStr(leafKey);
        try {
          result = withSlot(node, i, nodeSlot(x), false);
        } catch (...) {
          releaseNode(x);
          throw;
        }
      }
      break;
    }
    // The path is a proper prefix of the key: go down.
    NodeRep* child = slotNode(s);
    walk.push({node, i, here});
    here = here && uniquelyHeld(child);
    node = child;
    depth = len;
  }

  // Back up the walk: each level takes the new node in place of its child. Levels changed in place
  // all lie above the copied ones, so once an in-place level sees its own child again, nothing above
  // changes either.
  for (std::size_t level = walk.size(); level-- > 0;) {
    const WalkStep& step = walk[level];
    if (step.inPlace && step.node->slots()[step.index] == nodeSlot(result)) return root;
    try {
      result = withSlot(step.node, step.index, nodeSlot(result), step.inPlace);
    } catch (...) {
      releaseNode(result);  // a fresh copy: the in-place levels never allocate
      throw;
    }
  }
  return result;
}

// Big-endian first eight bytes, zero-padded: orders most pairs of keys without touching their bytes.
unsigned long long headOf(std::string_view key) noexcept {
  unsigned long long h = 0;
  const std::size_t n = std::min<std::size_t>(8, key.size());
  for (std::size_t i = 0; i < 8; ++i) {
    h = (h << 8) | (i < n ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return h;
}

}  // namespace

ListBuilder::~ListBuilder() {
  for (const Item& item : items_) releaseStr(item.str);
}

void ListBuilder::add(std::string_view key) {
  if (key.empty()) return;
  StrGuard str(newStr(key));
  items_.push_back({headOf(key), str.get()});
  str.release();
}

StringSet ListBuilder::build() {
  if (items_.empty()) return {};
  std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
    if (a.head != b.head) return a.head < b.head;
    const std::string_view x = strView(a.str);
    const std::string_view y = strView(b.str);
    const std::size_t m = std::min(x.size(), y.size());
    const std::size_t k = std::min<std::size_t>(8, m);  // the heads agree on these
    const int c = std::memcmp(x.data() + k, y.data() + k, m - k);
    return c != 0 ? c < 0 : x.size() < y.size();
  });

  // The keys in order, each once. A node is open while keys below it may still come: `open` holds the
  // walk to the last key, and `entries` the finished entries of every open node, innermost last.
  struct Open {
    std::size_t depth;
    StrRep* str;  // a terminal's key, or a Node's witness; owned
    bool terminal;
    std::size_t firstEntry;
  };
  struct Entry {
    Slot slot;
    std::uint8_t byte;
  };
  std::vector<Open> open;
  std::vector<Entry> entries;
  entries.reserve(items_.size() + items_.size() / 2);
  open.push_back({0, nullptr, false, 0});
  std::size_t next = 0;

  const auto close = [&]() -> Slot {
    const Open top = open.back();
    const std::size_t count = entries.size() - top.firstEntry;
    if (top.terminal && count == 0) {
      open.pop_back();
      return leafSlot(top.str);
    }
    NodeRep* node = allocNode(top.terminal ? Kind::KeyNode : Kind::Node, top.str, top.depth, count);
    open.pop_back();
    for (std::size_t i = 0; i < count; ++i) {
      node->slots()[i] = entries[top.firstEntry + i].slot;
      node->bytes()[i] = entries[top.firstEntry + i].byte;
    }
    node->size = static_cast<std::uint16_t>(count);
    entries.resize(top.firstEntry);
    return nodeSlot(node);
  };
  const auto attach = [&](Slot child) {
    try {
      entries.push_back({child, static_cast<std::uint8_t>(strData(slotStr(child))[open.back().depth])});
    } catch (...) {
      releaseSlot(child);
      throw;
    }
  };

  try {
    const StrRep* prev = nullptr;
    for (; next < items_.size(); ++next) {
      StrRep* key = items_[next].str;
      if (prev != nullptr && strView(prev) == strView(key)) {
        releaseStr(key);
        items_[next].str = nullptr;
        continue;
      }
      const std::size_t shared = prev == nullptr ? 0 : commonPrefix(strView(prev), strView(key));
      while (open.back().depth > shared) {
        const Slot done = close();
        if (open.back().depth < shared) {
          // The finished subtree and the new key branch at `shared`: a Node there holds both.
          auto* witness = const_cast<StrRep*>(slotStr(done));
          try {
            open.push_back({shared, witness, false, entries.size()});
          } catch (...) {
            releaseSlot(done);
            throw;
          }
          retainStr(witness);
        }
        attach(done);
      }
      open.push_back({strSize(key), key, true, entries.size()});
      items_[next].str = nullptr;
      prev = key;
    }
    while (open.size() > 1) {
      const Slot done = close();
      attach(done);
    }
    const Slot root = close();
    items_.clear();
    return Access::adopt(slotNode(root));
  } catch (...) {
    for (const Entry& e : entries) releaseSlot(e.slot);
    for (const Open& o : open) releaseStr(o.str);
    throw;  // the keys not yet taken are released by the destructor
  }
}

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

StringSet fromList(std::initializer_list<std::string_view> keys) {
  detail::ListBuilder builder;
  for (const std::string_view key : keys) builder.add(key);
  return builder.build();
}

}  // namespace stringset
