// Two sets compared key by key: equality by contents and diff. (The set operations, which build a
// result, lay one trie over the other instead: see Overlay.cpp.)
//
// Each trie is read as a stream of entries in key order by a cursor (the walk from the root to the
// current entry, on an explicit stack). An entry with path p stands for its own key p when terminal
// and for every key of its subtree, all of which begin with p. At each step the two current entries
// are compared:
//   - the same slot word: the same node, or the same leaf string. Both sets hold exactly that subtree;
//     it is skipped without being entered;
//   - paths that part before either ends: the smaller entry's subtree is in its set alone, and no key
//     of the other set begins with its path; it is listed (diff) or ends the walk (==), and passed;
//   - one path a prefix of the other (or the same path): the shorter entry's own key is decided (alone
//     or, when both paths are that key, against the other's), and the shorter entry is entered, its
//     children coming next. Entries with the same path are both entered.
// Whenever a cursor enters a node, the node's path is a prefix of the other cursor's current path, and
// leaving nodes only shortens a cursor's walk, so the two nodes at the tops of the walks always have
// paths of which one begins with the other: the current paths agree on at least the shallower node's
// depth, and their comparison starts there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stringset/StringSet.hpp"
#include "stringset/detail/MemoryView.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset {
namespace detail {
namespace {

// Where a subtree or a key of the merged walk belongs.
enum Who : unsigned { kOnlyA = 1, kOnlyB = 2, kBoth = 4 };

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
    ListCursor c(node);
    return walk::forEachKeyBelowRoot(c, [&] { return visit_(context_, slotPath(c.slot()), side); });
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
  static bool samePath(Slot, Slot) noexcept { return true; }

 private:
  DiffVisit visit_;
  void* context_;
};

// --- equality by contents -------------------------------------------------------------------------------

// Stops at the first key in one set alone. Two entries with the same path hold every key of their sets
// that begins with it, so different counts there are a difference found without going further.
struct EqualSink {
  static bool whole(unsigned who, Slot) noexcept { return who == kBoth; }
  static bool key(unsigned who, const StrRep*, std::size_t) noexcept { return who == kBoth; }
  static bool run(unsigned, const NodeRep*, std::size_t, std::size_t) noexcept { return false; }
  static bool samePath(Slot x, Slot y) noexcept { return slotCount(x) == slotCount(y); }
};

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

}  // namespace stringset
