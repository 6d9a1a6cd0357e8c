// The canonical trie of keys that come in order, built in one pass: a node wherever two keys part or
// one ends where another goes on, and nowhere else. Internal.
//
// A node is open while keys below it may still come: `open_` holds the walk to the key before, and
// `pending_` the finished entries of every open node, innermost last. When the next key shares fewer
// bytes with the key before than an open node's depth, no later key reaches into that node: it is
// finished and becomes an entry of the node below it, which is opened at the depth where the two
// keys part unless one is open there already. The finished node always holds the key before, so that
// key's first bytes are the node's path, and a finished node with no entries is that key, a leaf.
//
// The builder decides the shape alone; what a finished leaf or node becomes is its sink's business
// (nodes in memory, records of a file image), as is the order of a node's entries: they come in the
// order of the keys. Keys in ascending order give the entries in ascending byte order, each node's
// own key before the keys below it; keys in descending order give them in descending byte order, and
// a node's own key after the keys below it, which then makes an open node a key.
#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>
#include <vector>

#include "stringset/detail/Assert.hpp"

namespace stringset::detail {

/// What the builder hands its finished leaves and nodes to. `Entry` is what a finished subtree is
/// as an entry of its parent:
///   leafOf(key, parent)                       the key `key`, an entry of the node at depth `parent`
///   nodeOf(path, parent, terminal, first, n)  the node whose path is `path` (its own key when
///                                             `terminal`), an entry of the node at depth `parent`,
///                                             holding the `n` entries at `first` (it adopts them)
///   rootOf(first, n)                          the root, of the `n` entries at `first` (none for no
///                                             keys); what it gives, finish() gives
///   discard(entry)                            lets go of an entry no node adopted (the build stopped)
template <typename S>
concept BuilderSink = requires(S& sink, std::string_view key, std::size_t depth, bool terminal,
                               typename S::Entry* first, std::size_t n) {
  { sink.leafOf(key, depth) } -> std::same_as<typename S::Entry>;
  { sink.nodeOf(key, depth, terminal, first, n) } -> std::same_as<typename S::Entry>;
  { sink.rootOf(first, n) } -> std::movable;
  sink.discard(*first);
};

template <BuilderSink Sink>
class CanonicalBuilder {
 public:
  using Entry = typename Sink::Entry;

  explicit CanonicalBuilder(Sink& sink) : sink_(sink) {}
  CanonicalBuilder(const CanonicalBuilder&) = delete;
  CanonicalBuilder& operator=(const CanonicalBuilder&) = delete;
  /// Hands the sink back every entry that no node adopted.
  ~CanonicalBuilder() {
    for (Entry& e : pending_) sink_.discard(e);
  }

  /// The next key, non-empty, which shares its first `shared` bytes with the key before (none for
  /// the first key) and comes after it in the order of the build. Its bytes are read until the next
  /// call. O(1) amortised beside the sink's work.
  void add(std::string_view key, std::size_t shared) {
    closeTo(shared);
    open(key, shared);
  }

  /// The first half of add(): finishes the open nodes deeper than `shared`, reading the key before,
  /// whose bytes may change once it returns (as a buffer that holds one key at a time is rewritten
  /// into the next). open() must follow.
  void closeTo(std::size_t shared) {
    STRINGSET_ASSERT(shared <= prev_.size());
    while (open_.back().depth > shared) {
      const Open top = open_.back();
      open_.pop_back();
      // The finished node and the next key part at `shared`: a node there holds both, its entries
      // starting with the one that takes the finished node's place.
      if (open_.back().depth < shared) open_.push_back({shared, top.firstEntry, false});
      attach(top);
    }
  }

  /// The second half of add(): opens `key`, or makes the node open at its end a key (a key that ends
  /// where the key before goes on, in a descending build).
  void open(std::string_view key, std::size_t shared) {
    STRINGSET_ASSERT(!key.empty() && open_.back().depth == shared);
    if (key.size() == shared) {
      open_.back().terminal = true;
    } else {
      open_.push_back({key.size(), pending_.size(), true});
    }
    prev_ = key;
  }

  /// Finishes every open node and gives what the sink's rootOf() gives. The builder is spent.
  auto finish() {
    while (open_.size() > 1) {
      const Open top = open_.back();
      open_.pop_back();
      attach(top);
    }
    auto root = sink_.rootOf(pending_.data(), pending_.size());
    pending_.clear();  // the root adopted them
    return root;
  }

 private:
  struct Open {
    std::size_t depth;
    std::size_t firstEntry;  // in `pending_`
    bool terminal;           // the node's path is a key
  };

  /// Makes the finished `top` an entry of the innermost open node.
  void attach(const Open& top) {
    // Room first, so that the entry made cannot be lost to a failed push.
    if (pending_.size() == pending_.capacity()) pending_.reserve(2 * pending_.size() + 16);
    const std::size_t parent = open_.back().depth;
    const std::size_t entries = pending_.size() - top.firstEntry;
    if (entries == 0) {
      STRINGSET_ASSERT(prev_.size() == top.depth);
      pending_.push_back(sink_.leafOf(prev_, parent));
      return;
    }
    const Entry made = sink_.nodeOf(prev_.substr(0, top.depth), parent, top.terminal,
                                    pending_.data() + top.firstEntry, entries);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(top.firstEntry), pending_.end());
    pending_.push_back(made);
  }

  Sink& sink_;
  std::vector<Open> open_{{0, 0, false}};  // the root, then the open nodes on the walk, innermost last
  std::vector<Entry> pending_;             // the finished entries of the open nodes, innermost last
  std::string_view prev_;                  // the key before the next one
};

}  // namespace stringset::detail
