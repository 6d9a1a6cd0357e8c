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
  for (const Open& o : open_) {
    if (o.whole != 0) releaseSlot(o.whole);
  }
}

void TrieBuilder::addKey(std::string_view key) {
  STRINGSET_ASSERT(!key.empty());
  add(key, {key.size(), key.data(), nullptr, 0, 0});
}

void TrieBuilder::addKey(const StrRep* str, std::size_t size) {
  STRINGSET_ASSERT(size > 0 && size <= strSize(str));
  add({strData(str), size}, {size, strData(str), str, 0, 0});
}

void TrieBuilder::addSlot(Slot slot) {
  add(slotPath(slot), {slotDepth(slot), nullptr, nullptr, slot, 0});
  retainSlot(slot);  // the builder's own reference, once nothing can fail any more
}

void TrieBuilder::add(std::string_view path, Open item) {
  STRINGSET_ASSERT(prev_.empty() || prev_ < path);
  if (open_.empty()) open_.push_back({0, nullptr, nullptr, 0, 0});
  const std::size_t shared = commonPrefix(prev_, path);
  STRINGSET_ASSERT(open_.back().whole == 0 ||
                   open_.back().depth > shared);  // nothing goes below a whole entry
  while (open_.back().depth > shared) {
    const Slot done = close();
    if (open_.back().depth < shared) {
      // The finished subtree and the new entry part at `shared`: a Node there holds both.
      Owned hold(done);
      open_.push_back({shared, nullptr, nullptr, 0, entries_.size()});
      hold.release();
    }
    attach(done);
  }
  item.firstEntry = entries_.size();
  open_.push_back(item);
  prev_ = path;
}

Slot TrieBuilder::close() {
  const Open top = open_.back();
  const std::size_t count = entries_.size() - top.firstEntry;
  Slot done;
  if (top.whole != 0) {
    STRINGSET_ASSERT(count == 0);
    done = top.whole;
  } else if (count == 0) {
    // A key that nothing extends is a leaf, whose string is exactly its key.
    if (top.str != nullptr && strSize(top.str) == top.depth) {
      retainStr(const_cast<StrRep*>(top.str));
      done = leafSlot(const_cast<StrRep*>(top.str));
    } else {
      done = leafSlot(newStr({top.bytes, top.depth}));
    }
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
