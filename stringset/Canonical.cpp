// A set in the shape that belongs to its keys: removals leave Nodes of one entry behind (they never
// merge nodes), and this walk lets each such Node's one child take its place. It also remakes the
// nodes that removals left holding memory for keys that are gone: a node whose string is no longer
// any key's below it, a block far larger than its entries, a copy that borrows from a wider base.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::Kind;
using detail::NodeRep;
using detail::Slot;

namespace {

/// The walk's state: the open nodes from the root down, and the finished entries of each, innermost
/// last. A finished entry is the slot that stands for its subtree in the result: the very slot it had
/// (not owned: the subtree keeps its shape) or a new one, owned by the walk until a node adopts it.
/// Whatever is still owned when the walk stops half way (for want of memory) is released.
class Canonicalizer {
 public:
  struct Result {
    Slot slot;
    bool owned;
  };

  Canonicalizer() = default;
  Canonicalizer(const Canonicalizer&) = delete;
  Canonicalizer& operator=(const Canonicalizer&) = delete;
  ~Canonicalizer() {
    for (const Result& r : results_) {
      if (r.owned) detail::releaseSlot(r.slot);
    }
  }

  /// The slot that stands for `root` in the result: `root` itself when its trie has the shape.
  Result run(NodeRep* root) {
    collectKeyStrings(root);
    open_.push_back({root, 0, 0});
    for (;;) {
      Open& top = open_.back();
      if (top.next < top.node->size) {
        const Slot s = top.node->slots()[top.next++];
        if (detail::isLeaf(s)) {
          results_.push_back({s, false});
        } else {
          NodeRep* child = detail::slotNode(s);
          open_.push_back({child, 0, results_.size()});
        }
        continue;
      }
      const Open done = top;
      open_.pop_back();
      const Result r = close(done, open_.empty());
      if (open_.empty()) return r;
      results_.push_back(r);
    }
  }

 private:
  /// The strings that are keys: every leaf's, and every key node's that is exactly its key. A walk of
  /// its own, in bounded stack; the strings are sorted for the look-ups.
  void collectKeyStrings(const NodeRep* root) {
    std::vector<const NodeRep*> work{root};
    while (!work.empty()) {
      const NodeRep* node = work.back();
      work.pop_back();
      if (node->kind == Kind::KeyNode && detail::strSize(node->str) == node->depth)
        keys_.push_back(node->str);
      for (std::size_t i = 0; i < node->size; ++i) {
        const Slot s = node->slots()[i];
        if (detail::isLeaf(s)) {
          keys_.push_back(detail::leafStr(s));
        } else {
          work.push_back(detail::slotNode(s));
        }
      }
    }
    std::sort(keys_.begin(), keys_.end());
  }

  [[nodiscard]] bool isKeyString(const detail::StrRep* str) const noexcept {
    return std::binary_search(keys_.begin(), keys_.end(), str);
  }

  struct Open {
    NodeRep* node;
    std::size_t next;   // the next entry to visit
    std::size_t first;  // where its entries' results begin in results_
  };

  /// The result of a node whose entries are all finished (their results at the end of results_).
  Result close(const Open& done, bool isRoot) {
    NodeRep* node = done.node;
    const std::size_t n = node->size;
    // A Node of one entry holds no key and parts nothing: its one child takes its place.
    if (!isRoot && node->kind == Kind::Node && n == 1) {
      const Result only = results_.back();
      results_.pop_back();
      return only;
    }
    // The node stays when its entries stay and it holds nothing for keys that are gone: its string is
    // a key's (a string outlives its key while a node holds it), its block fits its entries, and it
    // borrows from no wider base, which would keep the base's old children.
    bool same = true;
    for (std::size_t i = 0; i < n; ++i) same = same && results_[done.first + i].slot == node->slots()[i];
    const bool compact =
        (isRoot || isKeyString(node->str)) && !node->borrows && node->capacity() <= detail::roomFor(2 * n);
    if (same && compact) {
      results_.resize(done.first);  // none of them is owned: each is the node's own slot
      return {detail::nodeSlot(node), false};
    }
    // Rebuilt around the new slots: each slot that was the node's own gets a reference of its own
    // first, so that every result here is owned and released should the node not be made.
    std::vector<Slot> slots(n);
    for (std::size_t i = 0; i < n; ++i) {
      Result& r = results_[done.first + i];
      if (!r.owned) {
        detail::retainSlot(r.slot);
        r.owned = true;
      }
      slots[i] = r.slot;
    }
    // The string of the first entry, as fromList gives it (the root has none).
    detail::StrRep* str = isRoot ? nullptr : detail::slotStr(slots[0]);
    detail::retainStr(str);
    NodeRep* made;
    try {
      made = detail::makeNode(node->kind, str, node->depth, slots.data(), n);
    } catch (...) {
      detail::releaseStr(str);
      throw;
    }
    results_.resize(done.first);  // adopted by the new node
    return {detail::nodeSlot(made), true};
  }

  std::vector<const detail::StrRep*> keys_;
  std::vector<Open> open_;
  std::vector<Result> results_;
};

}  // namespace

StringSet canonical(const StringSet& set) {
  NodeRep* root = Access::root(set);
  if (root->size == 0) return set;
  Canonicalizer walk;
  const auto r = walk.run(root);
  if (!r.owned) return set;
  return Access::adopt(detail::slotNode(r.slot));
}

}  // namespace stringset
