// The mapped set: opening an image in place, and its reads, which are the walk layer's over the
// image's records (detail/ImageView.hpp: every record read inside the extent its parent gave it).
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
#include "stringset/detail/ImageView.hpp"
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

using detail::ImageView;
using detail::image::NodeView;
using detail::image::parseNode;

namespace {

using detail::posix::throwSystem;

const std::string& noName() {
  static const std::string kEmpty;
  return kEmpty;
}

}  // namespace

/// The walks over a mapped image, with access to the set's, the iterators' and the ranges' insides.
struct detail::MappedWalk {
  using Iter = MappedStringSet::const_iterator;

  /// Room for the levels and key bytes a walk of `m` needs, as its header gives them, up to a bound: a
  /// walk deeper or longer than that grows its room as it goes (amortised, as vectors grow), so what
  /// an iterator holds is in proportion to what its walk reaches, whatever a damaged header claims.
  static void reserve(const detail::Mapping& m, Iter& it) {
    constexpr std::uint64_t kLevelsAhead = 256;      // 14 KiB of frames
    constexpr std::uint64_t kBytesAhead = 1u << 14;  // of the key
    const std::uint64_t levels = std::min({m.header.height + 1, m.size / 6 + 1, kLevelsAhead});
    const std::uint64_t bytes = std::min({m.header.longest, m.size, kBytesAhead});
    it.stack_.reserve(static_cast<std::size_t>(levels));
    it.key_.reserve(static_cast<std::size_t>(bytes));
  }

  /// The root node of the image of `m`; false when it has no keys (or its root record is damaged).
  static bool rootOf(const detail::Mapping* m, ImageNode& node) noexcept {
    NodeView v{};
    if (m == nullptr || m->header.keys == 0 ||
        !parseNode(m->data + image::kHeaderSize, m->size - image::kHeaderSize, v)) {
      return false;
    }
    node = imageNode(v, 0);
    return true;
  }
  static bool rootOf(const MappedStringSet& set, ImageNode& node) noexcept {
    return rootOf(set.map_.get(), node);
  }

  /// An iterator's walk as the walk layer's cursor sees it; its key is the iterator's buffer.
  struct Cursor {
    using View = ImageView;
    Iter& it;

    bool root(ImageNode& node) const {
      if (!rootOf(it.map_, node)) return false;
      reserve(*it.map_, it);
      return true;
    }
    [[nodiscard]] bool empty() const noexcept { return it.stack_.empty(); }
    [[nodiscard]] std::size_t levels() const noexcept { return it.stack_.size(); }
    MappedFrame& top() noexcept { return it.stack_.back(); }
    MappedFrame& at(std::size_t level) noexcept { return it.stack_[level]; }
    STRINGSET_INLINE void push(const ImageNode& node, std::size_t index) {
      it.stack_.push_back({node, index});
    }
    void pop() noexcept { it.stack_.pop_back(); }
    void truncate(std::size_t n) noexcept { it.stack_.shrink(n); }
    STRINGSET_INLINE void enter(const ImageEntry& e) {
      ImageView::extend(it.key_, top().node, top().index, e);
      it.leaf_ = e.leaf;
    }
    void leave(const ImageNode& node) noexcept {
      it.key_.shrink(node.depth);
      it.leaf_ = false;
    }
    [[nodiscard]] bool atLeaf() const noexcept { return it.leaf_; }
    void seed(std::string_view path) {
      it.key_.setSize(path.size());
      if (!path.empty()) std::memcpy(it.key_.data(), path.data(), path.size());
    }
  };

  /// Runs the step `step` on `it`'s walk, leaving `it` at the end when the step does or an allocation
  /// fails (which only a damaged image, whose header understates its walks, can need).
  template <typename Step>
  static void move(Iter& it, Step&& step) {
    Cursor c{it};
    try {
      step(c);
    } catch (...) {
      it.stack_.clear();
      it.key_.clear();
      throw;
    }
    if (it.stack_.empty()) it.key_.clear();
  }

  /// An iterator at the end of `set`'s walks.
  static Iter at(const MappedStringSet& set) noexcept {
    Iter it;
    it.map_ = set.map_.get();
    return it;
  }

  static MappedStringSet::Range prefixRange(const MappedStringSet& set, std::string_view prefix) {
    MappedStringSet::Range range;
    if (prefix.empty()) {
      range.first_ = set.begin();
      range.last_ = set.end();
      range.count_ = set.size();
      return range;
    }
    range.first_ = at(set);
    move(range.first_, [&](Cursor& c) { range.count_ = walk::toPrefix(c, prefix); });
    if (range.count_ == 0) {
      range.last_ = set.end();
      return range;
    }
    // Every key with the prefix lies under the entry: from its first key to the first after it.
    range.last_ = range.first_;
    ++range.last_.stack_.back().index;
    move(range.last_, [](Cursor& c) { walk::settleForward(c); });
    move(range.first_, [](Cursor& c) { walk::settleForward(c); });
    return range;
  }

  static Key nth(const MappedStringSet& set, std::size_t i) {
    ImageNode node{};
    if (i >= set.size() || !rootOf(set, node)) throw std::out_of_range("stringset::nth: index out of range");
    std::string path;
    ImageEntry e{};
    // Counts that do not add up (a damaged image): no key has this index.
    if (!walk::select<ImageView>(node, i, path, e))
      throw std::out_of_range("stringset::nth: index out of range");
    return Key(path);
  }

  static MappedStringSet::PrefixesOf prefixesOf(const MappedStringSet& set, std::string_view text) noexcept {
    MappedStringSet::PrefixesOf range;
    ImageNode root{};
    if (rootOf(set, root)) PrefixWalk::start<ImageView>(range.first_, root, text);
    return range;
  }

  static std::optional<Key> longestPrefixOf(const MappedStringSet& set, std::string_view text) {
    ImageNode root{};
    ImageNode node{};
    ImageEntry e{};
    if (!rootOf(set, root) || !walk::longestPrefix<ImageView>(root, text, node, e)) return std::nullopt;
    return ImageView::keyOf(node, e, ImageView::pathOf(node, e, text));
  }

  static bool contains(const MappedStringSet& set, std::string_view key) noexcept {
    ImageNode root{};
    return rootOf(set, root) && walk::contains<ImageView>(root, key);
  }

  static std::size_t countPrefix(const MappedStringSet& set, std::string_view prefix) noexcept {
    if (prefix.empty()) return set.size();
    ImageNode root{};
    return rootOf(set, root) ? walk::countPrefix<ImageView>(root, prefix) : 0;
  }

  static std::size_t rank(const MappedStringSet& set, std::string_view key) noexcept {
    ImageNode root{};
    return rootOf(set, root) ? walk::rank<ImageView>(root, key) : 0;
  }
};

using detail::MappedWalk;

// ---------------------------------------------------------------------------------------------------
// Iterators

MappedStringSet::const_iterator& MappedStringSet::const_iterator::operator++() {
  if (stack_.empty()) return *this;  // the end stays the end, whatever a damaged count promised
  MappedWalk::move(*this, [](MappedWalk::Cursor& c) { detail::walk::advance(c); });
  return *this;
}

MappedStringSet::const_iterator& MappedStringSet::const_iterator::operator--() {
  MappedWalk::move(*this, [](MappedWalk::Cursor& c) { detail::walk::retreat(c); });
  return *this;
}

MappedStringSet::const_iterator MappedStringSet::const_iterator::operator--(int) {
  const_iterator old = *this;
  --*this;
  return old;
}

void detail::stepPrefix(PrefixIterator<ImageNode>& it) noexcept { PrefixWalk::step<ImageView>(it); }

MappedStringSet::const_iterator MappedStringSet::const_iterator::operator++(int) {
  const_iterator old = *this;
  ++*this;
  return old;
}

MappedStringSet::const_iterator::const_iterator(const const_iterator& other) = default;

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

MappedStringSet::const_iterator MappedStringSet::begin() const {
  const_iterator it = end();
  MappedWalk::move(it, [](MappedWalk::Cursor& c) { detail::walk::first(c); });
  return it;
}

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
  MappedStringSet::const_iterator it = set.end();
  MappedWalk::move(it, [key](MappedWalk::Cursor& c) { detail::walk::lowerBound(c, key); });
  return it;
}

std::optional<Key> longestPrefixOf(const MappedStringSet& set, std::string_view text) {
  return MappedWalk::longestPrefixOf(set, text);
}

MappedStringSet::const_iterator upperBound(const MappedStringSet& set, std::string_view key) {
  auto it = lowerBound(set, key);
  if (it != set.end() && *it == key) ++it;
  return it;
}

MappedStringSet::PrefixesOf prefixesOf(const MappedStringSet& set, std::string_view text) {
  return MappedWalk::prefixesOf(set, text);
}

std::size_t rank(const MappedStringSet& set, std::string_view key) { return MappedWalk::rank(set, key); }

Key nth(const MappedStringSet& set, std::size_t i) { return MappedWalk::nth(set, i); }

std::vector<Key> getPrefixList(const MappedStringSet& set, std::string_view prefix) {
  std::vector<Key> out;
  MappedStringSet::const_iterator it = set.end();
  MappedWalk::move(it, [&](MappedWalk::Cursor& c) {
    detail::walk::forEachWithPrefix(
        c, prefix, set.size(),
        // The image's count, which a damaged image may overstate, bounded by what the image can hold.
        [&](std::size_t n) { out.reserve(std::min<std::size_t>(n, set.stats().imageBytes)); },
        [&] { out.emplace_back(*it); });
  });
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Sets of either kind together

namespace {

/// The keys that `keep` takes from two ascending walks, handed in order to the canonical builder.
/// A mapped set's key lives in its iterator's buffer, which the next step rewrites, and the builder
/// reads the key before until the next one is added: so each key is copied into one of two buffers
/// in turn. A key that does not come after the one before (a damaged image's) is left out.
template <typename A, typename B>
StringSet combined(const A& a, const B& b, detail::SetOp keep) {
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
      if (keep != detail::SetOp::Intersection) take(*i);
      ++i;
    } else if (i == iEnd || *j < *i) {
      if (keep == detail::SetOp::Union) take(*j);
      ++j;
    } else {
      if (keep != detail::SetOp::Difference) take(*i);
      ++i;
      ++j;
    }
  }
  return detail::Access::adopt(trie.finish());
}

}  // namespace

StringSet detail::combineMixed(const MappedStringSet& a, const MappedStringSet& b, SetOp op) {
  return combined(a, b, op);
}
StringSet detail::combineMixed(const MappedStringSet& a, const StringSet& b, SetOp op) {
  return combined(a, b, op);
}
StringSet detail::combineMixed(const StringSet& a, const MappedStringSet& b, SetOp op) {
  return combined(a, b, op);
}

}  // namespace stringset
