// The set as a container: ordered iteration, bounds, counts, rank and selection, prefix ranges and
// the prefixes of a text.
//
// An iterator is the walk from the root to its key: one frame (node, entry) per level, the top frame's
// entry being the key. Listing order is pre-order over entries in stored order: an entry's own key (when
// its child is terminal), then the keys below it, then the next entry.
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "stringset/StringSet.hpp"
#include "stringset/detail/MemoryView.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset {

using detail::Access;
using detail::NodeRep;
using detail::ReadView;
using detail::Slot;

// --- the iterator's walk ------------------------------------------------------------------------------

StringSet::const_iterator::const_iterator(const const_iterator& other) : root_(other.root_), size_(0) {
  // Only a walk longer than kInline needs the heap, and the new array is exactly as long as the
  // walk, so the next push on such a copy has to grow it.
  if (other.size_ > kInline) {
    frames_ = new Frame[other.size_];
    cap_ = other.size_;
  }
  // Frames are copied as plain bytes and take no reference to their nodes, so something else must
  // keep those nodes alive while the iterator is in use.
  std::memcpy(static_cast<void*>(frames_), other.frames_, other.size_ * sizeof(Frame));
  size_ = other.size_;
}

StringSet::const_iterator::const_iterator(const_iterator&& other) noexcept { takeWalk(other); }

StringSet::const_iterator& StringSet::const_iterator::operator=(const const_iterator& other) {
  if (this != &other) {
    // The copy is made before this iterator changes, so if its allocation throws, the old position
    // is still intact.
    const_iterator copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringSet::const_iterator& StringSet::const_iterator::operator=(const_iterator&& other) noexcept {
  if (this != &other) {
    // The heap array must go before takeWalk, which overwrites frames_ without freeing it. The
    // self-assignment test above keeps the walk from being freed and then taken from itself.
    if (frames_ != inline_) delete[] frames_;
    takeWalk(other);
  }
  return *this;
}

// Takes `other`'s walk, leaving it at the end; this iterator holds no heap frames.
void StringSet::const_iterator::takeWalk(const_iterator& other) noexcept {
  root_ = other.root_;
  size_ = other.size_;
  // A heap array changes hands by pointer, and the source goes back to its inline buffer so that
  // its destructor doesn't free the array. Inline frames live inside the other iterator and have
  // to be copied.
  if (other.frames_ != other.inline_) {
    frames_ = std::exchange(other.frames_, other.inline_);
    cap_ = std::exchange(other.cap_, kInline);
  } else {
    frames_ = inline_;
    cap_ = kInline;
    std::memcpy(static_cast<void*>(inline_), other.inline_, size_ * sizeof(Frame));
  }
  // No frames means the end position. The source keeps its root_, so it remains an end iterator of
  // the same set.
  other.size_ = 0;
}

StringSet::const_iterator::~const_iterator() {
  if (frames_ != inline_) delete[] frames_;
}

void StringSet::const_iterator::grow() {
  // The new array is allocated first, so a throw leaves the walk as it was.
  auto* bigger = new Frame[cap_ * 2];
  std::memcpy(static_cast<void*>(bigger), frames_, size_ * sizeof(Frame));
  if (frames_ != inline_) delete[] frames_;
  frames_ = bigger;
  cap_ *= 2;
}

void StringSet::const_iterator::push(const NodeRep* node, std::size_t index) {
  if (size_ == cap_) grow();
  frames_[size_++] = {node, index};
}

// Needs an iterator that is not at the end, since it reads the top frame. The result is a view
// that doesn't own its bytes.
std::string_view StringSet::const_iterator::operator*() const noexcept {
  const Frame& f = top();
  return detail::slotPath(f.node->slots()[f.index]);
}

/// An iterator's walk as the walk layer's cursor sees it.
struct detail::Access::Iterators {
  using View = ReadView;
  using Iter = StringSet::const_iterator;
  // A reference, so walk functions that are given a cursor move the iterator itself and the cursor
  // can be dropped afterwards.
  Iter& it;

  // Reports false for an empty set, where there is no entry 0 to start from.
  bool root(const NodeRep*& node) const noexcept {
    node = it.root_;
    return node->size != 0;
  }
  [[nodiscard]] bool empty() const noexcept { return it.size_ == 0; }
  [[nodiscard]] std::size_t levels() const noexcept { return it.size_; }
  Iter::Frame& top() noexcept { return it.top(); }
  Iter::Frame& at(std::size_t level) noexcept { return it.frames_[level]; }
  void push(const NodeRep* node, std::size_t index) { it.push(node, index); }
  void pop() noexcept { --it.size_; }
  void truncate(std::size_t n) noexcept { it.size_ = n; }
  // The walk layer calls these hooks on its way. An iterator reads its key from the top entry
  // alone, so it has nothing to record when entering or leaving a node.
  static void enter(Slot) noexcept {}
  static void leave(const NodeRep*) noexcept {}
  static void seed(std::string_view) noexcept {}
  [[nodiscard]] bool atLeaf() const noexcept {
    return detail::isLeaf(it.top().node->slots()[it.top().index]);
  }

  // Starts with no frames, which is the end position; the walk functions then fill it in.
  static Iter at(const NodeRep* root) noexcept { return Iter(root); }
};

using Cursor = Access::Iterators;

StringSet::const_iterator& StringSet::const_iterator::operator++() {
  Cursor c{*this};
  detail::walk::advance(c);
  return *this;
}

// An end iterator has no frames, but it still holds root_, which gives the step back a place to
// start.
StringSet::const_iterator& StringSet::const_iterator::operator--() {
  Cursor c{*this};
  detail::walk::retreat(c);
  return *this;
}

StringSet::const_iterator StringSet::begin() const {
  const_iterator it(root_);
  Cursor c{it};
  detail::walk::first(c);
  return it;
}

StringSet::const_iterator StringSet::end() const noexcept { return const_iterator(root_); }

// The root's count covers the whole trie and is kept up to date by each change, so no walk is
// needed.
std::size_t StringSet::size() const noexcept { return root_->count; }

bool StringSet::contains(std::string_view key) const noexcept { return exists(*this, key); }

std::size_t size(const StringSet& set) noexcept { return set.size(); }

// --- bounds -------------------------------------------------------------------------------------------

StringSet::const_iterator lowerBound(const StringSet& set, std::string_view key) {
  auto it = Cursor::at(Access::root(set));
  Cursor c{it};
  detail::walk::lowerBound(c, key);
  return it;
}

StringSet::const_iterator upperBound(const StringSet& set, std::string_view key) {
  auto it = lowerBound(set, key);
  // Keys are distinct, so one step is enough. In {a, b}, the key a lands on a and steps to b,
  // while aa lands on b and stays. The end test must come first, as the end can't be dereferenced.
  if (it != set.end() && *it == key) ++it;
  return it;
}

std::size_t countPrefix(const StringSet& set, std::string_view prefix) noexcept {
  const NodeRep* root = Access::root(set);
  return prefix.empty() ? root->count : detail::walk::countPrefix<ReadView>(root, prefix);
}

PrefixRange prefixRange(const StringSet& set, std::string_view prefix) {
  // An empty prefix matches every key and is answered directly, without a prefix walk.
  if (prefix.empty()) return {set.begin(), set.end(), set.size()};
  auto first = Cursor::at(Access::root(set));
  Cursor c{first};
  const std::size_t count = detail::walk::toPrefix(c, prefix);
  if (count == 0) return {};
  // Every key with the prefix lies under the entry: from its first key to the one after it.
  auto last = first;
  // The copy was taken while the walk still stopped at the entry, before settling could push
  // frames. With car, cart and dog and the prefix car, first stays at root entry 0 and last moves
  // to entry 1, giving car up to dog with a count of 2.
  ++Cursor{last}.top().index;
  Cursor l{last};
  // The raised index may lie past the node's last entry; settling turns it into the next key's
  // position or the end.
  detail::walk::settleForward(l);
  // The entry itself need not be a key: for car and cat with the prefix ca, settling goes down
  // from the fork to car.
  detail::walk::settleForward(c);
  return {std::move(first), std::move(last), count};
}

std::vector<Key> getPrefixList(const StringSet& set, std::string_view prefix) {
  std::vector<Key> out;
  detail::ListCursor c(Access::root(set));
  // The first callback receives the number of keys for reserving room, the second runs once per
  // key with the cursor standing on it.
  detail::walk::forEachWithPrefix(
      c, prefix, set.size(), [&](std::size_t n) { out.reserve(n); },
      [&] { out.push_back(ReadView::keyOf(c.top().node, c.slot(), {})); });
  return out;
}

// --- rank and selection -------------------------------------------------------------------------------

std::size_t rank(const StringSet& set, std::string_view key) noexcept {
  return detail::walk::rank<ReadView>(Access::root(set), key);
}

Key nth(const StringSet& set, std::size_t i) {
  const NodeRep* node = Access::root(set);
  // Indexes are zero-based, so i equal to the count is already out of range, and an empty set
  // throws for every i. The selection below relies on i being smaller than the count.
  if (i >= node->count) throw std::out_of_range("stringset::nth: index out of range");
  ReadView::PathBytes path;
  Slot s = 0;
  // Here node goes in as the root and comes out as the node holding the key's entry, with s set to
  // that entry's slot.
  detail::walk::select<ReadView>(node, i, path, s);
  return ReadView::keyOf(node, s, {});
}

// --- prefixes of a text -------------------------------------------------------------------------------

std::optional<Key> longestPrefixOf(const StringSet& set, std::string_view text) {
  const NodeRep* node = nullptr;
  Slot s = 0;
  // False means that no key begins the text. With a and abc in the set, the text abd yields a.
  if (!detail::walk::longestPrefix<ReadView>(Access::root(set), text, node, s)) return std::nullopt;
  return ReadView::keyOf(node, s, text);
}

PrefixesOf::PrefixesOf(const StringSet& set, std::string_view text) noexcept {
  // Places the first iterator on its starting prefix; stepPrefix moves it on from there through
  // the same view type.
  detail::PrefixWalk::start<ReadView>(first_, Access::root(set), text);
}

void detail::stepPrefix(PrefixIterator<const NodeRep*>& it) noexcept { PrefixWalk::step<ReadView>(it); }

PrefixesOf prefixesOf(const StringSet& set, std::string_view text) { return {set, text}; }

}  // namespace stringset
