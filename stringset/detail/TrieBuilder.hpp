// Building a trie from entries that come in ascending order: the one construction behind fromList,
// loading a file and the set operations. It builds the one shape that belongs to the keys it is given:
// a node wherever two of them part or one ends where another goes on.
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
  /// A key that is the first `size` bytes of `str` (borrowed until finish()): as above, but a leaf
  /// whose key is the whole of `str` shares it.
  void addKey(const StrRep* str, std::size_t size);
  /// A whole entry of some trie, its subtree included (borrowed; the builder takes its own reference).
  /// It must be greater than everything added before, and nothing added later may begin with its path.
  void addSlot(Slot slot);

  /// The root of everything added (one reference; the empty root when nothing was). The builder is
  /// left empty. O(nodes built); the entries taken whole are not entered.
  NodeRep* finish();

 private:
  struct Open {
    std::size_t depth;
    const char* bytes;  // of a pending key (a terminal at `depth`), else null
    const StrRep* str;  // the key's string, when it has one
    Slot whole;         // an entry taken whole, else 0
    std::size_t firstEntry;
  };
  void add(std::string_view path, Open item);
  Slot close();
  void attach(Slot child);

  std::vector<Open> open_;     // the walk to the last item; entries of open nodes are in entries_
  std::vector<Slot> entries_;  // finished entries of every open node, innermost last
  std::string_view prev_;      // the last item's path
};

}  // namespace stringset::detail
