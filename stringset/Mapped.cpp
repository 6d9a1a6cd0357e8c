// The mapped set: opening an image in place, and the walks that answer from it. Every walk reads a
// node only through parseNode and entryExtent, which keep it inside the extent its parent gave it;
// each step goes to a record strictly inside the one before, so every walk ends.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/detail/Builder.hpp"
#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/Image.hpp"
#include "stringset/detail/Posix.hpp"
#include "stringset/detail/SlotSink.hpp"

namespace stringset {

namespace detail {

/// The bytes of an image and what its header says; unmapped on destruction when it owns them.
struct Mapping {
  Mapping(const unsigned char* data, std::size_t size, bool mapped, std::string name) noexcept
      : data(data), size(size), mapped(mapped), name(std::move(name)) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (mapped) ::munmap(const_cast<unsigned char*>(data), size);
  }
  const unsigned char* data;
  std::size_t size;
  bool mapped;
  std::string name;
  image::Header header{};
};

}  // namespace detail

using detail::MappedFrame;
using detail::MappedWalk;
using detail::image::Extent;
using detail::image::kNoEntry;
using detail::image::NodeView;
using detail::image::parseNode;

namespace {

using detail::posix::throwSystem;

constexpr std::uint32_t kSelf = 0xFFFFFFFFu;  // a frame at its node's own key

/// True when the `n` bytes at `a` and `b` agree. Labels are mostly a byte or two long, where a loop
/// beats a call.
inline bool sameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) noexcept {
  if (n >= 16) return std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// -1, 0 or 1 as the `n` bytes at `a` order against those at `b` (as unsigned bytes).
inline int compareBytes(const unsigned char* a, const unsigned char* b, std::size_t n) noexcept {
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  return (c > 0) - (c < 0);
}

MappedFrame frameOf(const NodeView& v, std::size_t depth) noexcept {
  return {v.bytes,   v.refs, v.children, v.area, depth, kSelf, v.size - 1, static_cast<std::uint8_t>(v.width),
          v.terminal};
}

/// Takes a mapped walk (its levels `stack`, its key `path`) down into `c`, the node of entry `j` of its
/// innermost level, whose path begins with `head` (the path down to that entry's byte). Leaves the
/// walk at the end when an allocation fails.
void goDown(std::vector<MappedFrame>& stack, std::string& path, std::string_view head, unsigned j,
            const NodeView& c) {
  stack.back().index = j;
  path.assign(head.data(), head.size());
  path.append(reinterpret_cast<const char*>(c.label), c.labelSize);
  try {
    stack.push_back(frameOf(c, path.size()));
  } catch (...) {
    stack.clear();
    path.clear();
    throw;
  }
}

/// A frame's view of entry i's record.
inline bool frameExtent(const MappedFrame& f, std::uint32_t i, Extent& e) noexcept {
  const auto ref = [&f](std::uint32_t k) {
    return detail::image::readLE(f.refs + std::size_t{k} * f.width, f.width);
  };
  const std::uint64_t r = ref(i);
  e.end = r >> 1;
  e.leaf = (r & 1) != 0;
  e.begin = i == 0 ? 0 : ref(i - 1) >> 1;
  return e.begin <= e.end && e.end <= f.area;
}

const std::string& noName() {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace

/// The walks over a mapped image, with access to the set's, the iterators' and the ranges' insides.
struct detail::MappedWalk {
  /// Room for the levels and key bytes a walk of `set` needs, as its header gives them, up to a
  /// bound: a walk deeper or longer than that grows its room as it goes (amortised, as vectors grow),
  /// so what an iterator holds is in proportion to what its walk reaches, whatever a damaged header
  /// claims.
  static void reserve(const detail::Mapping& m, MappedStringSet::const_iterator& it) {
    constexpr std::uint64_t kLevelsAhead = 256;      // 14 KiB of frames
    constexpr std::uint64_t kBytesAhead = 1u << 14;  // of the key
    const std::uint64_t levels = std::min({m.header.height, m.size / 6 + 1, kLevelsAhead});
    const std::uint64_t bytes = std::min({m.header.longest, m.size, kBytesAhead});
    it.stack_.reserve(static_cast<std::size_t>(levels));
    it.key_.reserve(static_cast<std::size_t>(bytes));
    it.map_ = &m;
  }
  static void reserve(const MappedStringSet& set, MappedStringSet::const_iterator& it) {
    reserve(*set.map_, it);
  }

  /// The root record of the image of `m`, parsed; false when it has none (or it is damaged).
  static bool rootOf(const detail::Mapping& m, NodeView& v) noexcept {
    return m.header.keys != 0 &&
           parseNode(m.data + detail::image::kHeaderSize, m.size - detail::image::kHeaderSize, v);
  }

  /// Moves `it` to the last key at or before entry `i` of its innermost level (-1: the level's own key
  /// alone), going up past the levels that hold none; at the end when there is none. A damaged record
  /// is passed over as if it held no keys.
  static void settleBack(MappedStringSet::const_iterator& it, long i) {
    for (;;) {
      MappedFrame& f = it.stack_.back();
      if (i < 0) {
        if (f.terminal) {
          f.index = kSelf;
          it.key_.resize(f.depth);
          return;
        }
        it.stack_.pop_back();
        if (it.stack_.empty()) {
          it.key_.clear();
          return;
        }
        i = static_cast<long>(it.stack_.back().index) - 1;
        continue;
      }
      const auto j = static_cast<std::uint32_t>(i);
      Extent e{};
      if (!frameExtent(f, j, e)) {
        --i;
        continue;
      }
      const unsigned char* record = f.children + e.begin;
      const std::uint64_t len = e.end - e.begin;
      NodeView c{};
      if (!e.leaf && !parseNode(record, len, c)) {
        --i;
        continue;
      }
      f.index = j;
      it.key_.resize(f.depth);
      it.key_ += static_cast<char>(f.bytes[j]);
      if (e.leaf) {
        it.key_.append(reinterpret_cast<const char*>(record), len);
        return;
      }
      it.key_.append(reinterpret_cast<const char*>(c.label), c.labelSize);
      it.stack_.push_back(frameOf(c, it.key_.size()));  // `f` is not used past this point
      i = static_cast<long>(c.size) - 1;
    }
  }

  /// One key back: from the end to the last key; from a node's own key to the key before the node;
  /// from an entry to the last key before it. Leaves `it` at the end when an allocation fails.
  static void retreat(MappedStringSet::const_iterator& it) {
    try {
      if (it.stack_.empty()) {
        NodeView root{};
        if (it.map_ == nullptr || !rootOf(*it.map_, root)) return;
        reserve(*it.map_, it);
        it.stack_.push_back(frameOf(root, 0));
        settleBack(it, static_cast<long>(root.size) - 1);
        return;
      }
      const MappedFrame& top = it.stack_.back();
      if (top.index != kSelf) {
        settleBack(it, static_cast<long>(top.index) - 1);
        return;
      }
      it.stack_.pop_back();
      if (it.stack_.empty()) {
        it.key_.clear();
        return;
      }
      settleBack(it, static_cast<long>(it.stack_.back().index) - 1);
    } catch (...) {
      it.stack_.clear();
      it.key_.clear();
      throw;
    }
  }

  /// Moves `it` to the first key at or after entry `i` of its innermost level, leaving the levels that
  /// are done; at the end when there is none. A damaged record is passed over as if it held no keys.
  static void settle(MappedStringSet::const_iterator& it, std::uint32_t i) {
    for (;;) {
      MappedFrame& f = it.stack_.back();
      if (i > f.last) {
        it.stack_.pop_back();
        if (it.stack_.empty()) {
          it.key_.clear();
          return;
        }
        i = it.stack_.back().index + 1;
        continue;
      }
      f.index = i;
      Extent e{};
      if (!frameExtent(f, i, e)) {
        ++i;
        continue;
      }
      const unsigned char* record = f.children + e.begin;
      const std::uint64_t len = e.end - e.begin;
      if (e.leaf) {
        it.key_.resize(f.depth);
        it.key_ += static_cast<char>(f.bytes[i]);
        it.key_.append(reinterpret_cast<const char*>(record), len);
        return;
      }
      NodeView c{};
      if (!parseNode(record, len, c)) {
        ++i;
        continue;
      }
      const unsigned char byte = f.bytes[i];
      it.key_.resize(f.depth);
      it.key_ += static_cast<char>(byte);
      it.key_.append(reinterpret_cast<const char*>(c.label), c.labelSize);
      it.stack_.push_back(frameOf(c, it.key_.size()));  // `f` is not used past this point
      if (c.terminal) return;
      i = 0;
    }
  }

  /// As settle, leaving `it` at the end when an allocation fails (only on a damaged image, whose
  /// header understates its walks, can one be needed).
  static void settleOrEnd(MappedStringSet::const_iterator& it, std::uint32_t i) {
    try {
      settle(it, i);
    } catch (...) {
      it.stack_.clear();
      it.key_.clear();
      throw;
    }
  }

  static MappedStringSet::const_iterator begin(const MappedStringSet& set) {
    MappedStringSet::const_iterator it = set.end();
    NodeView root{};
    if (set.root_ == nullptr || !parseNode(set.root_, set.rootSize_, root)) return it;
    reserve(set, it);
    it.stack_.push_back(frameOf(root, 0));
    settleOrEnd(it, 0);
    return it;
  }

  static bool contains(const MappedStringSet& set, std::string_view key) noexcept {
    if (set.root_ == nullptr || key.empty()) return false;
    const auto* kb = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t n = key.size();
    const unsigned char* p = set.root_;
    std::uint64_t len = set.rootSize_;
    std::size_t d = 0;  // bytes of the key matched by the paths above the node at p
    for (;;) {
      NodeView v{};
      if (!parseNode(p, len, v)) return false;
      if (v.labelSize > n - d || !sameBytes(v.label, kb + d, v.labelSize)) return false;
      d += v.labelSize;
      if (d == n) return v.terminal;
      const unsigned j = detail::image::findEntry(v, kb[d]);
      if (j == kNoEntry) return false;
      Extent e{};
      if (!detail::image::entryExtent(v, j, e)) return false;
      p = v.children + e.begin;
      len = e.end - e.begin;
      ++d;
      if (e.leaf) return len == n - d && sameBytes(p, kb + d, len);
    }
  }

  /// Where `prefix` (non-empty) leads: the entry whose path is the first that runs as far as the
  /// prefix and begins with it. `leaf` tells its kind; for an inner entry, `child` is its node.
  struct Found {
    bool ok;
    bool leaf;
    NodeView parent;    // the node holding the entry
    std::size_t depth;  // the parent's path length
    unsigned index;     // the entry
    Extent extent;      // its record
    NodeView child;     // its node, for an inner entry
  };

  /// Calls `onPass(depth, j, child)` for each entry passed through on the way: entry j of the node
  /// whose path is the prefix's first `depth` bytes, leading to `child`.
  template <typename OnPass>
  static Found find(const MappedStringSet& set, std::string_view prefix, OnPass&& onPass) {
    Found f{};
    const auto* kb = reinterpret_cast<const unsigned char*>(prefix.data());
    const std::size_t n = prefix.size();
    if (set.root_ == nullptr || !parseNode(set.root_, set.rootSize_, f.parent)) return f;
    f.depth = 0;
    for (;;) {
      const NodeView& v = f.parent;
      const unsigned j = detail::image::findEntry(v, kb[f.depth]);
      if (j == kNoEntry || !detail::image::entryExtent(v, j, f.extent)) return f;
      f.index = j;
      const unsigned char* record = v.children + f.extent.begin;
      const std::uint64_t len = f.extent.end - f.extent.begin;
      const std::size_t rest = n - f.depth - 1;  // prefix bytes after the entry's byte
      if (f.extent.leaf) {
        f.leaf = true;
        f.ok = rest <= len && sameBytes(record, kb + f.depth + 1, rest);
        return f;
      }
      if (!parseNode(record, len, f.child)) return f;
      const std::uint64_t label = f.child.labelSize;
      if (!sameBytes(f.child.label, kb + f.depth + 1, rest < label ? rest : label)) return f;
      if (rest <= label) {
        f.ok = true;
        return f;
      }
      onPass(f.depth, j, f.child);
      f.parent = f.child;
      f.depth += 1 + label;
    }
  }

  static Found find(const MappedStringSet& set, std::string_view prefix) noexcept {
    return find(set, prefix, [](std::size_t, unsigned, const NodeView&) noexcept {});
  }

  static std::size_t countPrefix(const MappedStringSet& set, std::string_view prefix) noexcept {
    if (prefix.empty()) return set.size();
    const Found f = find(set, prefix);
    if (!f.ok) return 0;
    return f.leaf ? 1 : static_cast<std::size_t>(f.child.count);
  }

  static MappedStringSet::Range prefixRange(const MappedStringSet& set, std::string_view prefix) {
    MappedStringSet::Range range;
    range.last_ = set.end();
    if (prefix.empty()) {
      range.first_ = begin(set);
      range.count_ = set.size();
      return range;
    }
    range.first_ = set.end();
    NodeView root{};
    if (set.root_ == nullptr || !parseNode(set.root_, set.rootSize_, root)) return range;
    MappedStringSet::const_iterator it;
    reserve(set, it);
    it.stack_.push_back(frameOf(root, 0));
    const Found f = find(set, prefix, [&](std::size_t depth, unsigned j, const NodeView& child) {
      goDown(it.stack_, it.key_, prefix.substr(0, depth + 1), j, child);
    });
    if (!f.ok) return range;
    // Every key with the prefix lies under entry f.index of the innermost level: from its first key
    // to the first key after it.
    range.count_ = f.leaf ? 1 : static_cast<std::size_t>(f.child.count);
    range.first_ = it;
    settleOrEnd(range.first_, f.index);
    range.last_ = std::move(it);
    settleOrEnd(range.last_, f.index + 1);
    return range;
  }

  /// The number of keys before the iterator's position: the counts of the entries before the one
  /// taken at each level, and the own key of each node passed through. O(depth x fan-out).
  static std::size_t rankOf(const MappedStringSet& set, const MappedStringSet::const_iterator& it) noexcept {
    if (it.stack_.empty()) return set.size();
    std::size_t before = 0;
    for (std::size_t level = 0; level < it.stack_.size(); ++level) {
      const MappedFrame& f = it.stack_[level];
      if (f.index == kSelf) break;  // the position is this node's own key
      if (f.terminal) ++before;     // a node's own key comes before its entries
      for (std::uint32_t e = 0; e < f.index; ++e) before += entryCount(f, e);
    }
    return before;
  }

  /// The keys under entry `e` of the level `f`, as the image counts them (0 for a damaged record).
  static std::size_t entryCount(const MappedFrame& f, std::uint32_t e) noexcept {
    Extent x{};
    if (!frameExtent(f, e, x)) return 0;
    if (x.leaf) return 1;
    NodeView c{};
    return parseNode(f.children + x.begin, x.end - x.begin, c) ? static_cast<std::size_t>(c.count) : 0;
  }

  static Key nth(const MappedStringSet& set, std::size_t i) {
    NodeView v{};
    if (i >= set.size() || set.root_ == nullptr || !parseNode(set.root_, set.rootSize_, v))
      throw std::out_of_range("stringset::nth: index out of range");
    std::string key;
    MappedFrame f = frameOf(v, 0);
    for (;;) {
      if (f.terminal) {
        if (i == 0) return Key(key);
        --i;
      }
      bool down = false;
      for (std::uint32_t e = 0; e <= f.last && !down; ++e) {
        const std::size_t below = entryCount(f, e);
        if (i >= below) {
          i -= below;
          continue;
        }
        // Read again as entryCount read it: the record is sound.
        Extent x{};
        NodeView c{};
        const unsigned char* record = f.children;
        if (!frameExtent(f, e, x)) break;
        record += x.begin;
        if (!x.leaf && !parseNode(record, x.end - x.begin, c)) break;
        key.resize(f.depth);
        key += static_cast<char>(f.bytes[e]);
        if (x.leaf) {
          key.append(reinterpret_cast<const char*>(record), x.end - x.begin);
          return Key(key);
        }
        key.append(reinterpret_cast<const char*>(c.label), c.labelSize);
        f = frameOf(c, key.size());
        down = true;
      }
      // Counts that do not add up (a damaged image): no key has this index.
      if (!down) throw std::out_of_range("stringset::nth: index out of range");
    }
  }

  /// From the record at `p` (extent `len`), whose label begins at text byte `d`, down the text to the
  /// next node or leaf whose path is a stored key and a prefix of the text; `it` is left there, or at
  /// the end.
  static void nextPrefix(MappedStringSet::PrefixesOf::iterator& it, const unsigned char* p, std::uint64_t len,
                         std::size_t d, bool leaf) noexcept {
    const std::string_view text = it.text_;
    const auto* kb = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    it.length_ = 0;
    it.next_ = nullptr;
    for (;;) {
      if (leaf) {
        if (len <= n - d && sameBytes(p, kb + d, len)) it.length_ = d + static_cast<std::size_t>(len);
        return;
      }
      NodeView v{};
      if (!parseNode(p, len, v)) return;
      if (v.labelSize > n - d || !sameBytes(v.label, kb + d, v.labelSize)) return;
      d += v.labelSize;
      // Where the walk goes on from here, found now so that the iterator need keep no node.
      const unsigned char* next = nullptr;
      std::uint64_t nextLen = 0;
      bool nextLeaf = false;
      if (d < n) {
        const unsigned j = detail::image::findEntry(v, kb[d]);
        Extent e{};
        if (j != kNoEntry && detail::image::entryExtent(v, j, e)) {
          next = v.children + e.begin;
          nextLen = e.end - e.begin;
          nextLeaf = e.leaf;
        }
      }
      if (v.terminal && d > 0) {
        it.length_ = d;
        it.next_ = next;
        it.nextSize_ = nextLen;
        it.depth_ = d + 1;
        it.nextLeaf_ = nextLeaf;
        return;
      }
      if (next == nullptr) return;
      p = next;
      len = nextLen;
      leaf = nextLeaf;
      ++d;
    }
  }

  static MappedStringSet::PrefixesOf prefixesOf(const MappedStringSet& set, std::string_view text) noexcept {
    MappedStringSet::PrefixesOf range;
    range.first_.text_ = text;
    if (set.root_ != nullptr && !text.empty()) nextPrefix(range.first_, set.root_, set.rootSize_, 0, false);
    return range;
  }

  static void advance(MappedStringSet::PrefixesOf::iterator& it) noexcept {
    if (it.next_ == nullptr) {
      it.length_ = 0;
      return;
    }
    nextPrefix(it, it.next_, it.nextSize_, it.depth_, it.nextLeaf_);
  }

  /// The first key not below `key`: down while the key runs on below an entry, then settled there.
  static MappedStringSet::const_iterator lowerBound(const MappedStringSet& set, std::string_view key) {
    MappedStringSet::const_iterator it;
    NodeView v{};
    if (set.root_ == nullptr || !parseNode(set.root_, set.rootSize_, v)) return it;
    reserve(set, it);
    const auto* kb = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t n = key.size();
    it.stack_.push_back(frameOf(v, 0));
    std::size_t d = 0;
    for (;;) {
      // The walk stands at node v, whose path is the key's first d bytes.
      if (d == n) {
        if (!v.terminal) settleOrEnd(it, 0);
        return it;  // a terminal stands at its own key, the least one here
      }
      const unsigned j = detail::image::lowerEntry(v, kb[d]);
      if (j == v.size || v.bytes[j] != kb[d]) {
        settleOrEnd(it, j);  // every key of entry j on is greater
        return it;
      }
      Extent e{};
      if (!detail::image::entryExtent(v, j, e)) {
        settleOrEnd(it, j + 1);
        return it;
      }
      const unsigned char* record = v.children + e.begin;
      const std::uint64_t len = e.end - e.begin;
      const std::size_t rest = n - d - 1;
      NodeView c{};
      const unsigned char* label = record;
      std::uint64_t labelSize = len;
      if (!e.leaf) {
        if (!parseNode(record, len, c)) {
          settleOrEnd(it, j + 1);
          return it;
        }
        label = c.label;
        labelSize = c.labelSize;
      }
      // Against the entry's path P: below it, or a prefix of it, or P itself, the answer is the
      // entry's first key; above it and everything P begins, the next entry's. A key that runs on past
      // P goes down into the child, or past a leaf.
      const std::size_t m = rest < labelSize ? rest : static_cast<std::size_t>(labelSize);
      const int order = compareBytes(kb + d + 1, label, m);
      if (order != 0 || rest <= labelSize || e.leaf) {
        settleOrEnd(it, order < 0 || (order == 0 && rest <= labelSize) ? j : j + 1);
        return it;
      }
      // The key runs on below the child: go down.
      goDown(it.stack_, it.key_, std::string_view(key.data(), d + 1), j, c);
      d += 1 + static_cast<std::size_t>(labelSize);
      v = c;
    }
  }

  static std::optional<Key> longestPrefixOf(const MappedStringSet& set, std::string_view text) {
    if (set.root_ == nullptr || text.empty()) return std::nullopt;
    const auto* kb = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t best = 0;  // 0: none, as the empty key is never stored
    const unsigned char* p = set.root_;
    std::uint64_t len = set.rootSize_;
    std::size_t d = 0;
    for (;;) {
      NodeView v{};
      if (!parseNode(p, len, v)) break;
      if (v.labelSize > n - d || !sameBytes(v.label, kb + d, v.labelSize)) break;
      d += v.labelSize;
      if (v.terminal) best = d;
      if (d == n) break;
      const unsigned j = detail::image::findEntry(v, kb[d]);
      if (j == kNoEntry) break;
      Extent e{};
      if (!detail::image::entryExtent(v, j, e)) break;
      p = v.children + e.begin;
      len = e.end - e.begin;
      ++d;
      if (e.leaf) {
        if (len <= n - d && sameBytes(p, kb + d, len)) best = d + len;
        break;
      }
    }
    if (best == 0) return std::nullopt;
    return Key(text.substr(0, best));
  }
};

// ---------------------------------------------------------------------------------------------------
// Iterators

MappedStringSet::const_iterator& MappedStringSet::const_iterator::operator++() {
  if (stack_.empty()) return *this;  // the end stays the end, whatever a damaged count promised
  MappedWalk::settleOrEnd(*this, stack_.back().index == kSelf ? 0 : stack_.back().index + 1);
  return *this;
}

MappedStringSet::const_iterator& MappedStringSet::const_iterator::operator--() {
  MappedWalk::retreat(*this);
  return *this;
}

MappedStringSet::const_iterator MappedStringSet::const_iterator::operator--(int) {
  const_iterator old = *this;
  --*this;
  return old;
}

MappedStringSet::PrefixesOf::iterator& MappedStringSet::PrefixesOf::iterator::operator++() noexcept {
  MappedWalk::advance(*this);
  return *this;
}

MappedStringSet::const_iterator MappedStringSet::const_iterator::operator++(int) {
  const_iterator old = *this;
  ++*this;
  return old;
}

MappedStringSet::const_iterator::const_iterator(const const_iterator& other) : map_(other.map_) {
  stack_.reserve(other.stack_.capacity());
  key_.reserve(other.key_.capacity());
  stack_ = other.stack_;
  key_ = other.key_;
}

MappedStringSet::const_iterator& MappedStringSet::const_iterator::operator=(const const_iterator& other) {
  if (this != &other) {
    const_iterator copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------------
// The set

MappedStringSet::MappedStringSet() noexcept = default;
MappedStringSet::MappedStringSet(const MappedStringSet&) noexcept = default;
MappedStringSet& MappedStringSet::operator=(const MappedStringSet&) noexcept = default;
MappedStringSet::~MappedStringSet() = default;

MappedStringSet::MappedStringSet(MappedStringSet&& other) noexcept
    : map_(std::move(other.map_)),
      root_(std::exchange(other.root_, nullptr)),
      rootSize_(std::exchange(other.rootSize_, 0)) {}

MappedStringSet& MappedStringSet::operator=(MappedStringSet&& other) noexcept {
  map_ = std::move(other.map_);
  root_ = std::exchange(other.root_, nullptr);
  rootSize_ = std::exchange(other.rootSize_, 0);
  return *this;
}

namespace {

/// Checks the header and the root record's head of `m`'s image; O(1).
void openImage(detail::Mapping& m, const unsigned char*& root, std::size_t& rootSize) {
  m.header = detail::image::checkHeader(m.data, m.size, m.name);
  if (m.header.keys == 0) return;
  NodeView v{};
  if (!parseNode(m.data + detail::image::kHeaderSize, m.size - detail::image::kHeaderSize, v)) {
    detail::image::throwBadNode(m.data, m.data + detail::image::kHeaderSize,
                                m.size - detail::image::kHeaderSize, m.name);
  }
  if (v.labelSize != 0)
    throw FormatError(m.name, "the root node has a label", detail::image::kHeaderSize + 2);
  if (v.terminal) {
    throw FormatError(m.name, "the root node is marked as a key (the empty key)", detail::image::kHeaderSize);
  }
  root = m.data + detail::image::kHeaderSize;
  rootSize = m.size - detail::image::kHeaderSize;
}

}  // namespace

MappedStringSet::MappedStringSet(const std::filesystem::path& path) {
  const std::string fileName = path.string();
  const detail::posix::InputFile file = detail::posix::openInput(path, fileName, "map");
  const int fd = file.fd.get();
  if (file.size > static_cast<std::uint64_t>(static_cast<std::size_t>(-1) / 2)) {
    throwSystem(EFBIG, "cannot map " + fileName);
  }
  const auto bytes = static_cast<std::size_t>(file.size);
  if (bytes < detail::image::kHeaderSize) {
    // Too short to be an image: the header check names what the few bytes are.
    unsigned char head[detail::image::kHeaderSize] = {};
    const long long got = detail::posix::readFull(fd, head, bytes);
    if (got < 0) throwSystem(errno, "cannot read " + fileName);
    detail::image::checkHeader(head, static_cast<std::size_t>(got), fileName);
  }
  void* data = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) throwSystem(errno, "cannot map " + fileName);
  auto m = std::make_shared<detail::Mapping>(static_cast<const unsigned char*>(data), bytes, true, fileName);
  openImage(*m, root_, rootSize_);
  map_ = std::move(m);
}

MappedStringSet MappedStringSet::fromImage(std::string_view image, const std::string& name) {
  MappedStringSet set;
  auto m = std::make_shared<detail::Mapping>(reinterpret_cast<const unsigned char*>(image.data()),
                                             image.size(), false, name);
  openImage(*m, set.root_, set.rootSize_);
  set.map_ = std::move(m);
  return set;
}

bool MappedStringSet::contains(std::string_view key) const noexcept {
  return MappedWalk::contains(*this, key);
}

std::size_t MappedStringSet::size() const noexcept {
  return map_ == nullptr ? 0 : static_cast<std::size_t>(map_->header.keys);
}

MappedStringSet::const_iterator MappedStringSet::begin() const { return MappedWalk::begin(*this); }

StringSet MappedStringSet::toStringSet(const LoadOptions& options) const {
  if (map_ == nullptr) return {};
  return detail::image::load({reinterpret_cast<const char*>(map_->data), map_->size}, map_->name,
                             detail::loadKeyBytesLimit(options));
}

StringSet MappedStringSet::toStringSet() const { return toStringSet(LoadOptions{}); }

void MappedStringSet::verify() const {
  if (map_ == nullptr) return;
  detail::image::check({reinterpret_cast<const char*>(map_->data), map_->size}, map_->name);
}

FileStats MappedStringSet::stats() const noexcept {
  if (map_ == nullptr) return {0, 0, 0, 0, 0, 0};
  const detail::image::Header& h = map_->header;
  return {h.keys, h.nodes, h.height, h.keyBytes, h.longest, h.size};
}

const std::string& MappedStringSet::name() const noexcept { return map_ == nullptr ? noName() : map_->name; }

bool exists(const MappedStringSet& set, std::string_view key) noexcept { return set.contains(key); }

std::size_t countPrefix(const MappedStringSet& set, std::string_view prefix) noexcept {
  return MappedWalk::countPrefix(set, prefix);
}

MappedStringSet::Range prefixRange(const MappedStringSet& set, std::string_view prefix) {
  return MappedWalk::prefixRange(set, prefix);
}

MappedStringSet::const_iterator lowerBound(const MappedStringSet& set, std::string_view key) {
  return MappedWalk::lowerBound(set, key);
}

std::optional<Key> longestPrefixOf(const MappedStringSet& set, std::string_view text) {
  return MappedWalk::longestPrefixOf(set, text);
}

MappedStringSet::const_iterator upperBound(const MappedStringSet& set, std::string_view key) {
  auto it = MappedWalk::lowerBound(set, key);
  if (it != set.end() && *it == key) ++it;
  return it;
}

MappedStringSet::PrefixesOf prefixesOf(const MappedStringSet& set, std::string_view text) {
  return MappedWalk::prefixesOf(set, text);
}

std::size_t rank(const MappedStringSet& set, std::string_view key) {
  return MappedWalk::rankOf(set, MappedWalk::lowerBound(set, key));
}

Key nth(const MappedStringSet& set, std::size_t i) { return MappedWalk::nth(set, i); }

std::vector<Key> getPrefixList(const MappedStringSet& set, std::string_view prefix) {
  const MappedStringSet::Range range = prefixRange(set, prefix);
  std::vector<Key> out;
  // The image's count, which a damaged image may overstate, bounded by what the image can hold.
  out.reserve(std::min<std::size_t>(range.size(), set.stats().imageBytes));
  for (const std::string_view key : range) out.emplace_back(key);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Sets of either kind together

namespace {

template <typename A, typename B>
bool sameKeys(const A& a, const B& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

enum class Keep { Union, Intersection, Difference };

/// The keys that `keep` takes from two ascending walks, handed in order to the canonical builder.
/// A mapped set's key lives in its iterator's buffer, which the next step rewrites, and the builder
/// reads the key before until the next one is added: so each key is copied into one of two buffers
/// in turn. A key that does not come after the one before (a damaged image's) is left out.
template <typename A, typename B>
StringSet combined(const A& a, const B& b, Keep keep) {
  detail::SlotSink sink;
  detail::CanonicalBuilder<detail::SlotSink> trie(sink);
  std::string held[2];
  std::size_t turn = 0;
  bool first = true;
  const auto take = [&](std::string_view key) {
    const std::string_view prev = held[turn];
    // A damaged image can list its keys out of order; the builder takes ascending keys alone.
    if (!first && !(prev < key)) return;
    first = false;
    turn ^= 1;
    held[turn].assign(key);
    trie.add(held[turn], detail::sharedPrefix(prev, held[turn]));
  };
  auto i = a.begin();
  auto j = b.begin();
  const auto iEnd = a.end();
  const auto jEnd = b.end();
  while (i != iEnd || j != jEnd) {
    if (j == jEnd || (i != iEnd && *i < *j)) {
      if (keep != Keep::Intersection) take(*i);
      ++i;
    } else if (i == iEnd || *j < *i) {
      if (keep == Keep::Union) take(*j);
      ++j;
    } else {
      if (keep != Keep::Difference) take(*i);
      ++i;
      ++j;
    }
  }
  return detail::Access::adopt(trie.finish());
}

}  // namespace

bool operator==(const MappedStringSet& a, const MappedStringSet& b) { return sameKeys(a, b); }
bool operator==(const MappedStringSet& a, const StringSet& b) { return sameKeys(a, b); }
bool operator==(const StringSet& a, const MappedStringSet& b) { return sameKeys(a, b); }

StringSet setUnion(const MappedStringSet& a, const MappedStringSet& b) { return combined(a, b, Keep::Union); }
StringSet setUnion(const MappedStringSet& a, const StringSet& b) { return combined(a, b, Keep::Union); }
StringSet setUnion(const StringSet& a, const MappedStringSet& b) { return combined(a, b, Keep::Union); }
StringSet setIntersection(const MappedStringSet& a, const MappedStringSet& b) {
  return combined(a, b, Keep::Intersection);
}
StringSet setIntersection(const MappedStringSet& a, const StringSet& b) {
  return combined(a, b, Keep::Intersection);
}
StringSet setIntersection(const StringSet& a, const MappedStringSet& b) {
  return combined(a, b, Keep::Intersection);
}
StringSet setDifference(const MappedStringSet& a, const MappedStringSet& b) {
  return combined(a, b, Keep::Difference);
}
StringSet setDifference(const MappedStringSet& a, const StringSet& b) {
  return combined(a, b, Keep::Difference);
}
StringSet setDifference(const StringSet& a, const MappedStringSet& b) {
  return combined(a, b, Keep::Difference);
}

}  // namespace stringset
