// SortedWriter: a set file from keys streamed in ascending order, in memory bounded by the longest
// key and the depth.
//
// The image lays out the trie in pre-order (a node's record, then its children's records in entry
// order), and a record's size must be known before its parent's table can be written. Pre-order is
// the reverse of the post-order with children in descending order, and that order is the one in
// which a walk over the keys in descending order finishes its nodes. So:
//
//   1. add()     checks the order and appends each key to the spool, an unnamed temporary, as the
//                bytes it does not share with the key after it and two numbers read from their end:
//                [unshared bytes] [their count] [bytes shared with the next key]
//   2. finish()  reads the spool from its end (the keys in descending order, each rebuilt from the
//                one after it), builds the canonical shape with the canonical builder, and writes each
//                finished record (a node's table, a leaf's label) to a second temporary, followed by
//                its length; the header's totals are known at the end of it;
//   3.           writes the header, then the records from the last one written to the first, with
//                the checksum computed as they go: patched in place on a seekable file, computed in a
//                pass of its own before the header for a stream.
#include <algorithm>
#include <cstring>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/detail/Builder.hpp"
#include "stringset/detail/Crc32c.hpp"
#include "stringset/detail/Image.hpp"
#include "stringset/detail/Output.hpp"
#include "stringset/detail/Scratch.hpp"

namespace stringset {
namespace {

using detail::BackwardReader;
using detail::OutputFile;
using detail::ScratchFile;
namespace image = detail::image;

/// The canonical builder's sink that writes image records: each record goes to `records` when its
/// node is finished (when its label is known, and with it its width). Fed the keys in descending
/// order, the builder finishes nodes in post-order, children in descending order: the image's order,
/// reversed. A node's entries arrive in descending byte order too, so its table takes them from the
/// last.
class RecordSink {
 public:
  struct Entry {
    std::uint64_t recordSize;
    std::uint64_t count;
    std::uint64_t height;
    unsigned char byte;
    bool leaf;
  };

  explicit RecordSink(ScratchFile& records) : records_(records) {}

  /// A leaf's record: its label, the key's bytes after the distinguishing one.
  Entry leafOf(std::string_view key, std::size_t parent) {
    const std::size_t labelSize = key.size() - parent - 1;
    if (labelSize != 0) {
      records_.append(key.data() + parent + 1, labelSize);
      records_.appendBackVarint(labelSize);
    }
    return {labelSize, 1, 0, static_cast<unsigned char>(key[parent]), true};
  }

  Entry nodeOf(std::string_view path, std::size_t parent, bool terminal, const Entry* first, std::size_t n) {
    const Finished done = totals(terminal, first, n);
    const std::uint64_t recordSize = writeTable(path, parent + 1, terminal, done, first, n);
    return {recordSize, done.count, done.height, static_cast<unsigned char>(path[parent]), false};
  }

  /// The root's record (no label): its size.
  std::uint64_t rootOf(const Entry* first, std::size_t n) {
    const Finished done = totals(false, first, n);
    height_ = done.height;
    return writeTable({}, 0, false, done, first, n);
  }

  static void discard(const Entry& /*entry*/) noexcept {}

  /// Node records written, the root's included.
  [[nodiscard]] std::uint64_t nodes() const noexcept { return nodes_; }
  /// Node records on the longest walk from the root; known after rootOf().
  [[nodiscard]] std::uint64_t height() const noexcept { return height_; }

 private:
  struct Finished {
    std::uint64_t count;
    std::uint64_t height;
    std::uint64_t childrenBytes;
  };

  static Finished totals(bool terminal, const Entry* first, std::size_t n) noexcept {
    Finished f{terminal ? 1u : 0u, 0, 0};
    for (const Entry* e = first; e != first + n; ++e) {
      f.count += e->count;
      f.childrenBytes += e->recordSize;
      f.height = std::max(f.height, e->height);
    }
    ++f.height;
    return f;
  }

  /// Writes the table of the node at the end of `path`, whose label starts at `labelFrom`, of the `n`
  /// entries at `first`. Gives the size of its whole record.
  std::uint64_t writeTable(std::string_view path, std::size_t labelFrom, bool terminal, const Finished& done,
                           const Entry* first, std::size_t n) {
    const std::uint64_t labelSize = path.size() - labelFrom;
    const auto entries = static_cast<unsigned>(n);
    const image::NodeLayout layout = image::nodeLayout(labelSize, done.count, entries, done.childrenBytes);
    table_.resize(static_cast<std::size_t>(layout.tableSize));
    const auto* label = reinterpret_cast<const unsigned char*>(path.data()) + labelFrom;
    const Entry* last = first + n - 1;
    image::writeTable(table_.data(), layout, terminal, label, labelSize, done.count, entries,
                      [last](unsigned i) {
                        const Entry& e = *(last - i);
                        return image::TableEntry{e.recordSize, e.byte, e.leaf};
                      });
    records_.append(table_.data(), table_.size());
    records_.appendBackVarint(table_.size());
    ++nodes_;
    return layout.recordSize;
  }

  ScratchFile& records_;
  std::vector<unsigned char> table_;
  std::uint64_t nodes_ = 0;
  std::uint64_t height_ = 0;
};

/// Bytes on their way to the output, gathered into large writes, with the checksum of what went.
class ImageOut {
 public:
  using Write = std::function<void(const unsigned char*, std::size_t)>;
  /// Bytes for `write`; with none, the checksum alone is taken.
  explicit ImageOut(Write write) : write_(std::move(write)) {
    if (write_) buffer_.reserve(kBuffer);
  }
  void put(const unsigned char* p, std::size_t n) {
    crc_ = detail::crc32c(crc_, p, n);
    if (!write_) return;
    if (n > kBuffer - buffer_.size()) flush();
    if (n >= kBuffer) {
      write_(p, n);
    } else {
      buffer_.insert(buffer_.end(), p, p + n);
    }
  }
  void flush() {
    if (!buffer_.empty() && write_) write_(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  [[nodiscard]] std::uint32_t crc() const noexcept { return crc_; }

 private:
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  Write write_;
  std::vector<unsigned char> buffer_;
  std::uint32_t crc_ = 0;
};

/// Hands the records in `records` to `out` in the image's order: from the last one written.
void replay(const ScratchFile& records, ImageOut& out) {
  BackwardReader in(records);
  while (!in.atStart()) {
    const std::uint64_t n = in.backVarint();
    in.take(n, [&out](const unsigned char* p, std::size_t size) { out.put(p, size); });
  }
}

/// What the records of a shape come to.
struct Shape {
  std::uint64_t rootSize;  // bytes of the root's record, the whole subtree's
  std::uint64_t nodes;
  std::uint64_t height;
};

/// The canonical shape of the keys in `spool`, read from its end (the keys in descending order,
/// each rebuilt from the one after it), its records written to `records`.
Shape shapeOf(const ScratchFile& spool, ScratchFile& records) {
  RecordSink sink(records);
  detail::CanonicalBuilder<RecordSink> builder(sink);
  std::string path;  // the key the walk is at
  BackwardReader in(spool);
  while (!in.atStart()) {
    const std::uint64_t shared = in.backVarint();
    const std::uint64_t rest = in.backVarint();
    if (shared > path.size() || shared + rest == 0) in.damaged();
    builder.closeTo(static_cast<std::size_t>(shared));
    path.resize(static_cast<std::size_t>(shared));
    in.take(rest, [&path](const unsigned char* p, std::size_t n) {
      path.append(reinterpret_cast<const char*>(p), n);
    });
    builder.open(path, static_cast<std::size_t>(shared));
  }
  const std::uint64_t rootSize = builder.finish();
  return {rootSize, sink.nodes(), sink.height()};
}

}  // namespace

struct SortedWriter::Impl {
  std::optional<OutputFile> file;  // the target, for a path
  std::ostream* stream = nullptr;  // or the target stream
  std::filesystem::path scratchDir;
  std::optional<ScratchFile> spool;
  std::string last;  // the key before the next one
  std::uint64_t keys = 0;
  std::uint64_t keyBytes = 0;
  std::uint64_t longest = 0;
  bool spent = false;

  void checkOpen() const {
    if (spent)
      throw std::logic_error("SortedWriter: the writer is finished or failed; nothing more can be added");
  }

  /// Lets go of the output and every temporary.
  void release() noexcept {
    spent = true;
    spool.reset();
    file.reset();
    stream = nullptr;
    std::string().swap(last);
  }

  bool add(std::string_view key) {
    if (key.empty()) return false;
    if (keys != 0) {
      const std::size_t shared = static_cast<std::size_t>(
          std::mismatch(last.begin(), last.end(), key.begin(), key.end()).first - last.begin());
      if (shared == key.size() && shared == last.size()) return false;
      if (shared == key.size() || (shared < last.size() && static_cast<unsigned char>(key[shared]) <
                                                               static_cast<unsigned char>(last[shared]))) {
        throw std::invalid_argument(
            "SortedWriter: the keys are out of order: a key less than the one before it, after " +
            std::to_string(keys) + " keys");
      }
      last.reserve(key.size());  // what may throw, before anything changes
      try {
        spool->append(last.data() + shared, last.size() - shared);
        spool->appendBackVarint(last.size() - shared);
        spool->appendBackVarint(shared);
      } catch (...) {
        release();
        throw;
      }
      last.replace(shared, std::string::npos, key.substr(shared));
    } else {
      last.assign(key);
    }
    ++keys;
    keyBytes += key.size();
    longest = std::max<std::uint64_t>(longest, key.size());
    return true;
  }

  /// The header of the image, its checksum zero.
  std::vector<unsigned char> header(std::uint64_t imageSize, std::uint64_t nodes,
                                    std::uint64_t height) const {
    std::vector<unsigned char> h(image::kHeaderSize, 0);
    std::memcpy(h.data(), image::kMagic, sizeof image::kMagic);
    image::writeLE(h.data() + image::kVersionAt, image::kVersion, 4);
    image::writeLE(h.data() + image::kSizeAt, imageSize, 8);
    image::writeLE(h.data() + image::kKeysAt, keys, 8);
    image::writeLE(h.data() + image::kNodesAt, nodes, 8);
    image::writeLE(h.data() + image::kKeyBytesAt, keyBytes, 8);
    image::writeLE(h.data() + image::kLongestAt, longest, 8);
    image::writeLE(h.data() + image::kHeightAt, height, 8);
    return h;
  }

  void finish() {
    // The last key goes to the spool whole; it has no key after it.
    if (keys != 0) {
      spool->append(last.data(), last.size());
      spool->appendBackVarint(last.size());
      spool->appendBackVarint(0);
    }
    spool->seal();
    std::string().swap(last);

    // The shape, from the last key back, and its records from the last back.
    std::optional<ScratchFile> records;
    Shape shape{0, 0, 0};
    if (keys != 0) {
      records.emplace(scratchDir, "the records");
      shape = shapeOf(*spool, *records);
      records->seal();
    }
    spool.reset();

    writeImage(header(image::kHeaderSize + shape.rootSize, shape.nodes, shape.height), records);
  }

  /// The header, then the records from the last one written, with the checksum.
  void writeImage(std::vector<unsigned char> head, const std::optional<ScratchFile>& records) {
    const auto putRecords = [&records](ImageOut& out) {
      if (records) replay(*records, out);
    };
    if (file && file->seekable()) {
      ImageOut out([this](const unsigned char* p, std::size_t n) { file->write(p, n); });
      out.put(head.data(), head.size());
      putRecords(out);
      out.flush();
      unsigned char crc[4];
      image::writeLE(crc, out.crc(), 4);
      file->writeAt(crc, sizeof crc, image::kChecksumAt);
      file->commit();
      return;
    }
    // The checksum goes before the records: a pass of its own first.
    ImageOut sum(nullptr);
    sum.put(head.data(), head.size());
    putRecords(sum);
    image::writeLE(head.data() + image::kChecksumAt, sum.crc(), 4);
    ImageOut out([this](const unsigned char* p, std::size_t n) {
      if (file) {
        file->write(p, n);
      } else {
        stream->write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
        if (!*stream) throw std::ios_base::failure("cannot write the set's image to the stream");
      }
    });
    out.put(head.data(), head.size());
    putRecords(out);
    out.flush();
    if (file) {
      file->commit();
    } else {
      stream->flush();
      if (!*stream) throw std::ios_base::failure("cannot write the set's image to the stream");
    }
  }
};

SortedWriter::SortedWriter(const std::filesystem::path& path, const SaveOptions& options,
                           const std::filesystem::path& scratch)
    : impl_(std::make_unique<Impl>()) {
  impl_->file.emplace(path, options);
  if (!scratch.empty()) {
    impl_->scratchDir = scratch;
  } else if (impl_->file->seekable()) {
    impl_->scratchDir = impl_->file->directory();
  } else {
    impl_->scratchDir = std::filesystem::temp_directory_path();  // not beside a device or a FIFO
  }
  impl_->spool.emplace(impl_->scratchDir, "the keys");
}

SortedWriter::SortedWriter(std::ostream& out, const std::filesystem::path& scratch)
    : impl_(std::make_unique<Impl>()) {
  impl_->stream = &out;
  impl_->scratchDir = scratch.empty() ? std::filesystem::temp_directory_path() : scratch;
  impl_->spool.emplace(impl_->scratchDir, "the keys");
}

SortedWriter::SortedWriter(SortedWriter&& other) noexcept = default;
SortedWriter& SortedWriter::operator=(SortedWriter&& other) noexcept = default;
SortedWriter::~SortedWriter() = default;

bool SortedWriter::add(std::string_view key) {
  if (!impl_) throw std::logic_error("SortedWriter: the writer was moved from");
  impl_->checkOpen();
  return impl_->add(key);
}

std::uint64_t SortedWriter::size() const noexcept { return impl_ ? impl_->keys : 0; }

bool SortedWriter::finished() const noexcept { return !impl_ || impl_->spent; }

void SortedWriter::finish() {
  if (!impl_) throw std::logic_error("SortedWriter: the writer was moved from");
  impl_->checkOpen();
  try {
    impl_->finish();
  } catch (...) {
    impl_->release();
    throw;
  }
  impl_->release();
}

}  // namespace stringset
