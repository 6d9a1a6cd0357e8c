// The file image of a set (docs/file-format.md): its layout, the bounds-checked reading of one node
// record, and the two whole-image passes, writing and checking. Internal.
//
//   image   = header (64 bytes) root-record?            the empty set has no root record
//   record  = head fan label-size label count bytes refs children    (an inner node)
//           | label                                                   (a leaf: its bytes alone)
//
// Every number is little-endian and, inside one node record, `width` bytes wide (1, 2, 4 or 8, named
// by the head byte). The children's records follow the node's table in entry order, each subtree in
// one piece, so a node's extent holds its whole subtree and every walk moves strictly forward.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stringset/StringSet.hpp"
#include "stringset/detail/Bytes.hpp"

namespace stringset {
struct LoadOptions;
}

namespace stringset::detail {
/// The most key bytes a load with `options` builds: its own figure, or the machine's memory.
std::uint64_t loadKeyBytesLimit(const LoadOptions& options) noexcept;
}  // namespace stringset::detail

namespace stringset::detail::image {

inline constexpr unsigned char kMagic[8] = {0x89, 'S', 'T', 'R', 'S', 'E', 'T', '\n'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 64;

// Where the header's fields lie.
inline constexpr std::size_t kVersionAt = 8;    // u32
inline constexpr std::size_t kChecksumAt = 12;  // u32, CRC-32C of the image with this field as zero
inline constexpr std::size_t kSizeAt = 16;      // u64, bytes of the whole image
inline constexpr std::size_t kKeysAt = 24;      // u64
inline constexpr std::size_t kNodesAt = 32;     // u64, inner node records
inline constexpr std::size_t kKeyBytesAt = 40;  // u64, sum of the keys' lengths (modulo 2^64)
inline constexpr std::size_t kLongestAt = 48;   // u64, bytes of the longest key
inline constexpr std::size_t kHeightAt = 56;    // u64, inner nodes on the longest walk from the root

// The head byte of a node record.
inline constexpr unsigned kWidthMask = 0x03;  // width = 1 << (head & kWidthMask)
inline constexpr unsigned kTerminal = 0x04;   // the node's path is a key
inline constexpr unsigned kReserved = 0xF8;   // must be clear

/// `width` (1, 2, 4 or 8) bytes at `p` as a little-endian number.
inline std::uint64_t readLE(const unsigned char* p, unsigned width) noexcept {
  switch (width) {
    case 1:
      return p[0];
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      if constexpr (std::endian::native == std::endian::big)
        v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
      return v;
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      if constexpr (std::endian::native == std::endian::big) {
        v = ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
      }
      return v;
    }
    default: {
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
      return v;
    }
  }
}

/// Writes the low `width` bytes of `v` at `p`, little-endian.
inline void writeLE(unsigned char* p, std::uint64_t v, unsigned width) noexcept {
  for (unsigned i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

/// The code (width = 1 << code) of the narrowest of the widths 1, 2, 4 and 8 that holds `v`.
inline unsigned widthCode(std::uint64_t v) noexcept {
  if (v <= 0xFFu) return 0;
  if (v <= 0xFFFFu) return 1;
  if (v <= 0xFFFFFFFFu) return 2;
  return 3;
}

/// What fixes the size of a node record: its width, the narrowest that holds its label's size, its
/// count and its largest ref, and the bytes it takes.
struct NodeLayout {
  unsigned code;             // of the width, for the head byte
  unsigned width;            // 1 << code
  std::uint64_t tableSize;   // head, fan, label size, label, count, bytes and refs
  std::uint64_t recordSize;  // the table and the children's records
};

/// The layout of a record of `entries` entries (1 to 256) under a label of `labelSize` bytes, counting
/// `count` keys, whose children's records take `childrenBytes`. O(1).
inline NodeLayout nodeLayout(std::uint64_t labelSize, std::uint64_t count, unsigned entries,
                             std::uint64_t childrenBytes) noexcept {
  NodeLayout l{};
  // The largest ref is the last entry's: 2 * childrenBytes, plus one for a leaf; the two never
  // need different widths, as the sum is odd.
  l.code = widthCode(std::max({labelSize, count, 2 * childrenBytes + 1}));
  l.width = 1u << l.code;
  l.tableSize = 2 + 2 * std::uint64_t{l.width} + labelSize + std::uint64_t{entries} * (1 + l.width);
  l.recordSize = l.tableSize + childrenBytes;
  return l;
}

/// One entry of a node as its record's table gives it.
struct TableEntry {
  std::uint64_t recordSize;  // of the entry's record: a leaf's label, or a node's whole record
  unsigned char byte;        // the distinguishing byte
  bool leaf;
};

/// Writes the table of a node record (its first `layout.tableSize` bytes: head, fan, label size,
/// label, count, bytes, refs) at `p`. `entry(i)` gives entry i as a TableEntry, the entries in
/// ascending byte order. O(table size).
template <typename EntryAt>
void writeTable(unsigned char* p, const NodeLayout& layout, bool terminal, const unsigned char* label,
                std::uint64_t labelSize, std::uint64_t count, unsigned entries, EntryAt&& entry) {
  const unsigned w = layout.width;
  p[0] = static_cast<unsigned char>(layout.code | (terminal ? kTerminal : 0u));
  p[1] = static_cast<unsigned char>(entries - 1);
  writeLE(p + 2, labelSize, w);
  if (labelSize != 0) std::memcpy(p + 2 + w, label, static_cast<std::size_t>(labelSize));
  unsigned char* q = p + 2 + w + labelSize;
  writeLE(q, count, w);
  unsigned char* bytes = q + w;
  unsigned char* refs = bytes + entries;
  std::uint64_t end = 0;
  for (unsigned i = 0; i < entries; ++i) {
    const TableEntry e = entry(i);
    bytes[i] = e.byte;
    end += e.recordSize;
    writeLE(refs + std::size_t{i} * w, 2 * end + (e.leaf ? 1 : 0), w);
  }
}

/// The header's numbers.
struct Header {
  std::uint32_t version;
  std::uint32_t checksum;
  std::uint64_t size;
  std::uint64_t keys;
  std::uint64_t nodes;
  std::uint64_t keyBytes;
  std::uint64_t longest;
  std::uint64_t height;
};

/// Reads the header at `p` (kHeaderSize bytes), checking nothing.
inline Header readHeader(const unsigned char* p) noexcept {
  return {static_cast<std::uint32_t>(readLE(p + kVersionAt, 4)),
          static_cast<std::uint32_t>(readLE(p + kChecksumAt, 4)),
          readLE(p + kSizeAt, 8),
          readLE(p + kKeysAt, 8),
          readLE(p + kNodesAt, 8),
          readLE(p + kKeyBytesAt, 8),
          readLE(p + kLongestAt, 8),
          readLE(p + kHeightAt, 8)};
}

/// One inner node's record, parsed: every pointer lies inside the extent it was parsed from.
struct NodeView {
  const unsigned char* label;  // the node's path after its entry's byte in the parent
  std::uint64_t labelSize;
  std::uint64_t count;            // keys in the subtree, as stored
  const unsigned char* bytes;     // the entries' distinguishing bytes
  const unsigned char* refs;      // the entries' refs, `width` bytes each
  const unsigned char* children;  // the children's records
  std::uint64_t area;             // bytes of the children's records: the rest of the extent
  unsigned width;
  unsigned size;  // entries, 1..256
  bool terminal;

  /// Entry i's ref: the end of its record (relative to `children`) times two, plus one for a leaf.
  [[nodiscard]] std::uint64_t ref(unsigned i) const noexcept {
    return readLE(refs + std::size_t{i} * width, width);
  }
};

/// Parses the record filling [p, p + len). False when its head has reserved bits set or its table
/// does not fit; nothing outside the extent is read.
STRINGSET_INLINE bool parseNode(const unsigned char* p, std::uint64_t len, NodeView& v) noexcept {
  if (len < 2) return false;
  const unsigned head = p[0];
  if ((head & kReserved) != 0) return false;
  v.width = 1u << (head & kWidthMask);
  v.terminal = (head & kTerminal) != 0;
  v.size = unsigned{p[1]} + 1;
  std::uint64_t left = len - 2;
  if (left < v.width) return false;
  v.labelSize = readLE(p + 2, v.width);
  left -= v.width;
  if (v.labelSize > left) return false;
  v.label = p + 2 + v.width;
  left -= v.labelSize;
  const std::uint64_t table = v.width + std::uint64_t{v.size} * (1 + v.width);
  if (table > left) return false;
  const unsigned char* count = v.label + v.labelSize;
  const unsigned char* bytes = count + v.width;
  const unsigned char* refs = bytes + v.size;
  v.count = readLE(count, v.width);
  v.bytes = bytes;
  v.refs = refs;
  v.children = refs + static_cast<std::size_t>(v.size) * v.width;
  v.area = left - table;
  return true;
}

/// Where an entry's record lies, relative to its node's `children`.
struct Extent {
  std::uint64_t begin;
  std::uint64_t end;
  bool leaf;
};

/// Entry i's record. False when it ends before the record before it or past the node's extent.
inline bool entryExtent(const NodeView& v, unsigned i, Extent& e) noexcept {
  const std::uint64_t r = v.ref(i);
  e.end = r >> 1;
  e.leaf = (r & 1) != 0;
  e.begin = i == 0 ? 0 : v.ref(i - 1) >> 1;
  return e.begin <= e.end && e.end <= v.area;
}

/// The number of the `size` entries whose distinguishing byte (at `bytes`) is below `b`, by a search
/// over the sorted bytes.
inline unsigned lowerEntrySorted(const unsigned char* bytes, unsigned size, unsigned char b) noexcept {
  unsigned lo = 0;
  unsigned hi = size;
  while (hi - lo > 8) {
    const unsigned mid = lo + (hi - lo) / 2;
    if (bytes[mid] < b) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  while (lo < hi && bytes[lo] < b) ++lo;
  return lo;
}

/// The number of the `size` entries whose distinguishing byte (at `bytes`) is below `b` (in a sound
/// image: the bytes ascend). With SSE2, sixteen bytes a compare where the node's extent (up to `end`)
/// reaches that far past its bytes; the search over the sorted bytes elsewhere. On a damaged image
/// (bytes out of order) the answer may be wrong, never out of range.
inline unsigned lowerEntry(const unsigned char* bytes, unsigned size, const unsigned char* end,
                           unsigned char b) noexcept {
#if defined(__SSE2__)
  if (size <= 8) {
    unsigned i = 0;
    while (i < size && bytes[i] < b) ++i;
    return i;
  }
  const std::size_t chunks = (std::size_t{size} + 15) / 16;
  if (static_cast<std::uint64_t>(end - bytes) >= 16 * chunks) {
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(b ^ 0x80));
    unsigned below = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      const __m128i chunk =
          _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * c)), flip);
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(chunk, wanted)));
      const std::size_t left = size - 16 * c;
      if (left < 16) mask &= (1u << left) - 1;
      below += static_cast<unsigned>(std::countr_one(mask));
      if (mask != 0xFFFFu) break;  // the bytes ascend: none below `b` past the first that is not
    }
    return below;
  }
#else
  (void)end;
#endif
  return lowerEntrySorted(bytes, size, b);
}

/// The image of the keys of `set`, with its checksum: the canonical one, derived from the keys in
/// order, whatever the shape of `set`. O(total key bytes + image size).
std::string write(const StringSet& set);

/// Checks the whole of `image` (the checksum, the header, every record: see docs/file-format.md).
/// Throws FormatError naming `file`. O(image size + key bytes), in stack bounded whatever the depth,
/// and in memory proportional to the image.
void check(std::string_view image, const std::string& file);

/// The set that `image` holds, in the shape fromList gives its keys, built node by node as `check`
/// goes. Throws FormatError naming `file`, std::length_error when the header gives more key bytes
/// than `maxKeyBytes` (before anything is built), std::bad_alloc. O(image size + key bytes): the walk
/// stops with FormatError as soon as the keys hold more bytes than the header says.
StringSet load(std::string_view image, const std::string& file, std::uint64_t maxKeyBytes = UINT64_MAX);

/// Checks the header alone against an image of `available` bytes (the first kHeaderSize of which are
/// at `p`): the magic, the version, the size (which must be `available`), and that a set with keys
/// has a root record. Throws FormatError naming `file`. O(1).
Header checkHeader(const unsigned char* p, std::uint64_t available, const std::string& file);

/// Throws the FormatError for a record at `p` (in the image at `base`) whose extent of `len` bytes
/// parseNode refused: reserved bits, or a table that does not fit.
[[noreturn]] void throwBadNode(const unsigned char* base, const unsigned char* p, std::uint64_t len,
                               const std::string& file);

/// Throws std::length_error naming `file` when the header gives more key bytes than `maxKeyBytes`.
void checkKeyBytes(const Header& h, std::uint64_t maxKeyBytes, const std::string& file);

/// Checks the magic and the version alone of the kHeaderSize bytes at `p`; throws FormatError.
Header checkMagicAndVersion(const unsigned char* p, const std::string& file);

}  // namespace stringset::detail::image
