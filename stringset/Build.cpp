// Adding keys: `insert`, and `fromList`, which builds the same shape from sorted keys in one pass.
#include <algorithm>
#include <bit>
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

  // Down by distinguishing bytes alone, as far as entries shorter than the key lead. Every path on
  // the way is a prefix of the string where the walk stops, so one comparison with that string tells
  // where the key leaves the trie.
  WalkStack walk;
  NodeRep* node = root;
  std::size_t i;
  const StrRep* witness;
  for (;;) {
    i = findChild(node, kb[node->depth]);
    if (i == kNone) {
      witness = node->str;  // null only at the root, where the key is added whatever it holds
      break;
    }
    const Slot s = node->slots()[i];
    if (isLeaf(s) || slotNode(s)->depth >= n) {
      witness = slotStr(s);
      break;
    }
    if (!inPlace) prefetchChildren(node);
    walk.push({node, i, false});
    node = slotNode(s);
  }
  if (!inPlace) prefetchChildren(node);
  const std::size_t j = witness != nullptr ? commonPrefix(key, strView(witness)) : 0;

  // The change happens at the first entry on the walk whose path runs past j, or where the walk
  // stopped. The levels above it are the ones rebuilt; those that only the caller holds change in place.
  std::size_t levels = walk.size();
  for (std::size_t level = 0; level < walk.size(); ++level) {
    if (slotNode(walk[level].node->slots()[walk[level].index])->depth > j) {
      levels = level;
      break;
    }
  }
  if (levels < walk.size()) {
    node = walk[levels].node;
    i = walk[levels].index;
    walk.truncate(levels);
  }
  bool here = inPlace;
  for (std::size_t level = 0; level < walk.size(); ++level) {
    walk[level].inPlace = here;
    here = here && uniquelyHeld(slotNode(walk[level].node->slots()[walk[level].index]));
  }

  NodeRep* result = nullptr;
  do {
    if (i == kNone) {
      // No entry for the byte: a new leaf entry, in byte order.
      const std::uint8_t b = kb[node->depth];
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
      // The key ends inside the path: it becomes a KeyNode above the old child, whose path begins
      // with the key's bytes and lends them.
      auto* pathStr = const_cast<StrRep*>(slotStr(s));
      NodeRep* x = allocNode(Kind::KeyNode, pathStr, n, 1);
      retainStr(pathStr);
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
      retainStr(child->str);
      NodeRep* keyed = withKind(child, Kind::KeyNode, child->str, here && uniquelyHeld(child));
      try {
        result = withSlot(node, i, nodeSlot(keyed), here);
      } catch (...) {
        releaseNode(keyed);
        throw;
      }
      break;
    }
    {
      // The path is a stored key that the key extends (the walk went on below every other kind of
      // entry): the leaf becomes a KeyNode above the key.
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
  } while (false);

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

// Eight bytes of `key` from `depth` on, big-endian, zero-padded past its end.
unsigned long long wordAt(std::string_view key, std::size_t depth) noexcept {
  if (depth >= key.size()) return 0;
  unsigned char buf[8] = {};
  std::memcpy(buf, key.data() + depth, std::min<std::size_t>(8, key.size() - depth));
  unsigned long long w;
  std::memcpy(&w, buf, 8);
#if defined(__GNUC__) || defined(__clang__)
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
#else
  w = 0;
  for (const unsigned char c : buf) w = (w << 8) | c;
#endif
  return w;
}

}  // namespace

void ListBuilder::add(std::string_view key) {
  if (key.empty()) return;
  items_.push_back({wordAt(key, 0), bytes_.size(), key.size()});
  bytes_.append(key);
}

namespace {

// Sorts keys by unsigned bytes with a three-way radix quicksort over eight bytes at a time: each pass
// compares the cached words of a range, and only the range whose words tie reads further into its
// keys. Keys that share long prefixes are thus read once per eight bytes, not once per comparison.
template <typename Item>
void sortKeys(std::vector<Item>& items, const char* bytes) {
  const auto view = [bytes](const Item& it) { return std::string_view(bytes + it.offset, it.size); };
  // Orders two items whose keys agree on their first `depth` bytes; their words are loaded at `depth`.
  const auto less = [&](const Item& a, const Item& b, std::size_t depth) {
    if (a.word != b.word) return a.word < b.word;
    const std::size_t next = depth + 8;
    if (a.size <= next || b.size <= next) return a.size < b.size;  // one is a prefix of the other
    const std::size_t m = std::min(a.size, b.size);
    const int c = std::memcmp(bytes + a.offset + next, bytes + b.offset + next, m - next);
    return c != 0 ? c < 0 : a.size < b.size;
  };
  // Lists that come sorted (a common case) need one pass.
  if (std::is_sorted(items.begin(), items.end(),
                     [&](const Item& p, const Item& q) { return less(p, q, 0); })) {
    return;
  }
  struct Range {
    std::size_t lo;
    std::size_t hi;
    std::size_t depth;
    int budget;  // partitions left at this depth before the range is handed to std::sort
  };
  const auto budgetFor = [](std::size_t n) { return 2 * static_cast<int>(std::bit_width(n)); };
  std::vector<Range> todo{{0, items.size(), 0, budgetFor(items.size())}};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    Item* a = items.data();
    if (r.hi - r.lo < 24) {
      for (std::size_t i = r.lo + 1; i < r.hi; ++i) {
        for (std::size_t j = i; j > r.lo && less(a[j], a[j - 1], r.depth); --j) std::swap(a[j], a[j - 1]);
      }
      continue;
    }
    if (r.budget == 0) {
      // Unlucky pivots, by chance or by design of the input: finish in O(n log n) comparisons.
      std::sort(a + r.lo, a + r.hi, [&](const Item& p, const Item& q) { return less(p, q, r.depth); });
      continue;
    }
    // The median of three medians of three words as the pivot, then one pass into <, = and > parts.
    const auto median = [a](std::size_t i, std::size_t j, std::size_t k) {
      const unsigned long long x = a[i].word;
      const unsigned long long y = a[j].word;
      const unsigned long long z = a[k].word;
      return std::max(std::min(x, y), std::min(std::max(x, y), z));
    };
    const std::size_t step = (r.hi - r.lo) / 8;
    const std::size_t mid = r.lo + (r.hi - r.lo) / 2;
    const unsigned long long m1 = median(r.lo, r.lo + step, r.lo + 2 * step);
    const unsigned long long m2 = median(mid - step, mid, mid + step);
    const unsigned long long m3 = median(r.hi - 1 - 2 * step, r.hi - 1 - step, r.hi - 1);
    const unsigned long long pivot = std::max(std::min(m1, m2), std::min(std::max(m1, m2), m3));
    std::size_t lt = r.lo;
    std::size_t gt = r.hi;
    for (std::size_t i = r.lo; i < gt;) {
      if (a[i].word < pivot) {
        std::swap(a[i++], a[lt++]);
      } else if (a[i].word > pivot) {
        std::swap(a[i], a[--gt]);
      } else {
        ++i;
      }
    }
    todo.push_back({r.lo, lt, r.depth, r.budget - 1});
    todo.push_back({gt, r.hi, r.depth, r.budget - 1});
    // In the = part, keys that end within these eight bytes are prefixes of the others: they come
    // first, shortest first. The rest go on eight bytes further.
    const std::size_t next = r.depth + 8;
    std::size_t ended = lt;
    for (std::size_t i = lt; i < gt; ++i) {
      if (a[i].size <= next) std::swap(a[i], a[ended++]);
    }
    std::sort(a + lt, a + ended, [](const Item& p, const Item& q) { return p.size < q.size; });
    if (gt - ended > 1) {
      for (std::size_t i = ended; i < gt; ++i) a[i].word = wordAt(view(a[i]), next);
      todo.push_back({ended, gt, next, budgetFor(gt - ended)});
    }
  }
}

}  // namespace

StringSet ListBuilder::build() {
  if (items_.empty()) return {};
  sortKeys(items_, bytes_.data());
  const auto keyOf = [this](std::size_t i) {
    return std::string_view(bytes_.data() + items_[i].offset, items_[i].size);
  };

  // The keys in order, each once. A node is open while keys below it may still come: `open` holds the
  // walk to the last key, and `entries` the finished entries of every open node, innermost last. Only
  // leaves get strings of their own; every inner node borrows its first entry's.
  struct Open {
    std::size_t depth;
    std::size_t key;  // the terminal's key (an index into items_), or kNone for a Node
    std::size_t firstEntry;
  };
  struct Entry {
    Slot slot;
    std::uint8_t byte;
  };
  std::vector<Open> open;
  std::vector<Entry> entries;
  open.push_back({0, kNone, 0});

  const auto close = [&]() -> Slot {
    const Open top = open.back();
    const std::size_t count = entries.size() - top.firstEntry;
    Slot done;
    if (count == 0) {
      done = leafSlot(newStr(keyOf(top.key)));
    } else {
      auto* witness = open.size() == 1 ? nullptr : const_cast<StrRep*>(slotStr(entries[top.firstEntry].slot));
      NodeRep* node = allocNode(top.key == kNone ? Kind::Node : Kind::KeyNode, witness, top.depth, count);
      retainStr(witness);
      for (std::size_t i = 0; i < count; ++i) {
        node->slots()[i] = entries[top.firstEntry + i].slot;
        node->bytes()[i] = entries[top.firstEntry + i].byte;
      }
      node->size = static_cast<std::uint16_t>(count);
      entries.resize(top.firstEntry);
      done = nodeSlot(node);
    }
    open.pop_back();
    return done;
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
    std::string_view prev;
    for (std::size_t next = 0; next < items_.size(); ++next) {
      const std::string_view key = keyOf(next);
      if (key == prev) continue;
      const std::size_t shared = commonPrefix(prev, key);
      while (open.back().depth > shared) {
        const Slot done = close();
        if (open.back().depth < shared) {
          // The finished subtree and the new key branch at `shared`: a Node there holds both.
          try {
            open.push_back({shared, kNone, entries.size()});
          } catch (...) {
            releaseSlot(done);
            throw;
          }
        }
        attach(done);
      }
      open.push_back({key.size(), next, entries.size()});
      prev = key;
    }
    while (open.size() > 1) attach(close());
    const Slot root = close();
    items_.clear();
    bytes_.clear();
    return Access::adopt(slotNode(root));
  } catch (...) {
    for (const Entry& e : entries) releaseSlot(e.slot);
    throw;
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
