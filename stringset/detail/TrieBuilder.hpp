// Building a trie from keys that come in ascending order: the construction behind fromList. It builds
// the one shape that belongs to the keys it is given: a node wherever two of them part or one ends
// where another goes on.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "stringset/detail/Node.hpp"

namespace stringset::detail {

class TrieBuilder {
 public:
  TrieBuilder() = default;
  TrieBuilder(const TrieBuilder&) = delete;
  TrieBuilder& operator=(const TrieBuilder&) = delete;
  /// Releases whatever was built and not handed out.
  ~TrieBuilder();

  /// A key (non-empty, greater than everything added before). Later keys may extend it. The bytes are
  /// read until finish(); a string is made of them only if the key ends up a leaf.
  void addKey(std::string_view key);

  /// The root of everything added (one reference; the empty root when nothing was). The builder is
  /// left empty. O(nodes built).
  NodeRep* finish();

 private:
  struct Open {
    std::size_t depth;
    const char* bytes;  // of a pending key (a terminal at `depth`), else null
    std::size_t firstEntry;
  };
  Slot close();
  void attach(Slot child);

  std::vector<Open> open_;     // the walk to the last item; entries of open nodes are in entries_
  std::vector<Slot> entries_;  // finished entries of every open node, innermost last
  std::string_view prev_;      // the last item's path
};

}  // namespace stringset::detail
