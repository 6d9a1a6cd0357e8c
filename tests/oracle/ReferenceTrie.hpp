// The oracle for a set's shape: the trie that insert and remove must build, written out naively with
// whole-path entries, and printed the way dump prints a set.
//
// The rules it follows: a node's entries are sorted by their byte at the node's depth and hold the
// whole path from the root; a Leaf ends a key; a KeyNode is a node whose path is a key itself.
// Insert splits an entry where the new key leaves its path; remove drops an entry, turns a KeyNode
// whose key goes into a Node, and never merges what is left (so a single-entry Node can remain).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/oracle/Text.hpp"

namespace stringset::oracle {

/// An immutable shape value. `inserted` and `removed` copy the nodes on the key's path and share the
/// rest: O(depth * width) a change, a few plain copies of small entries and no allocation of their
/// own (the nodes of a value and of every value made from it live in one store, freed with the last
/// of them). Not safe to use from two threads at once.
class ReferenceTrie {
 public:
  /// The shape of the empty set: a Node without entries.
  ReferenceTrie() = default;

  /// The shape after inserting `key`; the same shape for the empty key.
  [[nodiscard]] ReferenceTrie inserted(std::string_view key) const {
    if (key.empty()) return *this;
    const std::shared_ptr<Store> store = store_ ? store_ : std::make_shared<Store>();
    const std::uint32_t id = store->addKey(key);
    const std::uint32_t root = store_ ? root_ : store->addNode(Kind::Node, {});
    return {store, store->insertAt(root, 0, id)};
  }

  /// The shape after removing `key`; the same shape when `key` is not stored, the empty shape after
  /// the last key.
  [[nodiscard]] ReferenceTrie removed(std::string_view key) const {
    if (!store_ || key.empty()) return *this;
    const Outcome out = store_->removeAt(root_, 0, key);
    switch (out.what) {
      case Outcome::What::NotFound:
        return *this;
      case Outcome::What::Emptied:
        return {};
      case Outcome::What::Replaced:
        return {store_, out.node};
    }
    return *this;
  }

  /// The shape of a union, intersection or difference of sets shaped `a` and `b` whose result holds
  /// `keys` (ascending unsigned byte order, no duplicates, no empty key): `a` itself when the result
  /// has the keys of `a`, then (when `fromB`) `b` itself when it has those of `b`, the empty shape when
  /// it has none. Otherwise the result takes whole every subtree of an input (of `a` alone unless
  /// `fromB`) whose keys are exactly the result's keys under its path, the largest such subtrees and
  /// `a`'s where both have one at the same path, and holds every other key in the shape that belongs
  /// to the keys: a node where paths part or one path ends inside another.
  /// O((nodes of both + keys) x key length + new nodes); the result shares its store with `a`.
  [[nodiscard]] static ReferenceTrie combined(const ReferenceTrie& a, const ReferenceTrie& b,
                                              std::span<const std::string> keys, bool fromB) {
    if (keys.empty()) return {};
    std::vector<Taken> taken;
    if (a.holdsExactly(keys, taken)) return a;
    const std::size_t fromA = taken.size();
    if (fromB && b.holdsExactly(keys, taken)) return b;
    // The subtrees taken whole, in path order: a's and b's lists merged, of two at one path a's, and
    // of two whose paths begin one with the other, the one higher up.
    std::vector<Taken> kept;
    kept.reserve(taken.size());
    for (std::size_t i = 0, j = fromA; i < fromA || j < taken.size();) {
      const bool first = j == taken.size() || (i < fromA && !lessBytes(taken[j].path(), taken[i].path()));
      const Taken& t = taken[first ? i++ : j++];
      if (kept.empty() || !t.path().starts_with(kept.back().path())) kept.push_back(t);
    }
    // Every item of the result in its store, a's: the subtrees taken (b's copied over unless b shares
    // the store) and the keys under none of them. Paths are read afresh after each key added.
    Store& store = *a.store_;
    std::vector<Entry> items;
    items.reserve(keys.size());
    std::size_t next = 0;
    for (const std::string& key : keys) {
      while (next < kept.size() && lessBytes(kept[next].path(), key) && !key.starts_with(kept[next].path())) {
        items.push_back(store.adopt(*kept[next].from, kept[next].entry));
        ++next;
      }
      if (next < kept.size() && key.starts_with(kept[next].path())) continue;
      const std::uint32_t id = store.addKey(key);
      items.push_back({id, static_cast<std::uint32_t>(key.size()), kLeaf});
    }
    for (; next < kept.size(); ++next) items.push_back(store.adopt(*kept[next].from, kept[next].entry));
    std::vector<Entry> scratch;
    scratch.reserve(2 * items.size());
    return {a.store_, store.buildAt(items, 0, items.size(), 0, Kind::Node, scratch)};
  }

  /// Whether `text` is this shape as dump prints it; compares without building the text. O(size of
  /// the text).
  [[nodiscard]] bool printsAs(std::string_view text) const {
    if (text_) return *text_ == text;
    if (!store_) return text == "Node{}";
    TextMatcher matcher(text);
    store_->dumpTo(matcher, root_);
    return matcher.matched();
  }

  /// Whether a trie has this shape, compared node by node without printing it (the same answer as
  /// `printsAs` of its dump, for far less work). `root` is a view of the trie's root node that gives
  /// `keyNode()` (whether the node is a KeyNode), `size()` (its entries), and for entry i `path(i)`
  /// (the whole path), `leaf(i)` (whether the entry ends in a leaf) and `child(i)` (a view of the
  /// inner node below it). O(nodes + bytes of the paths).
  template <typename View>
  [[nodiscard]] bool sameShape(const View& root) const {
    if (!store_) return !root.keyNode() && root.size() == 0;
    return store_->sameShape(root_, root);
  }

  /// The shape as dump prints a set: `Node{"ab" -> Node{"abc" -> Leaf}}`. O(size of the text) the
  /// first time; the text is kept for this value and the copies made of it afterwards.
  [[nodiscard]] const std::string& dump() const {
    if (!text_) {
      std::string out;
      if (store_) {
        store_->dumpTo(out, root_);
      } else {
        out = "Node{}";
      }
      text_ = std::make_shared<const std::string>(std::move(out));
    }
    return *text_;
  }

 private:
  enum class Kind : std::uint8_t { Node, KeyNode };
  static constexpr std::uint32_t kLeaf = UINT32_MAX;  // the child of an entry that ends a key

  // An entry: its path is the first `length` bytes of key number `key`.
  struct Entry {
    std::uint32_t key;
    std::uint32_t length;
    std::uint32_t child;  // a node number, or kLeaf
  };

  struct Node {
    Kind kind;
    std::uint32_t count;
    Entry* first;  // its entries: [first, first + count), in one of the store's chunks
  };

  // A subtree that a combined result takes whole: an entry of some store.
  struct Store;
  struct Taken {
    const Store* from;
    Entry entry;
    // Its path; valid until its store takes another key.
    [[nodiscard]] std::string_view path() const;
  };

  // Unsigned byte order, compared byte by byte (the sanitizers intercept memcmp).
  static bool lessBytes(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }

  // What a subtree holds against a result's keys: how many keys, and whether all are the result's.
  struct Tally {
    std::size_t count = 0;
    bool allKept = true;
  };

  // Whether this shape's keys are exactly `keys` (sorted); if not, `taken` gets its largest subtrees
  // whose keys are exactly those of `keys` under their paths, in path order.
  bool holdsExactly(std::span<const std::string> keys, std::vector<Taken>& taken) const {
    if (!store_) return false;
    std::size_t at = 0;
    const Tally all = store_->tally(root_, keys, at, taken);
    return all.allKept && all.count == keys.size();
  }

  struct Outcome {
    enum class What : std::uint8_t { NotFound, Emptied, Replaced } what = What::NotFound;
    std::uint32_t node = kLeaf;
  };

  // Every key, node and entry made for a family of values; nothing in it changes once added.
  struct Store {
    std::string bytes;                  // every key, one after the other
    std::vector<std::uint32_t> starts;  // where key number i begins in `bytes`
    // Entries in chunks that never move, a node's entries in one chunk; chunks grow from a few
    // entries (most stores hold a few keys) to a few thousand.
    std::vector<std::unique_ptr<Entry[]>> chunks;
    std::size_t capacity = 0;  // entries in the last chunk
    std::size_t used = 0;      // entries taken from the last chunk
    std::vector<Node> nodes;

    // Room for a small family of values from the start: most stores hold a few keys, and each
    // allocation costs (the sanitizers' most of all).
    Store() {
      bytes.reserve(256);
      starts.reserve(32);
      chunks.reserve(8);
      nodes.reserve(64);
    }

    std::uint32_t addKey(std::string_view key) {
      starts.push_back(static_cast<std::uint32_t>(bytes.size()));
      bytes += key;
      return static_cast<std::uint32_t>(starts.size() - 1);
    }

    // Key number `id`; valid until the next addKey.
    [[nodiscard]] std::string_view key(std::uint32_t id) const {
      const std::size_t end = id + 1 < starts.size() ? starts[id + 1] : bytes.size();
      return std::string_view(bytes).substr(starts[id], end - starts[id]);
    }

    std::uint32_t addNode(Kind kind, std::initializer_list<Entry> list) {
      Entry* first = take(list.size());
      std::copy(list.begin(), list.end(), first);
      nodes.push_back({kind, static_cast<std::uint32_t>(list.size()), first});
      return static_cast<std::uint32_t>(nodes.size() - 1);
    }

    std::uint32_t addNode(Kind kind, const Entry* list, std::size_t n) {
      Entry* first = take(n);
      std::copy(list, list + n, first);
      nodes.push_back({kind, static_cast<std::uint32_t>(n), first});
      return static_cast<std::uint32_t>(nodes.size() - 1);
    }

    // Tallies the keys under `node` against the sorted `keys`, walking both in order: `at` is the
    // first key not yet passed, and comes out past every key below the node's last entry's path. In
    // `taken` go the subtrees that hold exactly the keys of `keys` under their paths (the largest: one
    // that does drops those collected below it).
    Tally tally(std::uint32_t node, std::span<const std::string> keys, std::size_t& at,
                std::vector<Taken>& taken) const {
      Tally total;
      const Node n = nodes[node];
      const auto kept = [&](std::string_view key) {
        const bool found = at < keys.size() && keys[at] == key;
        if (found) ++at;
        return found;
      };
      for (std::uint32_t m = 0; m < n.count; ++m) {
        const Entry e = n.first[m];
        const std::string_view p = path(e);
        while (at < keys.size() && lessBytes(keys[at], p)) ++at;  // keys of none of its entries
        const std::size_t first = at;
        Tally t;
        if (e.child == kLeaf) {
          t = {1, kept(p)};
        } else {
          const std::size_t start = taken.size();
          if (nodes[e.child].kind == Kind::KeyNode) t = {1, kept(p)};
          const Tally below = tally(e.child, keys, at, taken);
          t.count += below.count;
          t.allKept = t.allKept && below.allKept;
          while (at < keys.size() && keys[at].starts_with(p)) ++at;  // under the path, not below it
          if (t.allKept && t.count == at - first) {
            taken.resize(start);
            taken.push_back({this, e});
          }
        }
        total.count += t.count;
        total.allKept = total.allKept && t.allKept;
      }
      return total;
    }

    // Entry `e` of store `from` as an entry of this store: itself when `from` is this store, otherwise
    // a copy of its subtree.
    Entry adopt(const Store& from, Entry e) {
      if (&from == this) return e;
      const std::uint32_t id = addKey(from.key(e.key));
      const std::uint32_t child = e.child == kLeaf ? kLeaf : copyFrom(from, e.child);
      return {id, e.length, child};
    }

    std::uint32_t copyFrom(const Store& from, std::uint32_t node) {
      const Node n = from.nodes[node];
      std::vector<Entry> entries;
      entries.reserve(n.count);
      for (std::uint32_t m = 0; m < n.count; ++m) entries.push_back(adopt(from, n.first[m]));
      return addNode(n.kind, entries.data(), entries.size());
    }

    // The node of `kind` at `depth` over items [lo, hi) (ascending paths that share their first
    // `depth` bytes, each a key or a whole subtree): an entry for each run of items with one byte at
    // `depth`, the item itself when it is alone, else a node at the run's common prefix (a KeyNode
    // when the first item is a key that ends there). The entries gather at the end of `scratch`,
    // which the nodes below use after them and give back.
    std::uint32_t buildAt(const std::vector<Entry>& items, std::size_t lo, std::size_t hi, std::size_t depth,
                          Kind kind, std::vector<Entry>& scratch) {
      const std::size_t mark = scratch.size();
      std::size_t i = lo;
      while (i < hi) {
        const unsigned char b = byteAt(path(items[i]), depth);
        std::size_t j = i + 1;
        while (j < hi && byteAt(path(items[j]), depth) == b) ++j;
        if (j - i == 1) {
          scratch.push_back(items[i]);
        } else {
          const std::string_view first = path(items[i]);
          const std::size_t common = mismatchFrom(depth + 1, first, path(items[j - 1]));
          const std::uint32_t child = first.size() == common
                                          ? buildAt(items, i + 1, j, common, Kind::KeyNode, scratch)
                                          : buildAt(items, i, j, common, Kind::Node, scratch);
          scratch.push_back({items[i].key, static_cast<std::uint32_t>(common), child});
        }
        i = j;
      }
      const std::uint32_t node = addNode(kind, scratch.data() + mark, scratch.size() - mark);
      scratch.resize(mark);
      return node;
    }

    // Room for `n` entries.
    Entry* take(std::size_t n) {
      if (chunks.empty() || used + n > capacity) {
        capacity = std::max(n, std::min<std::size_t>(2 * capacity + 8, 4096));
        chunks.push_back(std::make_unique_for_overwrite<Entry[]>(capacity));
        used = 0;
      }
      Entry* out = chunks.back().get() + used;
      used += n;
      return out;
    }

    // A copy of `node` as `kind`: `extra` put before entry `at` when there is one, entry `drop` left
    // out when given.
    std::uint32_t copyNode(std::uint32_t node, Kind kind,
                           std::optional<std::pair<std::size_t, Entry>> extra = {},
                           std::optional<std::size_t> drop = {}) {
      const Node n = nodes[node];
      const std::size_t count = n.count + (extra ? 1 : 0) - (drop ? 1 : 0);
      Entry* const first = take(count);
      Entry* out = first;
      for (std::uint32_t m = 0; m <= n.count; ++m) {
        if (extra && extra->first == m) *out++ = extra->second;
        if (m < n.count && drop != m) *out++ = n.first[m];
      }
      nodes.push_back({kind, static_cast<std::uint32_t>(count), first});
      return static_cast<std::uint32_t>(nodes.size() - 1);
    }

    Entry& entryOf(std::uint32_t node, std::size_t m) { return nodes[node].first[m]; }

    [[nodiscard]] std::string_view path(const Entry& e) const {
      return std::string_view(bytes).substr(starts[e.key], e.length);
    }

    [[nodiscard]] static unsigned char byteAt(std::string_view s, std::size_t i) {
      return static_cast<unsigned char>(s[i]);
    }

    // The entry of `node` whose path has byte `b` at `depth`, or its place in byte order when none has.
    [[nodiscard]] std::pair<std::size_t, bool> find(std::uint32_t node, std::size_t depth,
                                                    unsigned char b) const {
      const Node n = nodes[node];
      std::size_t m = 0;
      while (m < n.count && byteAt(path(n.first[m]), depth) < b) ++m;
      return {m, m < n.count && byteAt(path(n.first[m]), depth) == b};
    }

    // The first position from `start` on where `path` and `key` differ or one of them ends.
    static std::size_t mismatchFrom(std::size_t start, std::string_view path, std::string_view key) {
      std::size_t j = start;
      while (j < key.size() && j < path.size() && path[j] == key[j]) ++j;
      return j;
    }

    std::uint32_t insertAt(std::uint32_t node, std::size_t depth, std::uint32_t id) {
      const std::string_view added = key(id);
      const Entry fresh{id, static_cast<std::uint32_t>(added.size()), kLeaf};
      if (node == kLeaf) return addNode(Kind::KeyNode, {fresh});
      const Kind kind = nodes[node].kind;
      const auto [m, found] = find(node, depth, byteAt(added, depth));
      if (!found) return copyNode(node, kind, std::pair{m, fresh});  // a new entry, in byte order
      const Entry old = entryOf(node, m);
      const std::string_view s = path(old);
      const std::size_t j = mismatchFrom(depth + 1, s, added);
      Entry entry = old;
      if (j < added.size() && j < s.size()) {  // the keys branch at j
        const std::uint32_t x = byteAt(added, j) < byteAt(s, j) ? addNode(Kind::Node, {fresh, old})
                                                                : addNode(Kind::Node, {old, fresh});
        entry = {old.key, static_cast<std::uint32_t>(j), x};
      } else if (j == added.size() && j < s.size()) {  // the key ends inside the path
        entry = {id, static_cast<std::uint32_t>(added.size()), addNode(Kind::KeyNode, {old})};
      } else if (j == added.size()) {  // the key is the path
        if (old.child != kLeaf && nodes[old.child].kind == Kind::Node) {
          entry.child = copyNode(old.child, Kind::KeyNode);
        }
      } else {  // the path ends first
        entry.child = insertAt(old.child, s.size(), id);
      }
      const std::uint32_t out = copyNode(node, kind);
      entryOf(out, m) = entry;
      return out;
    }

    Outcome dropEntry(std::uint32_t node, std::size_t k) {
      const Node n = nodes[node];
      if (n.count <= 1) {
        if (n.kind == Kind::KeyNode) return {Outcome::What::Replaced, kLeaf};
        return {Outcome::What::Emptied, kLeaf};
      }
      return {Outcome::What::Replaced, copyNode(node, n.kind, {}, k)};
    }

    std::uint32_t replaceChild(std::uint32_t node, std::size_t k, std::uint32_t child) {
      const std::uint32_t out = copyNode(node, nodes[node].kind);
      entryOf(out, k).child = child;
      return out;
    }

    Outcome removeAt(std::uint32_t node, std::size_t depth, std::string_view key) {
      if (node == kLeaf) return {};
      const auto [k, found] = find(node, depth, byteAt(key, depth));
      if (!found) return {};
      const Entry e = entryOf(node, k);
      const std::string_view p = path(e);
      const std::size_t j = mismatchFrom(depth + 1, p, key);
      if (j < key.size() && j == p.size()) {  // the path ends first
        const Outcome below = removeAt(e.child, p.size(), key);
        if (below.what == Outcome::What::Emptied) return dropEntry(node, k);
        if (below.what == Outcome::What::Replaced)
          return {Outcome::What::Replaced, replaceChild(node, k, below.node)};
        return {};
      }
      if (j != key.size() || j != p.size()) return {};  // differs, or the key ends inside the path
      if (e.child == kLeaf) return dropEntry(node, k);
      if (nodes[e.child].kind == Kind::Node) return {};
      return {Outcome::What::Replaced, replaceChild(node, k, copyNode(e.child, Kind::Node))};
    }

    template <typename View>
    bool sameShape(std::uint32_t node, const View& view) const {
      const Node n = nodes[node];
      if ((n.kind == Kind::KeyNode) != view.keyNode() || n.count != view.size()) return false;
      for (std::uint32_t m = 0; m < n.count; ++m) {
        const Entry e = n.first[m];
        const std::string_view want = path(e);
        const std::string_view got = view.path(m);
        if (got.size() != want.size() || !std::equal(want.begin(), want.end(), got.begin())) return false;
        if ((e.child == kLeaf) != view.leaf(m)) return false;
        if (e.child != kLeaf && !sameShape(e.child, view.child(m))) return false;
      }
      return true;
    }

    template <typename Out>
    void dumpTo(Out& out, std::uint32_t node) const {
      const Node n = nodes[node];
      out += std::string_view(n.kind == Kind::KeyNode ? "KeyNode{" : "Node{");
      for (std::uint32_t m = 0; m < n.count; ++m) {
        const Entry e = n.first[m];
        if (m > 0) out += std::string_view(", ");
        appendEscaped(out, path(e));
        out += std::string_view(" -> ");
        if (e.child == kLeaf) {
          out += std::string_view("Leaf");
        } else {
          dumpTo(out, e.child);
        }
      }
      out += '}';
    }
  };

  ReferenceTrie(std::shared_ptr<Store> store, std::uint32_t root) : store_(std::move(store)), root_(root) {}

  std::shared_ptr<Store> store_;  // null for the empty shape
  std::uint32_t root_ = 0;
  // The dump, once asked for; shared with the copies made after that, which have the same shape.
  mutable std::shared_ptr<const std::string> text_;
};

inline std::string_view ReferenceTrie::Taken::path() const { return from->path(entry); }

}  // namespace stringset::oracle
