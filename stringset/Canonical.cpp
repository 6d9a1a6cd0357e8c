// A set in the shape that belongs to its keys: removals leave Nodes of one entry behind (they never
// merge nodes), and this walk lets each such Node's one child take its place.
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
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i) same = results_[done.first + i].slot == node->slots()[i];
    if (same) {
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
    detail::retainStr(node->str);
    NodeRep* made;
    try {
      made = detail::makeNode(node->kind, node->str, node->depth, slots.data(), n);
    } catch (...) {
      detail::releaseStr(node->str);
      throw;
    }
    results_.resize(done.first);  // adopted by the new node
    return {detail::nodeSlot(made), true};
  }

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
