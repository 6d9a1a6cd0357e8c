// Building a trie from ascending entries in one pass.
//
// A node is open while entries below it may still come: `open_` holds the walk to the last entry, and
// `entries_` the finished entries of every open node, innermost last. When the next entry shares fewer
// bytes with the last one than an open node's depth, that node is finished and hung in its parent; a
// Node is opened where the two part, unless one is open there already. Only leaves get strings of
// their own; every inner node borrows its first entry's.
#include "stringset/detail/TrieBuilder.hpp"

#include "stringset/detail/Assert.hpp"

namespace stringset::detail {

TrieBuilder::~TrieBuilder() {
  for (const Slot s : entries_) releaseSlot(s);
}

void TrieBuilder::addKey(std::string_view key) {
  STRINGSET_ASSERT(!key.empty());
  STRINGSET_ASSERT(prev_.empty() || prev_ < key);
  if (open_.empty()) open_.push_back({0, nullptr, 0});
  const std::size_t shared = commonPrefix(prev_, key);
  while (open_.back().depth > shared) {
    const Slot done = close();
    if (open_.back().depth < shared) {
      // The finished subtree and the new entry part at `shared`: a Node there holds both.
      Owned hold(done);
      open_.push_back({shared, nullptr, entries_.size()});
      hold.release();
    }
    attach(done);
  }
  open_.push_back({key.size(), key.data(), entries_.size()});
  prev_ = key;
}

Slot TrieBuilder::close() {
  const Open top = open_.back();
  const std::size_t count = entries_.size() - top.firstEntry;
  Slot done;
  if (count == 0) {
    // A key that nothing extends is a leaf, whose string is exactly its key.
    done = leafSlot(newStr({top.bytes, top.depth}));
  } else {
    auto* str = const_cast<StrRep*>(slotStr(entries_[top.firstEntry]));
    retainStr(str);
    Owned hold(str);
    NodeRep* node = makeNode(top.bytes != nullptr ? Kind::KeyNode : Kind::Node, str, top.depth,
                             entries_.data() + top.firstEntry, count);
    hold.release();
    entries_.resize(top.firstEntry);
    done = nodeSlot(node);
  }
  open_.pop_back();
  return done;
}

void TrieBuilder::attach(Slot child) {
  Owned hold(child);
  entries_.push_back(child);
  hold.release();
}

NodeRep* TrieBuilder::finish() {
  if (open_.empty()) return &gEmptyNode;
  while (open_.size() > 1) attach(close());
  NodeRep* root = &gEmptyNode;
  if (!entries_.empty()) root = makeNode(Kind::Node, nullptr, 0, entries_.data(), entries_.size());
  entries_.clear();
  open_.clear();
  prev_ = {};
  return root;
}

}  // namespace stringset::detail
