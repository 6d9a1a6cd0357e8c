// Reading a set: membership and structural equality.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/MemoryView.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset {

using detail::Access;
using detail::NodeRep;
using detail::Slot;

bool exists(const StringSet& set, std::string_view key) noexcept {
  return detail::walk::contains<detail::ReadView>(Access::root(set), key);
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

}  // namespace stringset
