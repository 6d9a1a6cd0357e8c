// The union of two sets, made by laying one trie over the other.
//
// The walk pairs entries of the two tries that begin alike, starting with the two roots. For a pair
// (x of A, y of B), the union of their subtrees is:
//   - x itself when x and y are the same slot (the same node, or the same leaf string);
//   - a new node with the two entries when their paths part inside them;
//   - for the same path: the two nodes' entries merged by byte, the pairs of entries with the same
//     byte in turn unioned below; a leaf and a node give the node holding that key as well;
//   - when one path is a prefix of the other: the longer entry goes into the shorter one's node, as a
//     new entry, or unioned with the entry there that has its byte.
// Each union below answers whether it holds exactly the keys of its x, or of its y; a node whose
// entries all answer so for the same side is that side's node again, so an unchanged subtree is taken
// whole, never copied, and the result is an input itself when it adds nothing to it. A new node is
// made once, from its entries as they stand (subtrees of the inputs, new subtrees made below), and
// keeps the shape the keys call for: a Node left with one entry (from an input shaped by removals)
// gives way to that entry.
//
// A subtree that only one set has keys under is never entered: the walk visits the entries of the
// nodes the two tries both have paths through, once each. The walk keeps its pending pairs on an
// explicit stack, so it runs in bounded stack at any depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stringset/StringSet.hpp"
#include "stringset/detail/InlineStack.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace detail {
namespace {

// Which input's keys the union of two subtrees holds exactly (bits: it may be both). When it is both,
// the higher of the two subtrees stands for it (x when their paths are the same): kPreferB says that
// is y, whose path is the shorter.
enum Same : unsigned { kSameA = 1, kSameB = 2, kPreferB = 4 };

// The union of two subtrees x (of A) and y (of B): x itself when `same` has kSameA (and not
// kPreferB), else y itself when it has kSameB (no reference taken in either case), else `slot`, a new
// subtree with one reference.
struct Merged {
  Slot slot;
  unsigned same;
};

// One entry of a node being made: a subtree of an input (no reference taken yet) or one made here
// (`owned`: one reference held), and its distinguishing byte.
struct Entry {
  Slot slot;
  std::uint8_t byte;
  bool owned;
};

class Overlay {
 public:
  Overlay() = default;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
  // On std::bad_alloc, what was made so far goes; the inputs never changed.
  ~Overlay() { dropEntries(0); }

  // The union of the two roots.
  Merged run(NodeRep* ra, NodeRep* rb) {
    pushPair(ra, rb, true);
    Merged incoming{0, 0};
    bool pending = false;  // `incoming` is the answer of the frame just finished
    for (;;) {
      Merged out{0, 0};
      if (!advance(frames_.top(), pending ? &incoming : nullptr, out)) {
        pending = false;  // a frame was pushed: it runs next
        continue;
      }
      frames_.pop();
      if (frames_.empty()) return out;
      incoming = out;
      pending = true;
    }
  }

 private:
  enum class Step : std::uint8_t { Pair, IntoA, IntoB };
  // A pending union:
  //   Pair   two nodes with the same path, x of A and y of B, merged entry by entry (i, j: the next
  //          entries of each; `same`: what the entries so far let the union be);
  //   IntoA  A's node x and B's entry `other`, whose path continues x's at x's entry k;
  //   IntoB  B's node y and A's entry `other`, whose path continues y's at y's entry k.
  struct Frame {
    Step step;
    bool root;
    bool started;
    unsigned same;
    std::uint16_t i;
    std::uint16_t j;
    const NodeRep* x;
    const NodeRep* y;
    Slot other;
    std::size_t k;
    std::size_t first;  // Pair: where the frame's entries begin in entries_
  };

  void pushPair(const NodeRep* x, const NodeRep* y, bool root) {
    unsigned same = kSameA | kSameB;
    if (x->kind != y->kind) same = x->kind == Kind::KeyNode ? kSameA : kSameB;
    frames_.push({Step::Pair, root, false, same, 0, 0, x, y, 0, 0, entries_.size()});
  }

  void pushInto(Step step, const NodeRep* node, std::size_t k, Slot other) {
    const NodeRep* x = step == Step::IntoA ? node : nullptr;
    const NodeRep* y = step == Step::IntoB ? node : nullptr;
    frames_.push({step, false, false, 0, 0, 0, x, y, other, k, 0});
  }

  // Runs frame `f` on, given the answer of the frame it pushed last (if any). True when the frame is
  // done and `out` is its union; false when it pushed a frame of its own, which runs first.
  bool advance(Frame& f, const Merged* incoming, Merged& out) {
    if (f.step == Step::Pair) return advancePair(f, incoming, out);
    Merged r{0, 0};
    if (incoming != nullptr) {
      r = *incoming;
    } else {
      // The first run: start the union of the entry below with the other side's.
      const NodeRep* node = f.step == Step::IntoA ? f.x : f.y;
      const Slot child = node->slots()[f.k];
      const Slot a = f.step == Step::IntoA ? child : f.other;
      const Slot b = f.step == Step::IntoA ? f.other : child;
      if (!start(a, b, node->depth + 1, r)) return false;
    }
    out = f.step == Step::IntoA ? finishIntoA(f, r) : finishIntoB(f, r);
    return true;
  }

  bool advancePair(Frame& f, const Merged* incoming, Merged& out) {
    const std::size_t nx = f.x->size;
    const std::size_t ny = f.y->size;
    const std::uint8_t* bx = f.x->bytes();
    const std::uint8_t* by = f.y->bytes();
    if (incoming != nullptr) take(f, *incoming);
    if (!f.started) {
      f.started = true;
      prefetchChildren(f.x);
    }
    while (f.i < nx || f.j < ny) {
      if (f.j == ny || (f.i < nx && bx[f.i] < by[f.j])) {
        f.same &= ~unsigned{kSameB};
        add({f.x->slots()[f.i], bx[f.i], false});
        ++f.i;
      } else if (f.i == nx || by[f.j] < bx[f.i]) {
        f.same &= ~unsigned{kSameA};
        add({f.y->slots()[f.j], by[f.j], false});
        ++f.j;
      } else {
        const Slot a = f.x->slots()[f.i++];
        const Slot b = f.y->slots()[f.j++];
        Merged r{0, 0};
        if (!start(a, b, f.x->depth + 1, r)) return false;  // `f` may have moved: leave it be
        take(f, r);
      }
    }
    out = finishPair(f);
    return true;
  }

  // Takes the union of the entries of `f` last paired as the frame's next entry.
  void take(Frame& f, const Merged& r) {
    const Slot a = f.x->slots()[f.i - 1];
    const Slot b = f.y->slots()[f.j - 1];
    f.same &= r.same;
    const std::uint8_t byte = f.x->bytes()[f.i - 1];
    if ((r.same & kSameA) != 0 && (r.same & kPreferB) == 0) {
      add({a, byte, false});
    } else if ((r.same & kSameB) != 0) {
      add({b, byte, false});
    } else {
      add({r.slot, byte, true});
    }
  }

  Merged finishPair(Frame& f) {
    const std::size_t first = f.first;
    if ((f.same & kSameA) != 0) {
      dropEntries(first);
      return {nodeSlot(const_cast<NodeRep*>(f.x)), f.same};
    }
    if ((f.same & kSameB) != 0) {
      dropEntries(first);
      return {nodeSlot(const_cast<NodeRep*>(f.y)), kSameB};
    }
    const std::size_t n = entries_.size() - first;
    const Kind kind = f.x->kind == Kind::KeyNode || f.y->kind == Kind::KeyNode ? Kind::KeyNode : Kind::Node;
    if (!f.root && kind == Kind::Node && n == 1) {
      // The two nodes were Nodes of one entry each: the entry takes their place.
      const Entry e = entries_[first];
      if (!e.owned) retainSlot(e.slot);
      entries_.truncate(first);
      return {e.slot, 0};
    }
    NodeRep* node = makeFrom(kind, f.root ? nullptr : f.x->str, f.x->depth, first);
    return {nodeSlot(node), 0};
  }

  // A's node x with the union r of its entry k and B's entry `other` in that entry's place.
  static Merged finishIntoA(const Frame& f, const Merged& r) {
    const NodeRep* x = f.x;
    const bool givesWay = x->kind == Kind::Node && x->size == 1;
    if ((r.same & kSameA) != 0) {
      // x is higher than y: it stands for the union even when that is y's keys too
      return {nodeSlot(const_cast<NodeRep*>(x)), kSameA | (givesWay ? r.same & kSameB : 0)};
    }
    if (givesWay) return r;  // B's entry itself (kSameB) or the new subtree: the node had nothing else
    return {nodeSlot(replaced(x, f.k, (r.same & kSameB) != 0 ? f.other : r.slot, r.same != 0)), 0};
  }

  // B's node y with the union r of A's entry `other` and y's entry k in that entry's place.
  static Merged finishIntoB(const Frame& f, const Merged& r) {
    const NodeRep* y = f.y;
    const bool givesWay = y->kind == Kind::Node && y->size == 1;
    if ((r.same & kSameA) != 0 && givesWay) {
      // x's keys and, when they are y's too, y stands for them: it is the higher
      return {f.other, (r.same & kSameB) != 0 ? unsigned{kSameA | kSameB | kPreferB} : unsigned{kSameA}};
    }
    if ((r.same & kSameB) != 0) return {nodeSlot(const_cast<NodeRep*>(y)), kSameB};
    if (givesWay) return r;
    return {nodeSlot(replaced(y, f.k, (r.same & kSameA) != 0 ? f.other : r.slot, r.same != 0)), 0};
  }

  // A copy of `node` with `slot` at entry k: borrowed (a reference taken here) or owned (adopted).
  static NodeRep* replaced(const NodeRep* node, std::size_t k, Slot slot, bool borrowed) {
    if (borrowed) retainSlot(slot);
    Owned hold(slot);
    NodeRep* copy = withSlot(const_cast<NodeRep*>(node), k, slot, false);
    hold.release();
    return copy;
  }

  // Starts the union of x (of A) and y (of B), whose paths agree on their first `agreed` bytes at
  // least. True with the union in `out` when it needs no walk below; false when it pushed a frame.
  bool start(Slot x, Slot y, std::size_t agreed, Merged& out) {
    if (x == y) {
      out = {x, kSameA | kSameB};
      return true;
    }
    const std::string_view px = slotPath(x);
    const std::string_view py = slotPath(y);
    const std::size_t c = slotStr(x) == slotStr(y)
                              ? std::min(px.size(), py.size())
                              : agreed + commonPrefix(px.substr(agreed), py.substr(agreed));
    if (c < px.size() && c < py.size()) {
      out = {fork(x, y, c, static_cast<std::uint8_t>(px[c]), static_cast<std::uint8_t>(py[c])), 0};
      return true;
    }
    if (px.size() == py.size()) return samePath(x, y, out);
    if (px.size() < py.size()) return into(Step::IntoA, x, y, static_cast<std::uint8_t>(py[c]), out);
    return into(Step::IntoB, y, x, static_cast<std::uint8_t>(px[c]), out);
  }

  // A new Node at depth c whose two entries are x and y, with bytes bx and by there.
  Slot fork(Slot x, Slot y, std::size_t c, std::uint8_t bx, std::uint8_t by) {
    const std::size_t first = entries_.size();
    add({bx < by ? x : y, bx < by ? bx : by, false});
    add({bx < by ? y : x, bx < by ? by : bx, false});
    return nodeSlot(makeFrom(Kind::Node, slotStr(x), c, first));
  }

  // x and y have the same path.
  bool samePath(Slot x, Slot y, Merged& out) {
    if (isLeaf(x) && isLeaf(y)) {
      out = {x, kSameA | kSameB};
    } else if (isLeaf(x) || isLeaf(y)) {
      // A leaf and a node: the node holding the leaf's key too.
      const Slot node = isLeaf(x) ? y : x;
      NodeRep* n = slotNode(node);
      if (n->kind == Kind::KeyNode) {
        out = {node, isLeaf(x) ? unsigned{kSameB} : unsigned{kSameA}};
      } else {
        retainStr(n->str);
        out = {nodeSlot(withKind(n, Kind::KeyNode, n->str, false)), 0};
      }
    } else {
      pushPair(slotNode(x), slotNode(y), false);
      return false;
    }
    return true;
  }

  // `outer`'s path is a proper prefix of `inner`'s, whose byte after it is `byte`; `step` says which
  // input `outer` belongs to.
  bool into(Step step, Slot outer, Slot inner, std::uint8_t byte, Merged& out) {
    if (isLeaf(outer)) {
      // The leaf's key with the other entry below it: a KeyNode of one entry.
      const std::size_t first = entries_.size();
      add({inner, byte, false});
      out = {nodeSlot(makeFrom(Kind::KeyNode, leafStr(outer), strSize(leafStr(outer)), first)), 0};
      return true;
    }
    NodeRep* node = slotNode(outer);
    if (const std::size_t k = findChild(node, byte); k != kNone) {
      pushInto(step, node, k, inner);
      return false;
    }
    retainSlot(inner);
    Owned hold(inner);
    out = {nodeSlot(withInserted(node, lowerBound(node, byte), byte, inner, false)), 0};
    hold.release();
    return true;
  }

  // Adds `e` to the entries being gathered; an owned subtree is released if there is no room.
  void add(const Entry& e) {
    try {
      entries_.push(e);
    } catch (...) {
      if (e.owned) releaseSlot(e.slot);
      throw;
    }
  }

  // A new node of `kind` whose path is the first `depth` bytes of `str`, from the entries gathered
  // from `first` on, which it takes (the entries made here adopted, the others referenced anew).
  NodeRep* makeFrom(Kind kind, const StrRep* str, std::size_t depth, std::size_t first) {
    const std::size_t n = entries_.size() - first;
    auto* s = const_cast<StrRep*>(str);
    retainStr(s);
    NodeRep* node;
    try {
      node = allocNode(kind, s, depth, n);
    } catch (...) {
      releaseStr(s);
      dropEntries(first);
      throw;
    }
    Slot* slots = node->slots();
    std::uint8_t* bytes = node->bytes();
    for (std::size_t i = 0; i < n; ++i) {
      const Entry& e = entries_[first + i];
      if (!e.owned) retainSlot(e.slot);
      slots[i] = e.slot;
      bytes[i] = e.byte;
      node->count += slotCount(e.slot);
    }
    node->size = static_cast<std::uint16_t>(n);
    entries_.truncate(first);
    return node;
  }

  // Drops the entries gathered from `first` on, releasing those made here.
  void dropEntries(std::size_t first) noexcept {
    for (std::size_t i = first; i < entries_.size(); ++i) {
      if (entries_[i].owned) releaseSlot(entries_[i].slot);
    }
    entries_.truncate(first);
  }

  InlineStack<Frame, 32> frames_;
  InlineStack<Entry, 256> entries_;
};

}  // namespace
}  // namespace detail

using detail::Access;

StringSet setUnion(const StringSet& a, const StringSet& b) {
  if (identical(a, b) || b.empty()) return a;
  if (a.empty()) return b;
  detail::Overlay overlay;
  const detail::Merged m = overlay.run(Access::root(a), Access::root(b));
  if ((m.same & detail::kSameA) != 0 && (m.same & detail::kPreferB) == 0) return a;
  if ((m.same & detail::kSameB) != 0) return b;
  return Access::adopt(detail::slotNode(m.slot));
}

}  // namespace stringset
