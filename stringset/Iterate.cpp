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
#include "stringset/detail/Descend.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::kNone;
using detail::NodeRep;
using detail::Slot;

// --- the iterator's walk ------------------------------------------------------------------------------

StringSet::const_iterator::const_iterator(const const_iterator& other) : root_(other.root_), size_(0) {
  if (other.size_ > kInline) {
    frames_ = new Frame[other.size_];
    cap_ = other.size_;
  }
  std::memcpy(static_cast<void*>(frames_), other.frames_, other.size_ * sizeof(Frame));
  size_ = other.size_;
}

StringSet::const_iterator::const_iterator(const_iterator&& other) noexcept { takeWalk(other); }

StringSet::const_iterator& StringSet::const_iterator::operator=(const const_iterator& other) {
  if (this != &other) {
    const_iterator copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringSet::const_iterator& StringSet::const_iterator::operator=(const_iterator&& other) noexcept {
  if (this != &other) {
    if (frames_ != inline_) delete[] frames_;
    takeWalk(other);
  }
  return *this;
}

// Takes `other`'s walk, leaving it at the end; this iterator holds no heap frames.
void StringSet::const_iterator::takeWalk(const_iterator& other) noexcept {
  root_ = other.root_;
  size_ = other.size_;
  if (other.frames_ != other.inline_) {
    frames_ = std::exchange(other.frames_, other.inline_);
    cap_ = std::exchange(other.cap_, kInline);
  } else {
    frames_ = inline_;
    cap_ = kInline;
    std::memcpy(static_cast<void*>(inline_), other.inline_, size_ * sizeof(Frame));
  }
  other.size_ = 0;
}

StringSet::const_iterator::~const_iterator() {
  if (frames_ != inline_) delete[] frames_;
}

void StringSet::const_iterator::grow() {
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

std::string_view StringSet::const_iterator::operator*() const noexcept {
  const Frame& f = top();
  return detail::slotPath(f.node->slots()[f.index]);
}

// From the top frame's entry down to the first key at or below it. Every inner node but the empty
// root has entries, so the walk ends at a terminal.
void StringSet::const_iterator::settleFirst() {
  for (;;) {
    const Slot s = top().node->slots()[top().index];
    if (detail::slotTerminal(s)) return;
    push(detail::slotNode(s), 0);
  }
}

// From the top frame's entry down to the last key below it: the last entry at every level, down to a
// leaf.
void StringSet::const_iterator::settleLast() {
  for (;;) {
    const Slot s = top().node->slots()[top().index];
    if (detail::isLeaf(s)) return;
    const NodeRep* child = detail::slotNode(s);
    push(child, child->size - 1);
  }
}

// The first key at or after entry `index` of the top frame's node, past its last entry going up.
void StringSet::const_iterator::seek(std::size_t index) {
  top().index = index;
  while (top().index >= top().node->size) {
    if (--size_ == 0) return;
    ++top().index;
  }
  settleFirst();
}

void StringSet::const_iterator::advance() {
  const Slot s = top().node->slots()[top().index];
  if (!detail::isLeaf(s)) {
    push(detail::slotNode(s), 0);
    settleFirst();
    return;
  }
  seek(top().index + 1);
}

void StringSet::const_iterator::retreat() {
  if (size_ == 0) {
    push(root_, root_->size - 1);
    settleLast();
    return;
  }
  for (;;) {
    if (top().index > 0) {
      --top().index;
      settleLast();
      return;
    }
    --size_;  // up to the entry above, which comes before everything below it
    if (detail::slotTerminal(top().node->slots()[top().index])) return;
  }
}

StringSet::const_iterator& StringSet::const_iterator::operator++() {
  advance();
  return *this;
}

StringSet::const_iterator& StringSet::const_iterator::operator--() {
  retreat();
  return *this;
}

struct detail::Access::Iterators {
  using Iter = StringSet::const_iterator;
  static Iter at(const NodeRep* root) noexcept { return Iter(root); }
  static void push(Iter& it, const NodeRep* node, std::size_t index) { it.push(node, index); }
  static void settleFirst(Iter& it) { it.settleFirst(); }
  static void seek(Iter& it, std::size_t index) { it.seek(index); }
  static std::size_t depth(const Iter& it) noexcept { return it.size_; }
  static void truncate(Iter& it, std::size_t n) noexcept { it.size_ = n; }
  static Iter::Frame frame(const Iter& it, std::size_t level) noexcept { return it.frames_[level]; }
};

StringSet::const_iterator StringSet::begin() const {
  const_iterator it(root_);
  if (root_->size > 0) {
    it.push(root_, 0);
    it.settleFirst();
  }
  return it;
}

StringSet::const_iterator StringSet::end() const noexcept { return const_iterator(root_); }

std::size_t StringSet::size() const noexcept { return root_->count; }

bool StringSet::contains(std::string_view key) const noexcept { return exists(*this, key); }

std::size_t size(const StringSet& set) noexcept { return set.size(); }

// --- bounds -------------------------------------------------------------------------------------------

namespace {

using Iterators = Access::Iterators;

// Where `key` goes in the listing: the descent's record cut at the first entry whose path runs past
// the bytes the key matches. The entry there either comes after the key (with all below it) or before.
struct Place {
  const NodeRep* node;
  std::size_t index;  // kNone: no entry holds the key's byte at the node's depth
  std::size_t matched;
};

// The first key >= `key`, as an iterator.
StringSet::const_iterator lowerBoundOf(const NodeRep* root, std::string_view key) {
  auto it = Iterators::at(root);
  if (root->size == 0) return it;
  if (key.empty()) {
    Iterators::push(it, root, 0);
    Iterators::settleFirst(it);
    return it;
  }
  const auto stop =
      detail::descend(root, key, [&](const NodeRep* node, std::size_t i) { Iterators::push(it, node, i); });
  Place p{stop.node, stop.index, detail::matchedBytes(stop, key)};
  for (std::size_t level = 0; level < Iterators::depth(it); ++level) {
    const auto f = Iterators::frame(it, level);
    if (detail::slotDepth(f.node->slots()[f.index]) > p.matched) {
      p = {f.node, f.index, p.matched};
      Iterators::truncate(it, level);
      break;
    }
  }
  if (p.index == kNone) {
    const auto b = static_cast<std::uint8_t>(key[p.node->depth]);
    Iterators::push(it, p.node, 0);
    Iterators::seek(it, detail::entryLowerBound(p.node, b));
    return it;
  }
  const std::string_view path = detail::slotPath(p.node->slots()[p.index]);
  const std::size_t j = p.matched;
  // The entry comes after the key when the key ends first (inside the path or at its end), or when
  // they part at a byte where the key's is smaller.
  const bool after = j == key.size() || (j < path.size() && static_cast<std::uint8_t>(key[j]) <
                                                                static_cast<std::uint8_t>(path[j]));
  Iterators::push(it, p.node, p.index);
  if (after) {
    Iterators::settleFirst(it);
  } else {
    Iterators::seek(it, p.index + 1);
  }
  return it;
}

}  // namespace

StringSet::const_iterator lowerBound(const StringSet& set, std::string_view key) {
  return lowerBoundOf(Access::root(set), key);
}

StringSet::const_iterator upperBound(const StringSet& set, std::string_view key) {
  auto it = lowerBoundOf(Access::root(set), key);
  if (it != set.end() && *it == key) ++it;
  return it;
}

std::size_t countPrefix(const StringSet& set, std::string_view prefix) noexcept {
  const NodeRep* root = Access::root(set);
  if (prefix.empty()) return root->count;
  const auto stop = detail::descend(root, prefix);
  if (stop.index == kNone) return 0;
  const Slot s = stop.node->slots()[stop.index];
  const std::string_view path = detail::slotPath(s);
  return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix ? detail::slotCount(s) : 0;
}

PrefixRange prefixRange(const StringSet& set, std::string_view prefix) {
  const NodeRep* root = Access::root(set);
  if (prefix.empty()) return {set.begin(), set.end(), root->count};
  auto first = Iterators::at(root);
  const auto stop = detail::descend(
      root, prefix, [&](const NodeRep* node, std::size_t i) { Iterators::push(first, node, i); });
  if (stop.index == kNone) return {};
  const Slot s = stop.node->slots()[stop.index];
  const std::string_view path = detail::slotPath(s);
  if (path.size() < prefix.size() || path.substr(0, prefix.size()) != prefix) return {};
  // Every key with the prefix lies in this entry's subtree: from its first key to the one after it.
  Iterators::push(first, stop.node, stop.index);
  auto last = first;
  Iterators::settleFirst(first);
  Iterators::seek(last, stop.index + 1);
  return {std::move(first), std::move(last), detail::slotCount(s)};
}

// --- rank and selection -------------------------------------------------------------------------------

std::size_t rank(const StringSet& set, std::string_view key) noexcept {
  const NodeRep* root = Access::root(set);
  if (key.empty() || root->size == 0) return 0;
  const std::size_t j = detail::matchedBytes(detail::descend(root, key), key);
  // Walk down again as far as the paths match: every entry before the one taken holds only smaller
  // keys, and so does the own key of every KeyNode passed through (a proper prefix of the key).
  std::size_t before = 0;
  const auto countBefore = [&](const NodeRep* node, std::size_t index) {
    for (std::size_t e = 0; e < index; ++e) before += detail::slotCount(node->slots()[e]);
  };
  const NodeRep* node = root;
  for (;;) {
    const std::size_t i = detail::findChild(node, static_cast<std::uint8_t>(key[node->depth]));
    if (i == kNone) {
      countBefore(node, detail::entryLowerBound(node, static_cast<std::uint8_t>(key[node->depth])));
      return before;
    }
    const Slot s = node->slots()[i];
    const std::string_view path = detail::slotPath(s);
    countBefore(node, i);
    if (path.size() > j) {
      // The key and the path part inside the path (or the key ends there): all of the entry is after
      // the key when its byte is the greater one, or the key ended.
      const bool after =
          j == key.size() || static_cast<std::uint8_t>(key[j]) < static_cast<std::uint8_t>(path[j]);
      return after ? before : before + detail::slotCount(s);
    }
    if (path.size() == key.size()) return before;  // the key's own entry
    // The path is a proper prefix of the key.
    if (detail::isLeaf(s)) return before + 1;
    const NodeRep* child = detail::slotNode(s);
    if (child->kind == detail::Kind::KeyNode) ++before;
    node = child;
  }
}

Key nth(const StringSet& set, std::size_t i) {
  const NodeRep* node = Access::root(set);
  if (i >= node->count) throw std::out_of_range("stringset::nth: index out of range");
  for (;;) {
    for (std::size_t e = 0;; ++e) {
      const Slot s = node->slots()[e];
      const std::size_t c = detail::slotCount(s);
      if (i >= c) {
        i -= c;
        continue;
      }
      if (detail::slotTerminal(s)) {
        if (i == 0) return Access::shareKey(detail::slotStr(s), detail::slotDepth(s));
        --i;
      }
      node = detail::slotNode(s);
      break;
    }
  }
}

// --- prefixes of a text -------------------------------------------------------------------------------

namespace {

// From `node` on down `text` to the next entry whose path is a stored key and a prefix of the text
// (so no longer than the `matched` bytes that the walk's paths share with it); a null node when none
// is left.
detail::Stop<const NodeRep*> nextStoredPrefix(const NodeRep* node, std::string_view text,
                                              std::size_t matched) noexcept {
  while (node->depth < text.size()) {
    const std::size_t i = detail::findChild(node, static_cast<std::uint8_t>(text[node->depth]));
    if (i == kNone) break;
    const Slot s = node->slots()[i];
    if (detail::slotDepth(s) > matched) break;
    if (detail::slotTerminal(s)) return {node, i};
    node = detail::slotNode(s);
  }
  return {nullptr, 0};
}

// The bytes the walk down `text` shares with the set's paths.
std::size_t matchedOf(const NodeRep* root, std::string_view text) noexcept {
  return text.empty() || root->size == 0 ? 0 : detail::matchedBytes(detail::descend(root, text), text);
}

}  // namespace

std::optional<Key> longestPrefixOf(const StringSet& set, std::string_view text) {
  const NodeRep* root = Access::root(set);
  const std::size_t matched = matchedOf(root, text);
  detail::Stop<const NodeRep*> longest{nullptr, 0};
  for (auto at = nextStoredPrefix(root, text, matched); at.node != nullptr;) {
    longest = at;
    const Slot s = at.node->slots()[at.index];
    if (detail::isLeaf(s)) break;
    at = nextStoredPrefix(detail::slotNode(s), text, matched);
  }
  if (longest.node == nullptr) return std::nullopt;
  const Slot s = longest.node->slots()[longest.index];
  return Access::shareKey(detail::slotStr(s), detail::slotDepth(s));
}

PrefixesOf::PrefixesOf(const StringSet& set, std::string_view text) noexcept {
  const NodeRep* root = Access::root(set);
  first_.text_ = text;
  first_.matched_ = matchedOf(root, text);
  first_.next(root);
}

std::string_view PrefixesOf::iterator::operator*() const noexcept {
  return detail::slotPath(node_->slots()[index_]);
}

void PrefixesOf::iterator::next(const NodeRep* node) noexcept {
  const auto at = nextStoredPrefix(node, text_, matched_);
  node_ = at.node;
  index_ = at.index;
}

PrefixesOf::iterator& PrefixesOf::iterator::operator++() noexcept {
  const Slot s = node_->slots()[index_];
  if (detail::isLeaf(s)) {
    node_ = nullptr;
    index_ = 0;
  } else {
    next(detail::slotNode(s));
  }
  return *this;
}

PrefixesOf prefixesOf(const StringSet& set, std::string_view text) { return {set, text}; }

}  // namespace stringset
