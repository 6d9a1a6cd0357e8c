// Two sets walked together: equality by contents, diff, intersection and difference (the union, which
// keeps everything of both, lays one trie over the other instead: see Union.cpp).
//
// Each trie is read as a stream of entries in key order by a cursor (the walk from the root to the
// current entry, on an explicit stack). An entry with path p stands for its own key p when terminal
// and for every key of its subtree, all of which begin with p. At each step the two current entries
// are compared:
//   - the same slot word: the same node, or the same leaf string. Both sets hold exactly that subtree;
//     it is skipped (diff, ==, difference) or taken whole (intersection) without being entered;
//   - paths that part before either ends: the smaller entry's subtree is in its set alone, and no key
//     of the other set begins with its path; it is taken whole, dropped or listed, and passed;
//   - one path a prefix of the other (or the same path): the shorter entry's own key is decided (alone
//     or, when both paths are that key, against the other's), and the shorter entry is entered, its
//     children coming next. Entries with the same path are both entered.
// Whenever a cursor enters a node, the node's path is a prefix of the other cursor's current path, and
// leaving nodes only shortens a cursor's walk, so the two nodes at the tops of the walks always have
// paths of which one begins with the other: the current paths agree on at least the shallower node's
// depth, and their comparison starts there.
//
// The set operations collect what they keep, in key order, as items: a key as its string and length,
// a subtree taken whole as its slot. Each node a cursor entered opens a region of the result: the
// items that come while the walk stays below the node's path. When the region ends and nothing in it
// tells the result's keys there from the node's own (for an intersection, no key of the node's set
// alone; for a difference, no key that both sets hold), the node itself replaces the region's items;
// at the root the same test hands back an input as the result. Otherwise the region's items become one new
// node at the region's depth when they part there, as they do where a few keys changed (the trie builder
// makes them into a subtree when they part deeper), so each new node is made once, from entries that are
// still in the cache, and the result's root at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/TrieBuilder.hpp"

namespace stringset {
namespace detail {
namespace {

// Where a subtree or a key of the merged walk belongs (bits, so that a region can gather them).
enum Who : unsigned { kOnlyA = 1, kOnlyB = 2, kBoth = 4 };

enum class Side : std::uint8_t { A, B };

// One level of a cursor's walk: a node and the entry the walk is at.
struct Frame {
  const NodeRep* node;
  std::size_t index;
};

// One trie as a stream of entries in key order: the current entry, passing it with its subtree, or
// entering it (its children come next).
class Cursor {
 public:
  explicit Cursor(const NodeRep* root) {
    if (root->size != 0) walk_.push({root, 0});
  }
  [[nodiscard]] bool done() const noexcept { return walk_.empty(); }
  [[nodiscard]] const NodeRep* node() const noexcept { return walk_.top().node; }
  [[nodiscard]] std::size_t index() const noexcept { return walk_.top().index; }
  [[nodiscard]] Slot slot() const noexcept { return walk_.top().node->slots()[walk_.top().index]; }
  // The depth of the node that holds the current entry: every path from here on begins with its path.
  [[nodiscard]] std::size_t depth() const noexcept { return walk_.top().node->depth; }
  // Byte `d` (at most depth()) of the current entry's path, read from its node alone: the entry's
  // distinguishing byte, or a byte of the node's own path.
  [[nodiscard]] std::uint8_t byteAt(std::size_t d) const noexcept {
    const Frame& top = walk_.top();
    if (d == top.node->depth) return top.node->bytes()[top.index];
    return static_cast<std::uint8_t>(strData(top.node->str)[d]);
  }
  // The first entry from the current one on whose distinguishing byte is not below `b`.
  [[nodiscard]] std::size_t firstFrom(std::uint8_t b) const noexcept {
    const Frame& top = walk_.top();
    const std::uint8_t* bytes = top.node->bytes();
    std::size_t k = top.index + 1;
    while (k < top.node->size && bytes[k] < b) ++k;
    return k;
  }
  // Passes the current entry and the ones after it in its node, up to entry `end`.
  void passTo(std::size_t end) noexcept {
    walk_.top().index = end - 1;
    pass();
  }
  void pass() noexcept {
    while (!walk_.empty()) {
      Frame& top = walk_.top();
      if (++top.index < top.node->size) return;
      walk_.pop();
    }
  }
  // The current entry leads to an inner node.
  void enter() { walk_.push({slotNode(slot()), 0}); }

 private:
  InlineStack<Frame, 32> walk_;
};

inline bool lessByte(char x, char y) noexcept {
  return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
}

// The merged walk of the tries under `ra` and `rb`, reported to `sink`:
//   run(who, node, from, to)  the subtrees of entries from..to-1 of `node`, in one set alone;
//   whole(who, slot)          one whole subtree: in one set alone, or in both as the same slot (kBoth);
//   key(who, str, size)       one key (the first `size` bytes of `str`), the own key of an entry;
//   enter(side, slot)         the walk goes below an inner node of that side, its region begins;
//   samePath(x, y)            two different entries with the same path are about to be entered.
// Each report comes in ascending order of its path. Every step returns false as soon as a report
// does (the sink stopped the walk).
//
// The current paths agree on the first d bytes, d the shallower node's depth, and byte d of each is
// known from its node; when those bytes differ, the smaller side's entries up to the other's byte are
// in its set alone, decided without reading their children.
template <typename Sink>
class MergedWalk {
 public:
  MergedWalk(const NodeRep* ra, const NodeRep* rb, Sink& sink) : a_(ra), b_(rb), sink_(sink) {}

  // The whole walk: a step while both sides have entries, then the rest of the side left over.
  bool run() {
    while (!a_.done() && !b_.done()) {
      if (!step()) return false;
    }
    return rest(a_, kOnlyA) && rest(b_, kOnlyB);
  }

 private:
  // Compares the two current entries, reports what the comparison decides and moves past it.
  bool step() {
    const Slot x = a_.slot();
    const Slot y = b_.slot();
    if (x == y) return same(x);
    const std::size_t d = std::min(a_.depth(), b_.depth());
    const std::uint8_t bx = a_.byteAt(d);
    const std::uint8_t by = b_.byteAt(d);
    if (bx != by) return aloneRun(bx < by ? a_ : b_, bx < by ? kOnlyA : kOnlyB, d, bx < by ? by : bx);
    const std::string_view px = slotPath(x);
    const std::string_view py = slotPath(y);
    const std::size_t c = agreed(x, y, px, py, d);
    if (c < px.size() && c < py.size()) {
      return lessByte(px[c], py[c]) ? aloneWhole(a_, kOnlyA, x) : aloneWhole(b_, kOnlyB, y);
    }
    return nested(x, y, px.size() <= py.size(), py.size() <= px.size());
  }

  // The same subtree on both sides: reported whole, and passed on both.
  bool same(Slot x) {
    if (!sink_.whole(kBoth, x)) return false;
    a_.pass();
    b_.pass();
    return true;
  }

  // The paths part at `d`, where `alone`'s byte is below the other side's `other`: its entries up to
  // that byte are its set's alone. At its node's depth the run ends at the other side's byte; deeper,
  // every later entry of the node shares the byte that put it first.
  bool aloneRun(Cursor& alone, unsigned who, std::size_t d, std::uint8_t other) {
    const std::size_t end = alone.depth() == d ? alone.firstFrom(other) : alone.node()->size;
    if (!sink_.run(who, alone.node(), alone.index(), end)) return false;
    alone.passTo(end);
    return true;
  }

  // How many bytes the paths `px` of `x` and `py` of `y`, which agree on their first d + 1, agree on.
  static std::size_t agreed(Slot x, Slot y, std::string_view px, std::string_view py,
                            std::size_t d) noexcept {
    if (slotStr(x) == slotStr(y)) return std::min(px.size(), py.size());  // prefixes of one string
    return d + 1 + commonPrefix(px.substr(d + 1), py.substr(d + 1));
  }

  // The paths part inside them: the smaller entry `s`, with its subtree, is its set's alone.
  bool aloneWhole(Cursor& alone, unsigned who, Slot s) {
    if (!sink_.whole(who, s)) return false;
    alone.pass();
    return true;
  }

  // One path is a prefix of the other, or both are the same: the shorter entry (both, for the same
  // path) has its own key decided and is entered, or passed when it is a leaf.
  bool nested(Slot x, Slot y, bool goA, bool goB) {
    const bool tx = goA && slotTerminal(x);
    const bool ty = goB && slotTerminal(y);
    if (goA && goB && !sink_.samePath(x, y)) return false;
    if (goA && !isLeaf(x)) sink_.enter(Side::A, x, a_.depth(), a_.byteAt(a_.depth()));
    if (goB && !isLeaf(y)) sink_.enter(Side::B, y, b_.depth(), b_.byteAt(b_.depth()));
    if (!ownKey(x, y, tx, ty)) return false;
    if (goA) advance(a_, x);
    if (goB) advance(b_, y);
    return true;
  }

  // The own key of the entries being entered or passed, reported once: as in both sets when both
  // are terminal (their paths are then the same), else as in the set of the one that is.
  bool ownKey(Slot x, Slot y, bool tx, bool ty) {
    if (tx && ty) return sink_.key(kBoth, slotStr(x), slotDepth(x));
    if (tx) return sink_.key(kOnlyA, slotStr(x), slotDepth(x));
    if (ty) return sink_.key(kOnlyB, slotStr(y), slotDepth(y));
    return true;
  }

  // Moves `side` past its current entry `s`: into it, or past it when it is a leaf.
  static void advance(Cursor& side, Slot s) {
    if (isLeaf(s)) {
      side.pass();
    } else {
      side.enter();
    }
  }

  // The entries left on one side once the other is done: its set's alone, a node's worth at a time.
  bool rest(Cursor& side, unsigned who) {
    while (!side.done()) {
      const std::size_t end = side.node()->size;
      if (!sink_.run(who, side.node(), side.index(), end)) return false;
      side.passTo(end);
    }
    return true;
  }

  Cursor a_;
  Cursor b_;
  Sink& sink_;
};

// The merged walk of the tries under `ra` and `rb`, reported to `sink`: true at the end, false when
// the sink stopped it.
template <typename Sink>
bool mergeWalk(const NodeRep* ra, const NodeRep* rb, Sink& sink) {
  MergedWalk<Sink> walk(ra, rb, sink);
  return walk.run();
}

// --- diff ---------------------------------------------------------------------------------------------

class DiffSink {
 public:
  DiffSink(DiffVisit visit, void* context) noexcept : visit_(visit), context_(context) {}
  bool whole(unsigned who, Slot s) {
    if (who == kBoth) return true;
    const DiffSide side = who == kOnlyA ? DiffSide::OnlyInA : DiffSide::OnlyInB;
    if (isLeaf(s)) return visit_(context_, strView(leafStr(s)), side);
    // Every key of the subtree, in order: an entry's own key before the keys below it.
    const NodeRep* node = slotNode(s);
    if (node->kind == Kind::KeyNode && !visit_(context_, {strData(node->str), node->depth}, side))
      return false;
    walk_.push({node, 0});
    while (!walk_.empty()) {
      Frame& top = walk_.top();
      if (top.index == top.node->size) {
        walk_.pop();
        continue;
      }
      const Slot child = top.node->slots()[top.index++];
      if (isLeaf(child)) {
        if (!visit_(context_, strView(leafStr(child)), side)) return false;
        continue;
      }
      const NodeRep* inner = slotNode(child);
      if (inner->kind == Kind::KeyNode && !visit_(context_, {strData(inner->str), inner->depth}, side)) {
        return false;
      }
      walk_.push({inner, 0});
    }
    return true;
  }
  bool key(unsigned who, const StrRep* str, std::size_t size) {
    if (who == kBoth) return true;
    return visit_(context_, {strData(str), size}, who == kOnlyA ? DiffSide::OnlyInA : DiffSide::OnlyInB);
  }
  bool run(unsigned who, const NodeRep* node, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (!whole(who, node->slots()[i])) return false;
    }
    return true;
  }
  void enter(Side, Slot, std::size_t, std::uint8_t) noexcept {}
  static bool samePath(Slot, Slot) noexcept { return true; }

 private:
  DiffVisit visit_;
  void* context_;
  InlineStack<Frame, 32> walk_;
};

// --- equality by contents -------------------------------------------------------------------------------

// Stops at the first key in one set alone. Two entries with the same path hold every key of their sets
// that begins with it, so different counts there are a difference found without going further.
struct EqualSink {
  static bool whole(unsigned who, Slot) noexcept { return who == kBoth; }
  static bool key(unsigned who, const StrRep*, std::size_t) noexcept { return who == kBoth; }
  static bool run(unsigned, const NodeRep*, std::size_t, std::size_t) noexcept { return false; }
  static void enter(Side, Slot, std::size_t, std::uint8_t) noexcept {}
  static bool samePath(Slot x, Slot y) noexcept { return slotCount(x) == slotCount(y); }
};

// --- intersection, difference ---------------------------------------------------------------------

enum class Op { Intersection, Difference };

template <Op op>
class CombineSink {
 public:
  CombineSink() = default;
  CombineSink(const CombineSink&) = delete;
  CombineSink& operator=(const CombineSink&) = delete;
  ~CombineSink() { releaseOwned(0); }

  bool whole(unsigned who, Slot s) {
    note(who, slotPath(s));
    if (keeps(who)) items_.push_back({s, kWhole, kNoDepth, 0});
    return true;
  }
  bool key(unsigned who, const StrRep* str, std::size_t size) {
    note(who, {strData(str), size});
    if (keeps(who)) items_.push_back({leafSlot(const_cast<StrRep*>(str)), size, kNoDepth, 0});
    return true;
  }
  // The entries of a run part at the node's depth, so a region deeper than the node holds at most
  // the first of them; only then is the first entry's path read.
  bool run(unsigned who, const NodeRep* node, std::size_t from, std::size_t to) {
    const std::size_t d = node->depth;
    const Slot* slots = node->slots();
    bool firstIsDeeper = false;
    while (!regions_.empty() && regions_.back().path.size() > d) {
      if (startsWith(slotPath(slots[from]), regions_.back().path)) {
        firstIsDeeper = true;
        break;
      }
      close();
    }
    if (!firstIsDeeper) {
      const std::string_view path = d == 0 ? std::string_view() : std::string_view(strData(node->str), d);
      closeOutside(path);
    }
    mark(who);
    if (keeps(who)) items_.push_back({slots[from], kWhole, d, node->bytes()[from]});
    if (firstIsDeeper && from + 1 < to) {
      while (!regions_.empty() && regions_.back().path.size() > d) close();
      mark(who);
    }
    if (keeps(who)) {
      for (std::size_t i = from + 1; i < to; ++i) items_.push_back({slots[i], kWhole, d, node->bytes()[i]});
    }
    return true;
  }
  // `s` is an entry of a node of depth `depth`, where its byte is `byte`.
  void enter(Side side, Slot s, std::size_t depth, std::uint8_t byte) {
    if (op == Op::Difference && side == Side::B) return;  // the result never is a subtree of b
    const std::string_view path = slotPath(s);
    closeOutside(path);
    regions_.push_back({s, path, side, items_.size(), 0, depth, byte});
  }
  static bool samePath(Slot, Slot) noexcept { return true; }

  // The result's root, with one reference for the caller.
  NodeRep* finish(NodeRep* ra, NodeRep* rb) {
    while (!regions_.empty()) close();
    if (!spoils(Side::A, seen_)) {
      retainRoot(ra);
      return ra;
    }
    if (op != Op::Difference && !spoils(Side::B, seen_)) {
      retainRoot(rb);
      return rb;
    }
    if (items_.empty()) return &gEmptyNode;
    if (const Slot root = buildNode(0, 0, Kind::Node, nullptr); root != 0) return slotNode(root);
    return build(0);  // the items part below the root in ways that need new nodes
  }

 private:
  static constexpr std::size_t kWhole = 0;                             // a subtree of an input
  static constexpr std::size_t kOwned = static_cast<std::size_t>(-1);  // a subtree built here
  static constexpr std::size_t kNoDepth = static_cast<std::size_t>(-1);
  // A subtree taken whole (kWhole: borrowed from an input; kOwned: built here, one reference held),
  // or a key: the first `size` bytes of the string leafStr(slot).
  struct Item {
    Slot slot;
    std::size_t size;
    std::size_t depth;  // the path's byte at this depth is `byte` (kNoDepth: not known)
    std::uint8_t byte;
  };
  // The part of the result below an entered node of one input.
  struct Region {
    Slot slot;
    std::string_view path;
    Side side;
    std::size_t firstItem;
    unsigned seen;      // Who bits of everything reported in the region
    std::size_t depth;  // the depth of the node that holds the entry, and the entry's byte there
    std::uint8_t byte;
  };

  static constexpr bool keeps(unsigned who) noexcept {
    switch (op) {
      case Op::Intersection:
        return who == kBoth;
      case Op::Difference:
        return who == kOnlyA;
    }
    return false;
  }
  // True when what was seen below a node of `side` makes the result there differ from the node.
  static constexpr bool spoils(Side side, unsigned seen) noexcept {
    switch (op) {
      case Op::Intersection:
        return (seen & (side == Side::A ? kOnlyA : kOnlyB)) != 0;
      case Op::Difference:
        return side == Side::B || (seen & kBoth) != 0;
    }
    return true;
  }

  static void prefetch(const void* p) noexcept {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
  }

  static bool startsWith(std::string_view s, std::string_view prefix) noexcept {
    if (s.size() < prefix.size()) return false;
    return s.data() == prefix.data() || std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
  }

  static std::string_view itemPath(const Item& item) noexcept {
    return item.size == kWhole || item.size == kOwned
               ? slotPath(item.slot)
               : std::string_view(strData(leafStr(item.slot)), item.size);
  }

  void mark(unsigned who) noexcept { (regions_.empty() ? seen_ : regions_.back().seen) |= who; }

  void note(unsigned who, std::string_view path) {
    closeOutside(path);
    mark(who);
  }

  // Ends the regions that `path` (the next report's) is not below.
  void closeOutside(std::string_view path) {
    while (!regions_.empty() && !startsWith(path, regions_.back().path)) close();
  }

  // Releases the subtrees built here among the items from `first` on.
  void releaseOwned(std::size_t first) noexcept {
    for (std::size_t i = first; i < items_.size(); ++i) {
      if (items_[i].size == kOwned) releaseSlot(items_[i].slot);
    }
  }

  // Replaces the items from `first` on by the one subtree `slot` (kWhole or kOwned).
  void replaceItems(std::size_t first, const Item& item) noexcept {
    releaseOwned(first);
    items_.resize(first);
    items_.push_back(item);  // the items replaced were at least one: there is room
  }

  // Ends the innermost region, with its twin when both inputs entered the same path. When the result
  // there holds just one node's keys, that node replaces the region's items; otherwise the items
  // become the node they call for at the region's depth, when they are its entries as they stand.
  void close() {
    Region r = regions_.back();
    regions_.pop_back();
    if (!regions_.empty() && regions_.back().path.size() == r.path.size() &&
        regions_.back().firstItem == r.firstItem) {
      const Region twin = regions_.back();  // entered just before, by the other side, a
      regions_.pop_back();
      r.seen |= twin.seen;
      if (!spoils(twin.side, r.seen)) {
        const unsigned seen = r.seen;
        r = twin;
        r.seen = seen;
      }
    }
    (regions_.empty() ? seen_ : regions_.back().seen) |= r.seen;
    if (!spoils(r.side, r.seen)) {
      replaceItems(r.firstItem, {r.slot, kWhole, r.depth, r.byte});
      return;
    }
    if (items_.size() - r.firstItem < 2) return;  // one item stands for itself
    const Item& first = items_[r.firstItem];
    const bool keyed = first.size == r.path.size();  // the first item is the region's own key
    // The new node's path is the region's: the string of the key, or of the entered node, has it.
    const StrRep* str = keyed ? leafStr(first.slot) : slotStr(r.slot);
    const std::size_t from = r.firstItem + (keyed ? 1 : 0);
    Slot node = buildNode(from, r.path.size(), keyed ? Kind::KeyNode : Kind::Node, str);
    if (node == 0) node = buildSubtree(r.firstItem);
    replaceItems(r.firstItem, {node, kOwned, r.depth, r.byte});
  }

  // The subtree of the items from `first` on, which all begin with one path, made by the builder:
  // the one entry of the root it builds.
  Slot buildSubtree(std::size_t first) {
    NodeRep* root = build(first);
    const Slot entry = root->slots()[0];
    retainSlot(entry);
    releaseRoot(root);
    return entry;
  }

  // The trie of the items from `first` on, made by the builder (one reference).
  NodeRep* build(std::size_t first) {
    constexpr std::size_t kAhead = 8;
    TrieBuilder builder;
    const std::size_t n = items_.size();
    for (std::size_t i = first; i < n; ++i) {
      if (i + kAhead < n) prefetch(&slotRefs(items_[i + kAhead].slot));
      const Item& item = items_[i];
      if (item.size == kWhole || item.size == kOwned) {
        builder.addSlot(item.slot);
      } else {
        builder.addKey(leafStr(item.slot), item.size);
      }
    }
    return builder.finish();
  }

  // A new node of `kind` at `depth` whose entries are the items from `from` on, when each of them is
  // one entry: their paths part at `depth`. A Node needs two entries (the root one), a KeyNode one,
  // so that the node is where the keys call for it. Returns 0 (and builds nothing) otherwise. The
  // node's string is `pathStr`, whose first `depth` bytes are its path (null for the root).
  Slot buildNode(std::size_t from, std::size_t depth, Kind kind, const StrRep* pathStr) {
    const std::size_t n = items_.size() - from;
    const std::size_t least = kind == Kind::KeyNode || depth == 0 ? 1 : 2;
    if (n < least || n > 256) return 0;
    for (std::size_t i = from; i < items_.size(); ++i) prefetch(&slotRefs(items_[i].slot));
    int prev = -1;
    for (std::size_t i = from; i < items_.size(); ++i) {
      // Entries of an input node at this depth bring their byte along; only the others are read.
      int b = items_[i].byte;
      if (items_[i].depth != depth) {
        const std::string_view path = itemPath(items_[i]);
        if (path.size() <= depth) return 0;
        b = static_cast<unsigned char>(path[depth]);
      }
      if (b <= prev) return 0;
      prev = b;
    }
    // The entries' references: taken from the subtrees built here, new ones for the rest.
    slots_.resize(n);
    std::size_t made = 0;
    const auto undo = [&] {
      for (std::size_t i = 0; i < made; ++i) {
        if (items_[from + i].size != kOwned) releaseSlot(slots_[i]);
      }
    };
    try {
      for (; made < n; ++made) {
        const Item& item = items_[from + made];
        if (item.size == kWhole) {
          retainSlot(item.slot);
          slots_[made] = item.slot;
        } else if (item.size == kOwned) {
          slots_[made] = item.slot;
        } else if (StrRep* leafKey = leafStr(item.slot); strSize(leafKey) == item.size) {
          retainStr(leafKey);
          slots_[made] = leafSlot(leafKey);
        } else {
          slots_[made] = leafSlot(newStr({strData(leafKey), item.size}));
        }
      }
      auto* nodeStr = const_cast<StrRep*>(pathStr);
      retainStr(nodeStr);
      Owned holdStr(nodeStr);
      NodeRep* node = makeNode(kind, nodeStr, depth, slots_.data(), n);
      holdStr.release();
      // The node holds the entries' references now, those of the subtrees built here included.
      for (std::size_t i = from; i < items_.size(); ++i) {
        if (items_[i].size == kOwned) items_[i].size = kWhole;
      }
      return nodeSlot(node);
    } catch (...) {
      undo();
      throw;
    }
  }

  std::vector<Item> items_;
  std::vector<Region> regions_;
  std::vector<Slot> slots_;  // the entries of a node being built
  unsigned seen_ = 0;        // Who bits of everything reported
};

template <Op op>
StringSet combine(const StringSet& a, const StringSet& b) {
  NodeRep* ra = Access::root(a);
  NodeRep* rb = Access::root(b);
  CombineSink<op> sink;
  mergeWalk(ra, rb, sink);
  return Access::adopt(sink.finish(ra, rb));
}

}  // namespace

bool diffWalk(const StringSet& a, const StringSet& b, DiffVisit visit, void* context) {
  const NodeRep* ra = Access::root(a);
  const NodeRep* rb = Access::root(b);
  if (ra == rb) return true;
  DiffSink sink(visit, context);
  return mergeWalk(ra, rb, sink);
}

}  // namespace detail

using detail::Access;
using detail::NodeRep;

bool operator==(const StringSet& a, const StringSet& b) {
  const NodeRep* ra = Access::root(a);
  const NodeRep* rb = Access::root(b);
  if (ra == rb) return true;
  if (ra->count != rb->count) return false;
  detail::EqualSink sink;
  return detail::mergeWalk(ra, rb, sink);
}

StringSet setIntersection(const StringSet& a, const StringSet& b) {
  if (identical(a, b)) return a;
  if (a.empty() || b.empty()) return empty();
  return detail::combine<detail::Op::Intersection>(a, b);
}

StringSet setDifference(const StringSet& a, const StringSet& b) {
  if (identical(a, b) || a.empty()) return empty();
  if (b.empty()) return a;
  return detail::combine<detail::Op::Difference>(a, b);
}

}  // namespace stringset
