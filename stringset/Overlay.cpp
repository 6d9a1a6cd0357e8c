// Union, intersection and difference of two sets, made by laying one trie over the other.
//
// The walk pairs entries of the two tries that begin alike, starting with the two roots. For a pair
// (x of A, y of B):
//   - the same slot (the same node, or the same leaf string): both hold exactly that subtree;
//   - paths that part inside them: no key is in both subtrees;
//   - the same path: the two nodes' entries are merged by byte, the pairs of entries with the same
//     byte in turn combined below; a leaf and a node at one path, as the operation takes their keys;
//   - one path a proper prefix of the other: the longer entry meets, in the shorter one's node, the
//     entry that has its byte (or no entry, and so no key of the other side).
// Each result below answers whether it holds exactly the keys of its x, or of its y, or both; a node
// whose entries all answer so for the same side is that side's node again, so an unchanged subtree is
// taken whole, never copied, and a result is an input itself when it holds just that input's keys.
// A new node is made once, from its entries as they stand (subtrees of the inputs and subtrees made
// below), in the shape the keys call for: a Node left with one entry (below the root) gives way to
// that entry, a KeyNode left with none to a leaf of its key, a Node left with none to nothing.
//
// A subtree that only one set has keys under is never entered: the walk visits the entries of the
// nodes the two tries both have paths through, once each. Pending pairs sit on an explicit stack, so
// the walk runs in bounded stack at any depth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stringset/StringSet.hpp"
#include "stringset/detail/InlineStack.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace detail {
namespace {

enum class Op : std::uint8_t { Union, Intersection, Difference };

// Which input's keys a result holds exactly (bits: it may be both).
enum Same : unsigned { kSameA = 1, kSameB = 2 };

// The result for two subtrees x (of A) and y (of B): `same` says whether it holds exactly x's keys,
// or y's; `slot` is the subtree that stands for it (0: no key at all), a subtree of an input (no
// reference taken) or one made here (`owned`, one reference). A subtree of an input stands for it
// whenever one holds exactly its keys: of two such, the higher, and x at the same path. (cppcheck
// does not look into the templates that read the members.)
struct Merged {
  Slot slot;
  unsigned same;  // cppcheck-suppress unusedStructMember
  bool owned;     // cppcheck-suppress unusedStructMember
};

constexpr Merged kNothing{0, 0, false};

// A result that a subtree of an input stands for, and one made here.
constexpr Merged input(Slot s, unsigned same) noexcept { return {s, same, false}; }
constexpr Merged made(Slot s) noexcept { return {s, 0, true}; }

// One entry of a node being made: a subtree of an input (no reference taken yet) or one made here
// (`owned`: one reference held), and its distinguishing byte.
struct Entry {
  Slot slot;
  std::uint8_t byte;
  bool owned;  // cppcheck-suppress unusedStructMember
};

template <Op op>
class Overlay {
 public:
  Overlay() = default;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;
  // On std::bad_alloc, what was made so far goes; the inputs never changed.
  ~Overlay() { dropEntries(0); }

  // The result for the two roots.
  Merged run(NodeRep* ra, NodeRep* rb) {
    pushPair(ra, rb, true);
    Merged incoming = kNothing;
    bool pending = false;  // `incoming` is the answer of the frame just finished
    for (;;) {
      Merged out = kNothing;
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
  // A pending pair:
  //   Pair   two nodes with the same path, x of A and y of B, merged entry by entry (i, j: the next
  //          entries of each; `same`: what the entries so far let the result be);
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

  static bool keyed(const NodeRep* n) noexcept { return n->kind == Kind::KeyNode; }

  // Whether the result at two nodes of one path holds that path as a key, given which of them do.
  static constexpr bool keepsKey(bool inA, bool inB) noexcept {
    switch (op) {
      case Op::Union:
        return inA || inB;
      case Op::Intersection:
        return inA && inB;
      case Op::Difference:
        return inA && !inB;
    }
    return false;
  }
  // Whether an entry that one side alone has passes into the result.
  static constexpr bool keepsAlone(bool fromA) noexcept {
    return op == Op::Union || (op == Op::Difference && fromA);
  }

  void pushPair(const NodeRep* x, const NodeRep* y, bool root) {
    const bool key = keepsKey(keyed(x), keyed(y));
    unsigned same = (key == keyed(x) ? unsigned{kSameA} : 0u) | (key == keyed(y) ? unsigned{kSameB} : 0u);
    if (op == Op::Difference) same &= kSameA;
    frames_.push({.step = Step::Pair,
                  .root = root,
                  .started = false,
                  .same = same,
                  .i = 0,
                  .j = 0,
                  .x = x,
                  .y = y,
                  .other = 0,
                  .k = 0,
                  .first = entries_.size()});
  }

  void pushInto(Step step, const NodeRep* node, std::size_t k, Slot other) {
    const NodeRep* x = step == Step::IntoA ? node : nullptr;
    const NodeRep* y = step == Step::IntoB ? node : nullptr;
    frames_.push({.step = step,
                  .root = false,
                  .started = false,
                  .same = 0,
                  .i = 0,
                  .j = 0,
                  .x = x,
                  .y = y,
                  .other = other,
                  .k = k,
                  .first = 0});
  }

  // Runs frame `f` on, given the answer of the frame it pushed last (if any). True when the frame is
  // done and `out` is its result; false when it pushed a frame of its own, which runs first.
  bool advance(Frame& f, const Merged* incoming, Merged& out) {
    if (f.step == Step::Pair) return advancePair(f, incoming, out);
    Merged r = kNothing;
    if (incoming != nullptr) {
      r = *incoming;
    } else {
      // The first run: start the pair of the entry below and the other side's.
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
      if (op != Op::Intersection) prefetchChildren(f.x);
    }
    while (f.i < nx || f.j < ny) {
      if (f.j == ny || (f.i < nx && bx[f.i] < by[f.j])) {
        // An entry of x alone.
        if (keepsAlone(true)) {
          f.same &= ~unsigned{kSameB};
          add({f.x->slots()[f.i], bx[f.i], false});
        } else {
          f.same &= ~unsigned{kSameA};
        }
        ++f.i;
      } else if (f.i == nx || by[f.j] < bx[f.i]) {
        // An entry of y alone.
        if (keepsAlone(false)) {
          f.same &= ~unsigned{kSameA};
          add({f.y->slots()[f.j], by[f.j], false});
        } else {
          f.same &= ~unsigned{kSameB};
        }
        ++f.j;
      } else {
        const Slot a = f.x->slots()[f.i++];
        const Slot b = f.y->slots()[f.j++];
        Merged r = kNothing;
        if (!start(a, b, f.x->depth + 1, r)) return false;  // `f` may have moved: leave it be
        take(f, r);
      }
    }
    out = finishPair(f);
    return true;
  }

  // Takes the result for the entries of `f` last paired as the frame's next entry.
  void take(Frame& f, const Merged& r) {
    f.same &= r.same;
    if (r.slot != 0) add({r.slot, f.x->bytes()[f.i - 1], r.owned});
  }

  Merged finishPair(Frame& f) {
    const std::size_t first = f.first;
    if ((f.same & kSameA) != 0) {
      dropEntries(first);
      return input(nodeSlot(f.x), f.same);
    }
    if ((f.same & kSameB) != 0) {
      dropEntries(first);
      return input(nodeSlot(f.y), kSameB);
    }
    const std::size_t n = entries_.size() - first;
    const bool key = keepsKey(keyed(f.x), keyed(f.y));
    if (n == 0) {
      // Nothing below: the path's key alone, as a leaf, or no key at all.
      return key ? made(leafOfPath(f.x)) : kNothing;
    }
    if (!f.root && !key && n == 1) {
      // A Node of one entry: the entry takes its place.
      const Entry e = entries_[first];
      if (!e.owned) retainSlot(e.slot);
      entries_.truncate(first);
      return made(e.slot);
    }
    const Kind kind = key ? Kind::KeyNode : Kind::Node;
    NodeRep* node = makeFrom(kind, f.root ? nullptr : f.x->str, f.x->depth, first);
    return made(nodeSlot(node));
  }

  // A's node x, shorter than B's entry `other`, with r the result for x's entry k and `other`. A
  // Node of one entry (`givesWay`) holds just that entry's keys, and stands for them, being higher
  // than the entry and than `other`.
  static Merged finishIntoA(const Frame& f, const Merged& r) {
    const Slot x = nodeSlot(f.x);
    const bool givesWay = f.x->kind == Kind::Node && f.x->size == 1;
    if (givesWay) return (r.same & kSameA) != 0 ? input(x, r.same) : r;
    switch (op) {
      case Op::Union:
        // x's other entries and its own key stay.
        if ((r.same & kSameA) != 0) return input(x, kSameA);
        return made(nodeSlot(replaced(f.x, f.k, r)));
      case Op::Intersection:
        // Only what the entry and `other` share.
        return {r.slot, r.same & kSameB, r.owned};
      case Op::Difference:
        if ((r.same & kSameA) != 0) return input(x, kSameA);
        if (r.slot == 0) return made(pruned(f.x, f.k));
        return made(nodeSlot(replaced(f.x, f.k, r)));
    }
    return r;
  }

  // B's node y, shorter than A's entry `other`, with r the result for `other` and y's entry k.
  static Merged finishIntoB(const Frame& f, const Merged& r) {
    const Slot y = nodeSlot(f.y);
    const bool givesWay = f.y->kind == Kind::Node && f.y->size == 1;
    switch (op) {
      case Op::Union:
        if (givesWay) return (r.same & kSameB) != 0 ? input(y, r.same) : r;
        if ((r.same & kSameB) != 0) return input(y, kSameB);
        return made(nodeSlot(replaced(f.y, f.k, r)));
      case Op::Intersection:
        // Only what `other` and the entry share.
        if (givesWay) return (r.same & kSameB) != 0 ? input(y, r.same) : r;
        return {r.slot, r.same & kSameA, r.owned};
      case Op::Difference:
        return r;  // y's other keys, and its own, are none of other's
    }
    return r;
  }

  static Slot retained(Slot s) noexcept {
    retainSlot(s);
    return s;
  }

  // A copy of `node` with the subtree standing for `r` (not empty) at entry k.
  static NodeRep* replaced(const NodeRep* node, std::size_t k, const Merged& r) {
    return withSlot(node, k, Owned(r.owned ? r.slot : retained(r.slot)));
  }

  // `node` (below the root) without its entry k, in the shape the rest calls for: as a removal
  // leaves it, but a Node left with one entry gives way to that entry.
  static Slot pruned(const NodeRep* node, std::size_t k) {
    if (node->size == 2 && node->kind == Kind::Node) return retained(node->slots()[1 - k]);
    const Outcome out = withDropped(node, k);
    return out.emptied ? 0 : out.slot;
  }

  // `node` (below the root) without its own key, in the shape its entries call for.
  static Slot withoutKey(const NodeRep* node) {
    if (node->size == 1) return retained(node->slots()[0]);
    return nodeSlot(withKind(node, Kind::Node));
  }

  // `node` with its path as a key too.
  static Slot withKey(const NodeRep* node) { return nodeSlot(withKind(node, Kind::KeyNode)); }

  // Starts the pair of x (of A) and y (of B), whose paths agree on their first `agreed` bytes at
  // least. True with the result in `out` when it needs no walk below; false when it pushed a frame.
  bool start(Slot x, Slot y, std::size_t agreed, Merged& out) {
    if (x == y) {
      out = op == Op::Difference ? kNothing : input(x, kSameA | kSameB);
      return true;
    }
    const std::string_view px = slotPath(x);
    const std::string_view py = slotPath(y);
    const std::size_t c = slotStr(x) == slotStr(y)
                              ? std::min(px.size(), py.size())
                              : agreed + commonPrefix(px.substr(agreed), py.substr(agreed));
    if (c < px.size() && c < py.size()) {
      // No key in both.
      if (op == Op::Union) {
        out = made(fork(x, y, c, static_cast<std::uint8_t>(px[c]), static_cast<std::uint8_t>(py[c])));
      } else {
        out = op == Op::Difference ? input(x, kSameA) : kNothing;
      }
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
    if (!isLeaf(x) && !isLeaf(y)) {
      pushPair(slotNode(x), slotNode(y), false);
      return false;
    }
    if (isLeaf(x) && isLeaf(y)) {
      out = op == Op::Difference ? kNothing : input(x, kSameA | kSameB);
    } else if (isLeaf(x)) {
      // x's key against y's node.
      const NodeRep* n = slotNode(y);
      switch (op) {
        case Op::Union:
          out = keyed(n) ? input(y, kSameB) : made(withKey(n));
          break;
        case Op::Intersection:
          out = keyed(n) ? input(x, kSameA) : kNothing;
          break;
        case Op::Difference:
          out = keyed(n) ? kNothing : input(x, kSameA);
          break;
      }
    } else {
      // x's node against y's key.
      const NodeRep* n = slotNode(x);
      switch (op) {
        case Op::Union:
          out = keyed(n) ? input(x, kSameA) : made(withKey(n));
          break;
        case Op::Intersection:
          out = keyed(n) ? input(y, kSameB) : kNothing;
          break;
        case Op::Difference:
          out = keyed(n) ? made(withoutKey(n)) : input(x, kSameA);
          break;
      }
    }
    return true;
  }

  // `outer`'s path is a proper prefix of `inner`'s, whose byte after it is `byte`; `step` says which
  // input `outer` belongs to (IntoA: A's).
  bool into(Step step, Slot outer, Slot inner, std::uint8_t byte, Merged& out) {
    const std::size_t k = isLeaf(outer) ? kNone : findChild(slotNode(outer), byte);
    if (k != kNone) {
      pushInto(step, slotNode(outer), k, inner);
      return false;
    }
    // No key of `outer`'s subtree begins with `inner`'s path.
    if (op == Op::Intersection) {
      out = kNothing;
    } else if (op == Op::Difference) {
      out = input(step == Step::IntoA ? outer : inner, kSameA);
    } else if (isLeaf(outer)) {
      // The leaf's key with the other entry below it: a KeyNode of one entry.
      const std::size_t first = entries_.size();
      add({inner, byte, false});
      out = made(nodeSlot(makeFrom(Kind::KeyNode, leafStr(outer), strSize(leafStr(outer)), first)));
    } else {
      const NodeRep* node = slotNode(outer);
      retainSlot(inner);
      out = made(nodeSlot(withInserted(node, entryLowerBound(node, byte), byte, Owned(inner))));
    }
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
  NodeRep* makeFrom(Kind kind, StrRep* str, std::size_t depth, std::size_t first) {
    const std::size_t n = entries_.size() - first;
    retainStr(str);
    NodeRep* node;
    try {
      node = allocNode(kind, str, depth, n);
    } catch (...) {
      releaseStr(str);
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

// The result of `op` for two non-empty sets that are not the same set: an input itself when it holds
// just that input's keys (a first), empty() when it holds none.
template <Op op>
StringSet combine(const StringSet& a, const StringSet& b) {
  Overlay<op> overlay;
  const Merged m = overlay.run(Access::root(a), Access::root(b));
  if ((m.same & kSameA) != 0) return a;
  if ((m.same & kSameB) != 0) return b;
  if (m.slot == 0) return empty();
  if (!m.owned) retainSlot(m.slot);
  return Access::adopt(slotNode(m.slot));
}

}  // namespace
}  // namespace detail

StringSet setUnion(const StringSet& a, const StringSet& b) {
  if (identical(a, b) || b.empty()) return a;
  if (a.empty()) return b;
  return detail::combine<detail::Op::Union>(a, b);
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
