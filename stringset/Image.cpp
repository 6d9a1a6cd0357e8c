// The two whole-image passes: writing the canonical image of a set's keys, and checking an image
// record by record while handing its keys and nodes to a sink.
#include "stringset/detail/Image.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/detail/Crc32c.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset::detail::image {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

/// The narrowest width (1, 2, 4 or 8) whose numbers reach `v`, and its code for the head byte.
unsigned widthCode(std::uint64_t v) noexcept {
  if (v <= 0xFFu) return 0;
  if (v <= 0xFFFFu) return 1;
  if (v <= 0xFFFFFFFFu) return 2;
  return 3;
}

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

std::string write(const StringSet& set) {
  // The keys in order, as views into `set`, which outlives this function.
  std::vector<std::string_view> keys;
  keys.reserve(set.size());
  for (const std::string_view key : set) keys.push_back(key);

  // Pass 1 builds the canonical shape from the keys in order, as fromList does: a node wherever two
  // keys part or one ends where another goes on. A node is sized once its entries are known and its
  // parent's depth is: its width must reach its label's size, its count and its largest ref.
  struct Node {
    std::uint64_t depth;
    std::uint64_t labelSize;
    std::size_t key;  // a key whose first `depth` bytes are the node's path
    bool terminal;
    unsigned code;  // of the width: width = 1 << code
    unsigned width;
    std::size_t firstEntry;  // in `entries`
    unsigned size;
    std::uint64_t count;
    std::uint64_t childrenBytes;
    std::uint64_t recordSize;
    std::uint64_t height;
  };
  struct Entry {
    std::size_t index;  // a key's (leaf) or a node's
    std::uint64_t recordSize;
    unsigned char byte;
    bool leaf;
  };
  struct Open {
    std::uint64_t depth;
    std::size_t key;         // the terminal's key, or kNone for a node that holds no key
    std::size_t firstEntry;  // in `pending`
  };
  struct Closed {
    bool leaf;
    std::size_t index;
  };
  std::vector<Node> nodes;
  std::vector<Entry> entries;  // every finished node's entries, each node's together
  std::vector<Entry> pending;  // the finished entries of the open nodes, innermost last
  std::vector<Open> open{{0, kNone, 0}};
  std::uint64_t keyBytes = 0;
  std::uint64_t longest = 0;

  const auto keyAt = [&keys](std::size_t i) { return keys[i]; };
  // Sizes node `n` as a child of a node at `parentDepth` (a root: labelSize 0).
  const auto measure = [&nodes](std::size_t n, std::uint64_t labelSize) {
    Node& node = nodes[n];
    node.labelSize = labelSize;
    const std::uint64_t widest = std::max({labelSize, node.count, 2 * node.childrenBytes + 1});
    node.code = widthCode(widest);
    node.width = 1u << node.code;
    node.recordSize = 2 + 2 * std::uint64_t{node.width} + labelSize +
                      std::uint64_t{node.size} * (1 + node.width) + node.childrenBytes;
  };
  const auto close = [&]() -> Closed {
    const Open top = open.back();
    open.pop_back();
    const std::size_t count = pending.size() - top.firstEntry;
    if (count == 0) return {true, top.key};
    Node node{top.depth,
              0,
              kNone,
              top.key != kNone,
              0,
              0,
              entries.size(),
              static_cast<unsigned>(count),
              top.key != kNone ? 1u : 0u,
              0,
              0,
              0};
    std::uint64_t height = 0;
    for (std::size_t i = top.firstEntry; i < pending.size(); ++i) {
      const Entry& e = pending[i];
      node.childrenBytes += e.recordSize;
      node.count += e.leaf ? 1 : nodes[e.index].count;
      if (!e.leaf) height = std::max(height, nodes[e.index].height);
    }
    node.height = height + 1;
    const Entry& first = pending[top.firstEntry];
    node.key = first.leaf ? first.index : nodes[first.index].key;
    entries.insert(entries.end(), pending.begin() + static_cast<std::ptrdiff_t>(top.firstEntry),
                   pending.end());
    pending.resize(top.firstEntry);
    nodes.push_back(node);
    return {false, nodes.size() - 1};
  };
  const auto attach = [&](Closed child) {
    const std::uint64_t depth = open.back().depth;
    Entry e{child.index, 0, 0, child.leaf};
    if (child.leaf) {
      e.recordSize = keyAt(child.index).size() - depth - 1;
      e.byte = static_cast<unsigned char>(keyAt(child.index)[depth]);
    } else {
      measure(child.index, nodes[child.index].depth - depth - 1);
      e.recordSize = nodes[child.index].recordSize;
      e.byte = static_cast<unsigned char>(keyAt(nodes[child.index].key)[depth]);
    }
    pending.push_back(e);
  };

  std::string_view prev;
  for (std::size_t next = 0; next < keys.size(); ++next) {
    const std::string_view key = keyAt(next);
    keyBytes += key.size();
    longest = std::max<std::uint64_t>(longest, key.size());
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(prev.begin(), prev.end(), key.begin(), key.end()).first - prev.begin());
    while (open.back().depth > shared) {
      const Closed done = close();
      // The finished subtree and the new key part at `shared`: a node there holds both.
      if (open.back().depth < shared) open.push_back({shared, kNone, pending.size()});
      attach(done);
    }
    open.push_back({key.size(), next, pending.size()});
    prev = key;
  }
  std::uint64_t imageSize = kHeaderSize;
  std::size_t root = kNone;
  if (!keys.empty()) {
    while (open.size() > 1) attach(close());
    root = close().index;
    measure(root, 0);
    imageSize += nodes[root].recordSize;
  }

  // Pass 2 writes every node at its place: a node's children follow its table in entry order.
  std::string out(imageSize, '\0');
  auto* base = reinterpret_cast<unsigned char*>(out.data());
  std::memcpy(base, kMagic, sizeof kMagic);
  writeLE(base + kVersionAt, kVersion, 4);
  writeLE(base + kSizeAt, imageSize, 8);
  writeLE(base + kKeysAt, keys.size(), 8);
  writeLE(base + kNodesAt, nodes.size(), 8);
  writeLE(base + kKeyBytesAt, keyBytes, 8);
  writeLE(base + kLongestAt, longest, 8);
  writeLE(base + kHeightAt, root == kNone ? 0 : nodes[root].height, 8);
  struct Place {
    std::size_t node;
    std::uint64_t at;
  };
  std::vector<Place> todo;
  if (root != kNone) todo.push_back({root, kHeaderSize});
  while (!todo.empty()) {
    const Place place = todo.back();
    todo.pop_back();
    const Node& node = nodes[place.node];
    const unsigned w = node.width;
    unsigned char* p = base + place.at;
    p[0] = static_cast<unsigned char>(node.code | (node.terminal ? kTerminal : 0u));
    p[1] = static_cast<unsigned char>(node.size - 1);
    writeLE(p + 2, node.labelSize, w);
    std::memcpy(p + 2 + w, keyAt(node.key).data() + (node.depth - node.labelSize), node.labelSize);
    unsigned char* q = p + 2 + w + node.labelSize;
    writeLE(q, node.count, w);
    unsigned char* bytes = q + w;
    unsigned char* refs = bytes + node.size;
    unsigned char* children = refs + std::size_t{node.size} * w;
    std::uint64_t end = 0;
    for (unsigned i = 0; i < node.size; ++i) {
      const Entry& e = entries[node.firstEntry + i];
      bytes[i] = e.byte;
      if (e.leaf) {
        std::memcpy(children + end, keyAt(e.index).data() + node.depth + 1, e.recordSize);
      } else {
        todo.push_back({e.index, static_cast<std::uint64_t>(children + end - base)});
      }
      end += e.recordSize;
      writeLE(refs + std::size_t{i} * w, 2 * end + (e.leaf ? 1 : 0), w);
    }
  }
  writeLE(base + kChecksumAt, checksumOf(base, out.size()), 4);
  return out;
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

/// Builds the nodes of an image bottom-up as the check goes, as fromList would: each leaf gets a
/// string of its key, and every inner node borrows its first entry's. `slots_` holds the finished
/// entries of the open nodes, innermost last; what is left there when building stops half way (a
/// fault found, memory out) is released.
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
    slots_.reserve(slots_.size() + 1);
    slots_.push_back(leafSlot(newStr(key)));
  }
  /// The innermost open node ends with its last `entries` finished entries.
  void close(bool terminal, std::size_t depth, unsigned entries) {
    const Slot* first = slots_.data() + (slots_.size() - entries);
    StrRep* str = depth == 0 ? nullptr : const_cast<StrRep*>(slotStr(*first));
    retainStr(str);
    NodeRep* node;
    try {
      node = makeNode(terminal ? Kind::KeyNode : Kind::Node, str, depth, first, entries);
    } catch (...) {
      releaseStr(str);
      throw;
    }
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

// The check, handing the image's nodes and keys to `sink` in key order as it goes.
template <typename SinkT>
void walk(std::string_view image, const std::string& file, SinkT& sink) {
  const auto* base = reinterpret_cast<const unsigned char*>(image.data());
  const Header h = checkHeader(base, image.size(), file);
  const std::uint32_t crc = checksumOf(base, image.size());
  if (crc != h.checksum) {
    throw FormatError(
        file, "wrong checksum: the header gives " + hex32(h.checksum) + ", the image sums to " + hex32(crc),
        kChecksumAt);
  }
  if (h.keys == 0) return;

  const auto at = [base](const unsigned char* p) { return static_cast<std::uint64_t>(p - base); };
  const auto nodeName = [](std::uint64_t offset) { return "the node at byte " + std::to_string(offset); };
  // Parses the node record filling the extent [p, p + len), or throws naming what is wrong with it.
  const auto parse = [&](const unsigned char* p, std::uint64_t len, NodeView& v) {
    if (!parseNode(p, len, v)) throwBadNode(base, p, len, file);
  };

  struct Frame {
    NodeView v;
    const unsigned char* record;
    std::size_t depth;
    unsigned next;
    std::uint64_t keys;  // found below so far, its own included
  };
  std::vector<Frame> stack;
  std::string path;
  std::uint64_t keys = 0;
  std::uint64_t nodes = 1;
  std::uint64_t keyBytes = 0;
  std::uint64_t longest = 0;
  std::uint64_t height = 1;
  const auto found = [&](std::size_t size) {
    ++keys;
    keyBytes += size;
    longest = std::max<std::uint64_t>(longest, size);
  };

  NodeView root{};
  parse(base + kHeaderSize, image.size() - kHeaderSize, root);
  if (root.labelSize != 0) throw FormatError(file, "the root node has a label", kHeaderSize + 2);
  if (root.terminal) throw FormatError(file, "the root node is marked as a key (the empty key)", kHeaderSize);
  stack.push_back({root, base + kHeaderSize, 0, 0, 0});

  while (!stack.empty()) {
    Frame& f = stack.back();
    const NodeView& v = f.v;
    if (f.next == v.size) {
      // The node is complete: its entries must fill it, its shape must be canonical, its count true.
      const std::uint64_t last = v.ref(v.size - 1) >> 1;
      if (last != v.area) {
        throw FormatError(file,
                          "the entries of " + nodeName(at(f.record)) + " leave " +
                              std::to_string(v.area - last) + " of its bytes unused",
                          at(v.children + last));
      }
      if (!v.terminal && v.size == 1 && stack.size() > 1) {
        throw FormatError(
            file, nodeName(at(f.record)) + " holds no key and has one entry (not the canonical shape)",
            at(f.record));
      }
      if (v.count != f.keys) {
        throw FormatError(file,
                          nodeName(at(f.record)) + " counts " + std::to_string(v.count) +
                              " keys, its subtree holds " + std::to_string(f.keys),
                          at(v.label + v.labelSize));
      }
      sink.close(v.terminal, f.depth, v.size);
      const std::uint64_t below = f.keys;
      stack.pop_back();
      if (!stack.empty()) stack.back().keys += below;
      continue;
    }
    const unsigned i = f.next++;
    if (i > 0 && v.bytes[i] <= v.bytes[i - 1]) {
      throw FormatError(
          file, "entry " + std::to_string(i) + " of " + nodeName(at(f.record)) + " is out of byte order",
          at(v.bytes + i));
    }
    Extent e{};
    if (!entryExtent(v, i, e)) {
      throw FormatError(file,
                        "entry " + std::to_string(i) + " of " + nodeName(at(f.record)) +
                            " has a record outside the node's extent or before the entry before it",
                        at(v.refs + std::size_t{i} * v.width));
    }
    path.resize(f.depth);
    path += static_cast<char>(v.bytes[i]);
    if (e.leaf) {
      path.append(reinterpret_cast<const char*>(v.children + e.begin), e.end - e.begin);
      found(path.size());
      ++f.keys;
      sink.leaf(path);
      continue;
    }
    NodeView child{};
    parse(v.children + e.begin, e.end - e.begin, child);
    path.append(reinterpret_cast<const char*>(child.label), child.labelSize);
    ++nodes;
    const unsigned char* record = v.children + e.begin;
    const std::size_t depth = path.size();
    stack.push_back({child, record, depth, 0, child.terminal ? 1u : 0u});
    height = std::max<std::uint64_t>(height, stack.size());
    if (child.terminal) found(depth);
  }

  const auto agree = [&](const char* what, std::uint64_t stated, std::uint64_t actual, std::size_t offset) {
    if (stated != actual) {
      throw FormatError(file,
                        std::string("the header gives ") + what + " as " + std::to_string(stated) +
                            ", the image has " + std::to_string(actual),
                        offset);
    }
  };
  agree("the number of keys", h.keys, keys, kKeysAt);
  agree("the number of nodes", h.nodes, nodes, kNodesAt);
  agree("the keys' total bytes", h.keyBytes, keyBytes, kKeyBytesAt);
  agree("the longest key's bytes", h.longest, longest, kLongestAt);
  agree("the height", h.height, height, kHeightAt);
}

}  // namespace

void check(std::string_view image, const std::string& file) {
  NoSink sink;
  walk(image, file, sink);
}

StringSet load(std::string_view image, const std::string& file) {
  NodeSink sink;
  walk(image, file, sink);
  return sink.take();
}

}  // namespace stringset::detail::image
