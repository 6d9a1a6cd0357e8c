// The two whole-image passes: writing the canonical image of a set's keys, and checking an image
// record by record while handing its keys and nodes to a sink.
#include "stringset/detail/Image.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "stringset/FormatError.hpp"
#include "stringset/detail/Builder.hpp"
#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/Crc32c.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/SlotSink.hpp"

namespace stringset::detail::image {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

/// The checksum of `image`, its own field taken as zero.
std::uint32_t checksumOf(const unsigned char* image, std::size_t size) noexcept {
  static constexpr unsigned char kZero[4] = {};
  std::uint32_t crc = crc32c(0, image, kChecksumAt);
  crc = crc32c(crc, kZero, 4);
  return crc32c(crc, image + kChecksumAt + 4, size - kChecksumAt - 4);
}

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Writing

namespace {

/// The canonical image of a set's keys, made in two passes. The first is the canonical builder over
/// the keys in order, as fromList builds its nodes, with this as its sink: a node is sized once its
/// entries are known and its parent's depth is (its width must reach its label's size, its count and
/// its largest ref). The second writes every node at its place: a node's children follow its table in
/// entry order. The keys are read in place: views into a set that must outlive the writer.
class ImageWriter {
 public:
  struct Entry {
    std::uintptr_t ref;  // a leaf's label (its key's bytes after the distinguishing one) as an address, or
                         // an inner child's index in `nodes_`
    std::uint64_t recordSize;
    unsigned char byte;
    bool leaf;
  };

  /// The first pass: every key of `set` in order.
  void shape(const StringSet& set) {
    CanonicalBuilder<ImageWriter> builder(*this);
    std::string_view prev;
    for (const std::string_view key : set) {
      ++keys_;
      keyBytes_ += key.size();
      longest_ = std::max<std::uint64_t>(longest_, key.size());
      builder.add(key, sharedPrefix(prev, key));
      prev = key;
    }
    root_ = builder.finish();
  }

  /// The second pass, over the shape: the whole image with its checksum.
  std::string image() const {
    const std::uint64_t imageSize = kHeaderSize + (root_ == kNone ? 0 : nodes_[root_].layout.recordSize);
    std::string out(imageSize, '\0');
    auto* base = reinterpret_cast<unsigned char*>(out.data());
    writeHeader(base, imageSize);
    writeRecords(base);
    writeLE(base + kChecksumAt, checksumOf(base, out.size()), 4);
    return out;
  }

  // The builder's sink.

  static Entry leafOf(std::string_view key, std::size_t parent) noexcept {
    return {.ref = reinterpret_cast<std::uintptr_t>(key.data() + parent + 1),
            .recordSize = key.size() - parent - 1,
            .byte = static_cast<unsigned char>(key[parent]),
            .leaf = true};
  }

  Entry nodeOf(std::string_view path, std::size_t parent, bool terminal, const Entry* first, std::size_t n) {
    const std::size_t i = close(path, terminal, first, n, path.size() - parent - 1);
    return {.ref = i,
            .recordSize = nodes_[i].layout.recordSize,
            .byte = static_cast<unsigned char>(path[parent]),
            .leaf = false};
  }

  std::size_t rootOf(const Entry* first, std::size_t n) {
    return n == 0 ? kNone : close({}, false, first, n, 0);
  }

  static void discard(const Entry& /*entry*/) noexcept {}

 private:
  struct Node {
    const char* path;  // the node's path: its first `depth` bytes
    std::uint64_t depth;
    std::uint64_t labelSize;
    bool terminal;
    std::size_t firstEntry;  // in `entries_`
    unsigned size;
    std::uint64_t count;
    NodeLayout layout;
    std::uint64_t height;
  };
  struct Place {
    std::size_t node;
    std::uint64_t at;
  };

  /// The node at the end of `path` of the `n` entries at `first`, sized under a label of `labelSize`
  /// bytes (a root: 0): its index in `nodes_`.
  std::size_t close(std::string_view path, bool terminal, const Entry* first, std::size_t n,
                    std::uint64_t labelSize) {
    Node node{.path = path.data(),
              .depth = path.size(),
              .labelSize = labelSize,
              .terminal = terminal,
              .firstEntry = entries_.size(),
              .size = static_cast<unsigned>(n),
              .count = terminal ? 1u : 0u,
              .layout = {},
              .height = 0};
    std::uint64_t childrenBytes = 0;
    std::uint64_t height = 0;
    for (const Entry* e = first; e != first + n; ++e) {
      childrenBytes += e->recordSize;
      node.count += e->leaf ? 1 : nodes_[e->ref].count;
      if (!e->leaf) height = std::max(height, nodes_[e->ref].height);
    }
    node.height = height + 1;
    node.layout = nodeLayout(labelSize, node.count, node.size, childrenBytes);
    entries_.insert(entries_.end(), first, first + n);
    nodes_.push_back(node);
    return nodes_.size() - 1;
  }

  /// The header of an image of `imageSize` bytes at `base`, its checksum left zero.
  void writeHeader(unsigned char* base, std::uint64_t imageSize) const {
    std::memcpy(base, kMagic, sizeof kMagic);
    writeLE(base + kVersionAt, kVersion, 4);
    writeLE(base + kSizeAt, imageSize, 8);
    writeLE(base + kKeysAt, keys_, 8);
    writeLE(base + kNodesAt, nodes_.size(), 8);
    writeLE(base + kKeyBytesAt, keyBytes_, 8);
    writeLE(base + kLongestAt, longest_, 8);
    writeLE(base + kHeightAt, root_ == kNone ? 0 : nodes_[root_].height, 8);
  }

  /// Every node's record, the root's right after the header.
  void writeRecords(unsigned char* base) const {
    std::vector<Place> todo;
    if (root_ != kNone) todo.push_back({root_, kHeaderSize});
    while (!todo.empty()) {
      const Place place = todo.back();
      todo.pop_back();
      writeRecord(base, place, todo);
    }
  }

  /// The record of the node at `place`, with its leaves' records; its inner children go on `todo`.
  void writeRecord(unsigned char* base, Place place, std::vector<Place>& todo) const {
    const Node& node = nodes_[place.node];
    unsigned char* p = base + place.at;
    const Entry* entries = entries_.data() + node.firstEntry;
    const auto* path = reinterpret_cast<const unsigned char*>(node.path);
    writeTable(p, node.layout, node.terminal, path + (node.depth - node.labelSize), node.labelSize,
               node.count, node.size, [entries](unsigned i) {
                 return TableEntry{entries[i].recordSize, entries[i].byte, entries[i].leaf};
               });
    unsigned char* children = p + node.layout.tableSize;
    std::uint64_t end = 0;
    for (unsigned i = 0; i < node.size; ++i) {
      const Entry& e = entries[i];
      if (e.leaf) {
        if (e.recordSize != 0)
          std::memcpy(children + end, reinterpret_cast<const char*>(e.ref), e.recordSize);
      } else {
        todo.push_back({e.ref, static_cast<std::uint64_t>(children + end - base)});
      }
      end += e.recordSize;
    }
  }

  std::vector<Node> nodes_;
  std::vector<Entry> entries_;  // every finished node's entries, each node's together
  std::uint64_t keys_ = 0;
  std::uint64_t keyBytes_ = 0;
  std::uint64_t longest_ = 0;
  std::size_t root_ = kNone;
};

}  // namespace

std::string write(const StringSet& set) {
  ImageWriter writer;
  writer.shape(set);
  return writer.image();
}

// ---------------------------------------------------------------------------------------------------
// Checking

void throwBadNode(const unsigned char* base, const unsigned char* p, std::uint64_t len,
                  const std::string& file) {
  const auto offset = static_cast<std::uint64_t>(p - base);
  const std::string node = "the node at byte " + std::to_string(offset);
  if (len >= 1 && (p[0] & kReserved) != 0)
    throw FormatError(file, node + " has reserved flag bits set", offset);
  throw FormatError(file, node + " does not fit in its extent of " + std::to_string(len) + " bytes", offset);
}

void checkKeyBytes(const Header& h, std::uint64_t maxKeyBytes, const std::string& file) {
  if (h.keyBytes > maxKeyBytes) {
    throw std::length_error(file + ": the set's keys hold " + std::to_string(h.keyBytes) +
                            " bytes, more than the load's limit of " + std::to_string(maxKeyBytes));
  }
}

Header checkMagicAndVersion(const unsigned char* p, const std::string& file) {
  if (std::memcmp(p, kMagic, sizeof kMagic) != 0)
    throw FormatError(file, "not a stringset file (wrong magic number)", 0);
  const Header h = readHeader(p);
  if (h.version != kVersion) {
    throw FormatError(file,
                      "format version " + std::to_string(h.version) + " (this library reads version " +
                          std::to_string(kVersion) + ")",
                      kVersionAt);
  }
  return h;
}

Header checkHeader(const unsigned char* p, std::uint64_t available, const std::string& file) {
  // A short file of some other kind is named as such, not as a truncated image.
  const std::size_t seen = available < sizeof kMagic ? static_cast<std::size_t>(available) : sizeof kMagic;
  if (seen > 0 && std::memcmp(p, kMagic, seen) != 0) {
    throw FormatError(file, "not a stringset file (wrong magic number)", 0);
  }
  if (available < kHeaderSize) {
    throw FormatError(file,
                      "truncated: " + std::to_string(available) + " bytes, shorter than the " +
                          std::to_string(kHeaderSize) + "-byte header",
                      available);
  }
  const Header h = checkMagicAndVersion(p, file);
  if (h.size < kHeaderSize) {
    throw FormatError(
        file, "the header gives an image size of " + std::to_string(h.size) + " bytes, less than itself",
        kSizeAt);
  }
  if (h.size > available) {
    throw FormatError(file,
                      "truncated: the header gives " + std::to_string(h.size) + " bytes, the file has " +
                          std::to_string(available),
                      available);
  }
  if (h.size < available) {
    throw FormatError(file,
                      std::to_string(available - h.size) +
                          " bytes past the end of the image (the header gives " + std::to_string(h.size) +
                          ")",
                      h.size);
  }
  if (h.keys == 0 && h.size != kHeaderSize) {
    throw FormatError(file, "the header counts no keys, yet a root record follows it", kKeysAt);
  }
  if (h.keys != 0 && h.size == kHeaderSize) {
    throw FormatError(file,
                      "the header counts " + std::to_string(h.keys) + " keys, yet no root record follows it",
                      kKeysAt);
  }
  return h;
}

namespace {

/// Takes nothing: a check alone.
struct NoSink {
  void leaf(std::string_view /*key*/) noexcept {}
  void close(bool /*terminal*/, std::size_t /*depth*/, unsigned /*entries*/) noexcept {}
};

/// Builds the nodes of an image bottom-up as the check goes, with the nodes the canonical builder's
/// sink makes (the same strings, the same nodes as fromList's). It is not the builder itself: the
/// check walks the image's own records, which give each node's end and entries outright, and a sound
/// image is in the canonical shape already (the check refuses any other), so nothing is left to find
/// by comparing keys. `slots_` holds the finished entries of the open nodes, innermost last; what is
/// left there when building stops half way (a fault found, memory out) is released.
class NodeSink {
 public:
  NodeSink() = default;
  NodeSink(const NodeSink&) = delete;
  NodeSink& operator=(const NodeSink&) = delete;
  ~NodeSink() {
    for (const Slot s : slots_) releaseSlot(s);
  }
  /// A leaf entry of the innermost open node, whose key is `key`.
  void leaf(std::string_view key) {
    // Room first, growing geometrically, so that the new string cannot be lost to a failed push.
    if (slots_.size() == slots_.capacity()) slots_.reserve(2 * slots_.size() + 16);
    slots_.push_back(SlotSink::leafOf(key, 0));
  }
  /// The innermost open node ends with its last `entries` finished entries.
  void close(bool terminal, std::size_t depth, unsigned entries) {
    const Slot* first = slots_.data() + (slots_.size() - entries);
    NodeRep* node = SlotSink::inner(terminal, depth, first, entries);
    slots_.resize(slots_.size() - entries);
    slots_.push_back(nodeSlot(node));  // in the room the entries left
  }
  /// The set built, once the whole image was given.
  StringSet take() noexcept {
    if (slots_.empty()) return {};
    const Slot root = slots_.back();
    slots_.clear();
    return Access::adopt(slotNode(root));
  }

 private:
  std::vector<Slot> slots_;
};

/// The check of a whole image, handing its nodes and keys to `sink` in key order as it goes: the
/// header and the checksum first, then every record depth-first from the root (a node is checked
/// whole once its last entry is done), then the header's totals against what the walk found.
template <typename SinkT>
class ImageChecker {
 public:
  /// A check of `image` for `sink`, which builds nothing for an image whose header gives more key
  /// bytes than `maxKeyBytes`.
  ImageChecker(std::string_view image, const std::string& file, SinkT& sink,
               std::uint64_t maxKeyBytes = UINT64_MAX) noexcept
      : base_(reinterpret_cast<const unsigned char*>(image.data())),
        size_(image.size()),
        file_(file),
        sink_(sink),
        maxKeyBytes_(maxKeyBytes) {}

  /// The whole check; throws FormatError at the first fault.
  void run() {
    const Header h = checkedHeader();
    // The image is whole (its checksum is right): the limit is its header's to meet, before the walk
    // builds anything.
    checkKeyBytes(h, maxKeyBytes_, file_);
    claimedKeyBytes_ = h.keyBytes;
    if (h.keys == 0) {
      // One set, one image: the empty set's header counts nothing.
      nodes_ = 0;
      height_ = 0;
      checkTotals(h);
      return;
    }
    pushRoot();
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.v.size) {
        closeNode();
      } else {
        visitEntry(f);
      }
    }
    checkTotals(h);
  }

 private:
  struct Frame {
    NodeView v;
    const unsigned char* record;
    std::size_t depth;
    unsigned next;
    std::uint64_t keys;  // found below so far, its own included
  };

  [[nodiscard]] std::uint64_t at(const unsigned char* p) const noexcept {
    return static_cast<std::uint64_t>(p - base_);
  }
  static std::string nodeName(std::uint64_t offset) { return "the node at byte " + std::to_string(offset); }

  /// Parses the node record filling the extent [p, p + len), or throws naming what is wrong with it.
  void parse(const unsigned char* p, std::uint64_t len, NodeView& v) const {
    if (!parseNode(p, len, v)) throwBadNode(base_, p, len, file_);
  }

  /// A key of `size` bytes found. The walk ends as soon as the keys hold more bytes than the header
  /// gives, which the load's limit was checked against, so that what is built stays in proportion.
  void found(std::size_t size) {
    ++keys_;
    keyBytes_ += size;
    longest_ = std::max<std::uint64_t>(longest_, size);
    if (keyBytes_ > claimedKeyBytes_ || keyBytes_ < size) {
      throw FormatError(file_,
                        "the header gives the keys' total bytes as " + std::to_string(claimedKeyBytes_) +
                            ", the image has more",
                        kKeyBytesAt);
    }
  }

  /// The header, checked, and the checksum of the whole image against it.
  Header checkedHeader() const {
    const Header h = checkHeader(base_, size_, file_);
    const std::uint32_t crc = checksumOf(base_, size_);
    if (crc != h.checksum) {
      throw FormatError(
          file_,
          "wrong checksum: the header gives " + hex32(h.checksum) + ", the image sums to " + hex32(crc),
          kChecksumAt);
    }
    return h;
  }

  /// The root record, which has no label and is not a key, as the first level of the walk.
  void pushRoot() {
    NodeView root{};
    parse(base_ + kHeaderSize, size_ - kHeaderSize, root);
    if (root.labelSize != 0) throw FormatError(file_, "the root node has a label", kHeaderSize + 2);
    if (root.terminal)
      throw FormatError(file_, "the root node is marked as a key (the empty key)", kHeaderSize);
    stack_.push_back({root, base_ + kHeaderSize, 0, 0, 0});
  }

  /// The innermost node is complete: its entries must fill it, its shape must be canonical, its count
  /// true. It goes to the sink, and its keys to its parent's.
  void closeNode() {
    const Frame& f = stack_.back();
    const NodeView& v = f.v;
    const std::uint64_t last = v.ref(v.size - 1) >> 1;
    if (last != v.area) {
      throw FormatError(file_,
                        "the entries of " + nodeName(at(f.record)) + " leave " +
                            std::to_string(v.area - last) + " of its bytes unused",
                        at(v.children + last));
    }
    const unsigned narrowest = 1u << widthCode(std::max({v.labelSize, v.count, v.ref(v.size - 1)}));
    if (v.width != narrowest) {
      throw FormatError(file_,
                        nodeName(at(f.record)) + " is written in " + std::to_string(v.width) +
                            "-byte numbers where " + std::to_string(narrowest) +
                            "-byte ones hold them (not the canonical image)",
                        at(f.record));
    }
    if (!v.terminal && v.size == 1 && stack_.size() > 1) {
      throw FormatError(file_,
                        nodeName(at(f.record)) + " holds no key and has one entry (not the canonical shape)",
                        at(f.record));
    }
    if (v.count != f.keys) {
      throw FormatError(file_,
                        nodeName(at(f.record)) + " counts " + std::to_string(v.count) +
                            " keys, its subtree holds " + std::to_string(f.keys),
                        at(v.label + v.labelSize));
    }
    sink_.close(v.terminal, f.depth, v.size);
    const std::uint64_t below = f.keys;
    stack_.pop_back();
    if (!stack_.empty()) stack_.back().keys += below;
  }

  /// Entry i of the node of `f`, which must come after the entry before it in byte order and have
  /// its record where it may lie: where that record lies.
  Extent entryAt(const Frame& f, unsigned i) const {
    const NodeView& v = f.v;
    if (i > 0 && v.bytes[i] <= v.bytes[i - 1]) {
      throw FormatError(
          file_, "entry " + std::to_string(i) + " of " + nodeName(at(f.record)) + " is out of byte order",
          at(v.bytes + i));
    }
    Extent e{};
    if (!entryExtent(v, i, e)) {
      throw FormatError(file_,
                        "entry " + std::to_string(i) + " of " + nodeName(at(f.record)) +
                            " has a record outside the node's extent or before the entry before it",
                        at(v.refs + std::size_t{i} * v.width));
    }
    return e;
  }

  /// The next entry of the innermost node (at `f`): a leaf's key goes to the sink, an inner child
  /// becomes the innermost level (`f` is not used past that).
  void visitEntry(Frame& f) {
    const NodeView& v = f.v;
    const unsigned i = f.next++;
    const Extent e = entryAt(f, i);
    path_.resize(f.depth);
    path_ += static_cast<char>(v.bytes[i]);
    if (e.leaf) {
      path_.append(reinterpret_cast<const char*>(v.children + e.begin), e.end - e.begin);
      found(path_.size());
      ++f.keys;
      sink_.leaf(path_);
      return;
    }
    NodeView child{};
    parse(v.children + e.begin, e.end - e.begin, child);
    path_.append(reinterpret_cast<const char*>(child.label), child.labelSize);
    ++nodes_;
    const unsigned char* record = v.children + e.begin;
    const std::size_t depth = path_.size();
    stack_.push_back({child, record, depth, 0, child.terminal ? 1u : 0u});
    height_ = std::max<std::uint64_t>(height_, stack_.size());
    if (child.terminal) found(depth);
  }

  /// One of the header's totals against the walk's.
  void agree(const char* what, std::uint64_t stated, std::uint64_t actual, std::size_t offset) const {
    if (stated != actual) {
      throw FormatError(file_,
                        std::string("the header gives ") + what + " as " + std::to_string(stated) +
                            ", the image has " + std::to_string(actual),
                        offset);
    }
  }

  /// The header's totals against what the walk found.
  void checkTotals(const Header& h) const {
    agree("the number of keys", h.keys, keys_, kKeysAt);
    agree("the number of nodes", h.nodes, nodes_, kNodesAt);
    agree("the keys' total bytes", h.keyBytes, keyBytes_, kKeyBytesAt);
    agree("the longest key's bytes", h.longest, longest_, kLongestAt);
    agree("the height", h.height, height_, kHeightAt);
  }

  const unsigned char* base_;
  std::uint64_t size_;
  const std::string& file_;
  SinkT& sink_;
  std::uint64_t maxKeyBytes_;
  std::vector<Frame> stack_;
  std::string path_;                   // the path of the entry being visited
  std::uint64_t claimedKeyBytes_ = 0;  // the header's
  std::uint64_t keys_ = 0;
  std::uint64_t nodes_ = 1;
  std::uint64_t keyBytes_ = 0;
  std::uint64_t longest_ = 0;
  std::uint64_t height_ = 1;
};

}  // namespace

void check(std::string_view image, const std::string& file) {
  NoSink sink;
  ImageChecker<NoSink>(image, file, sink).run();
}

StringSet load(std::string_view image, const std::string& file, std::uint64_t maxKeyBytes) {
  NodeSink sink;
  ImageChecker<NodeSink>(image, file, sink, maxKeyBytes).run();
  return sink.take();
}

}  // namespace stringset::detail::image
