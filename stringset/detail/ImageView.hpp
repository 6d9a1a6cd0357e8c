// The walk layer's view of the records of a file image. Internal.
//
// A node is its parsed table (ImageNode); reading an entry parses the entry's record, checked to lie
// inside its parent's extent, so every step of a walk goes to a record strictly inside the one before
// and every walk ends, whatever the image holds. Paths are checked as the walk passes them: each
// record carries its label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "stringset/File.hpp"
#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/Image.hpp"
#include "stringset/detail/Walk.hpp"

namespace stringset::detail {

/// One entry of an image's node, as read: its path's bytes after the entry's byte (a leaf's record,
/// or the label of an inner node's) and, for an inner entry, its node.
struct ImageEntry {  // plain data: `ImageView::read` fills in what it says
  const unsigned char* label;
  std::uint64_t labelSize;
  std::uint64_t count;  // keys at and below the entry, as the image counts them
  ImageNode node;       // an inner entry's
  bool leaf;
};

/// True when the `n` bytes at `a` and `b` agree. Labels are mostly a byte or two long, where a loop
/// beats a call.
inline bool sameBytes(const unsigned char* a, const unsigned char* b, std::size_t n) noexcept {
  if (n >= 16) return std::memcmp(a, b, n) == 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

/// The parsed record `v` as a node whose path is `depth` bytes long.
inline ImageNode imageNode(const image::NodeView& v, std::size_t depth) noexcept {
  return {.bytes = v.bytes,
          .refs = v.refs,
          .children = v.children,
          .area = v.area,
          .depth = depth,
          .size = v.size,
          .width = static_cast<std::uint8_t>(v.width),
          .terminal = v.terminal};
}

/// The records of an image.
struct ImageView {
  using Node = ImageNode;
  using Entry = ImageEntry;
  /// The bytes of a walk's key, built as it goes down.
  using PathBytes = std::string;

  static constexpr bool kDeferredPaths = false;

  static std::size_t size(const Node& n) noexcept { return n.size; }
  static std::size_t depth(const Node& n) noexcept { return n.depth; }
  static bool ownKey(const Node& n) noexcept { return n.terminal; }
  static std::size_t lowerEntry(const Node& n, std::uint8_t b) noexcept {
    return image::lowerEntry(n.bytes, n.size, n.children + n.area, b);
  }
  static std::size_t find(const Node& n, std::uint8_t b) noexcept {
    const std::size_t i = lowerEntry(n, b);
    return i < n.size && n.bytes[i] == b ? i : kNone;
  }
  /// Entry `i`'s record, parsed: false when it does not lie after the record before it and inside the
  /// node's extent, or its table does not fit it.
  STRINGSET_INLINE static bool read(const Node& n, std::size_t i, Entry& e) noexcept {
    const std::uint64_t r = image::readLE(n.refs + i * n.width, n.width);
    const std::uint64_t end = r >> 1;
    const std::uint64_t begin = i == 0 ? 0 : image::readLE(n.refs + (i - 1) * n.width, n.width) >> 1;
    if (begin > end || end > n.area) return false;
    const unsigned char* record = n.children + begin;
    e.leaf = (r & 1) != 0;
    if (e.leaf) {
      e.label = record;
      e.labelSize = end - begin;
      e.count = 1;
      return true;
    }
    image::NodeView v{};
    if (!image::parseNode(record, end - begin, v)) return false;
    e.label = v.label;
    e.labelSize = v.labelSize;
    e.count = v.count;
    e.node = imageNode(v, n.depth + 1 + static_cast<std::size_t>(v.labelSize));
    return true;
  }
  /// Entry `i`'s count, read without parsing the rest of its record: 1 for a leaf, the record's count
  /// for a node (0 when the record cannot hold one).
  static std::size_t countAt(const Node& n, std::size_t i) noexcept {
    const std::uint64_t r = image::readLE(n.refs + i * n.width, n.width);
    const std::uint64_t end = r >> 1;
    const std::uint64_t begin = i == 0 ? 0 : image::readLE(n.refs + (i - 1) * n.width, n.width) >> 1;
    if (begin > end || end > n.area) return 0;
    if ((r & 1) != 0) return 1;
    // head, fan, label size, label, count: the count lies after the label, in the record's width.
    const unsigned char* p = n.children + begin;
    const std::uint64_t len = end - begin;
    if (len < 2 || (p[0] & image::kReserved) != 0) return 0;
    const unsigned w = 1u << (p[0] & image::kWidthMask);
    if (len - 2 < w) return 0;
    const std::uint64_t label = image::readLE(p + 2, w);
    if (label > len - 2 - w || len - 2 - w - label < w) return 0;
    return static_cast<std::size_t>(image::readLE(p + 2 + w + label, w));
  }
  static bool leaf(const Entry& e) noexcept { return e.leaf; }
  static bool terminal(const Entry& e) noexcept { return e.leaf || e.node.terminal; }
  static std::size_t count(const Entry& e) noexcept { return static_cast<std::size_t>(e.count); }
  static std::size_t pathLength(const Node& n, const Entry& e) noexcept {
    return n.depth + 1 + static_cast<std::size_t>(e.labelSize);
  }
  static std::uint8_t pathByte(const Node& n, const Entry& e, std::size_t j) noexcept {
    return e.label[j - n.depth - 1];
  }
  static Node child(const Node&, const Entry& e) noexcept { return e.node; }
  static bool passes(const Node& n, const Entry& e, std::string_view key) noexcept {
    return sameBytes(e.label, reinterpret_cast<const unsigned char*>(key.data()) + n.depth + 1,
                     static_cast<std::size_t>(e.labelSize));
  }
  static bool startsWith(const Node& n, const Entry& e, std::string_view key) noexcept {
    return sameBytes(e.label, reinterpret_cast<const unsigned char*>(key.data()) + n.depth + 1,
                     key.size() - n.depth - 1);
  }
  static std::size_t matched(const Node& n, std::size_t i, const Entry& e, std::string_view key) noexcept {
    if (i == kNone) return n.depth;  // the labels down to the node were compared on the way
    const std::string_view label(reinterpret_cast<const char*>(e.label),
                                 static_cast<std::size_t>(e.labelSize));
    return n.depth + 1 + sharedPrefix(label, key.substr(n.depth + 1));
  }
  static void willRead(const Node&) noexcept {}
  static void willList(const Node&, std::size_t) noexcept {}
  /// Makes `path` (a std::string, or a PlainArray<char>) the path of entry `i` of `n`, whose path it
  /// begins with: one change of size and the bytes written in place.
  template <typename Bytes>
  STRINGSET_INLINE static void extend(Bytes& path, const Node& n, std::size_t i, const Entry& e) {
    const auto length = static_cast<std::size_t>(e.labelSize);
    constexpr std::size_t kChunk = 16;
    // A label of at most 16 bytes is copied as 16 (one load and one store) when the node's extent
    // reaches that far past it and the path has the room; the bytes past the label are not the path's.
    bool chunk = false;
    if constexpr (std::is_same_v<Bytes, std::string>) {
      path.resize(n.depth + 1 + length);
    } else {
      chunk = length <= kChunk && static_cast<std::uint64_t>(n.children + n.area - e.label) >= kChunk;
      path.setSize(n.depth + 1 + length, chunk ? kChunk : 0);
    }
    char* p = path.data() + n.depth;
    *p = static_cast<char>(n.bytes[i]);
    if (chunk) {
      std::memcpy(p + 1, e.label, kChunk);
    } else if (length != 0) {
      std::memcpy(p + 1, e.label, length);
    }
  }

  /// The key whose bytes are `path`, copied.
  static Key keyOf(const Node&, const Entry&, std::string_view path) { return Key(path); }
  /// The entry's path, as the bytes of `path` (a text whose prefix it is).
  static std::string_view pathOf(const Node& n, const Entry& e, std::string_view path) noexcept {
    return path.substr(0, pathLength(n, e));
  }
};

static_assert(walk::View<ImageView>);

}  // namespace stringset::detail
