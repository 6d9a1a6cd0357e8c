// stringset on disk: a compact, versioned file image of a set, saving and loading it, and
// `MappedStringSet`, a read-only set that answers straight from a memory-mapped image.
//
// The image (docs/file-format.md) is a 64-byte header (magic number, format version, size, key and
// node counts, CRC-32C of the whole image) followed by the trie's nodes in depth-first order, every
// shared prefix stored once, every number little-endian. The image of a set depends on its keys alone:
// a set shaped by removals saves the very bytes that `fromList` of its keys saves.
//
// Errors. A file whose contents are wrong (truncated, another format or version, a wrong checksum,
// offsets, counts or lengths that do not fit, a shape or a number width that is not the canonical
// one) gives `FormatError`, whose message names the file, the reason and, where one applies, the byte
// offset; so does a path that names a FIFO, a device or a socket (only regular files hold sets, and
// opening one never blocks). A file that cannot be opened or read at all gives `std::system_error`
// with the system's reason; a stream that fails other than by ending gives `std::ios_base::failure`.
// No byte sequence makes any function here crash, hang or read outside the image.
//
// What is checked when:
//   load, loadFile, toStringSet, verify   the whole image: the checksum, the header's numbers, every
//                                         node record, byte order, counts, the narrowest widths and
//                                         the canonical shape, so one set has exactly one image.
//                                         O(image size + key bytes).
//   MappedStringSet(path)                 the header (magic, version, size against the file's, key
//                                         count against the image) and the root record's head. O(1):
//                                         the image is not read beyond them.
//   every query of a mapped set           each step of its walk is bounds-checked against the extent
//                                         of the node it is in, and every walk moves strictly forward
//                                         through the image, so it ends. On an image that is damaged
//                                         but passed the open, queries stay safe and answer as if a
//                                         damaged node held no keys (counts may then be wrong); call
//                                         `verify()` to know that a file is sound.
//
// What costs what, in memory:
//   save, saveFile        the image, built whole before it is written: O(image size).
//   SortedWriter          the key before, one record's table and the open nodes' finished entries,
//                         never the set: the keys and the records go to temporary files on disk.
//   load                  the image's bytes as the stream gives them (never more than twice what it
//                         really holds, whatever the header claims), then the set.
//   loadFile              exactly the image's bytes (the file's size, read only once the header says
//                         the file is an image), then the set: what the mapped route needs
//                         (`MappedStringSet(path).toStringSet()`), which maps the same bytes.
//   the set built         in proportion to the image's size and its key bytes (every key's bytes are
//                         held once, however much of them the image shares): an image of a few
//                         megabytes can hold keys of gigabytes (a chain of ever longer keys). The
//                         header's key bytes are checked against `LoadOptions::maxKeyBytes` before
//                         anything is built, and the walk stops as soon as the keys pass the header's
//                         figure, so no image builds more than its header admits to.
//   MappedStringSet       the mapping (pages are read as queries touch them); an iterator holds its
//                         walk, in proportion to the depth and key length it reaches.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "stringset/Export.hpp"
#include "stringset/FormatError.hpp"
#include "stringset/StringSet.hpp"

/// @file
/// Sets on disk: saving and loading a set's file image (`stringset::save`, `stringset::loadFile`, ...),
/// `stringset::MappedStringSet` that answers in place from a mapped image, and `stringset::FormatError`.

/// @details On disk, a set is one compact image in a file or a stream (stringset/File.hpp):
/// `save`/`saveFile` write it, `load`/`loadFile` read it back, and `MappedStringSet` answers queries
/// in place from a mapped file.
namespace stringset {

/// Writes the image of `set` to `out` and flushes it. The image depends on the keys alone (the
/// canonical shape is derived from them in order). O(total key bytes + image size); builds the image
/// in memory first. Throws std::ios_base::failure when `out` fails (whatever `out` throws passes
/// through) and std::bad_alloc; `set` is untouched either way.
STRINGSET_EXPORT void save(const StringSet& set, std::ostream& out);

/// How `saveFile` treats what is at its path.
struct SaveOptions {
  /// False (the default): the file at the path is replaced whole, atomically, and only a regular file
  /// (or nothing) may be there. True: the image is written straight into what is at the path, opened
  /// as it is (a device, a FIFO, /dev/stdout, or a regular file truncated and rewritten in place, not
  /// atomically: an error leaves it partly written); a file is made when there is none.
  bool direct = false;
};

/// Writes the image of `set` to the file at `path`, replacing only what it was asked to replace:
/// - nothing at `path`: a new file, mode 0666 less the umask;
/// - a regular file: replaced atomically. The image goes to a new file in the same directory (made
///   without a name where the file system allows, so that a process killed half way leaves nothing),
///   flushed to the device (fsync), then renamed over `path`, so a crash or an error never leaves a
///   partly written file under that name. The new file keeps the old one's mode, and its owner and
///   group where the process may set them (root may; others keep the group when they belong to it).
///   A file with other hard links: `path` gets the new file and the other names keep the old one, as
///   with any save by renaming;
/// - a symbolic link: followed (each link on the way), and the file it names is written as above
///   (made, when the link dangles); the link itself stays;
/// - a directory, a device, a FIFO or a socket: refused with std::system_error and left untouched,
///   unless `options.direct`, which writes into it (see SaveOptions).
/// On any error the new file is removed, a file that was at `path` stays as it was, and
/// std::system_error (the system's reason, naming the file) or std::bad_alloc is thrown. A write past
/// the process's file-size limit is an error (EFBIG, "File too large") where the program ignores
/// SIGXFSZ, as the `stringset` tool does; otherwise the system ends the process, which again leaves
/// no file behind. O(key bytes + image size); the image is built in memory first.
STRINGSET_EXPORT void saveFile(const StringSet& set, const std::filesystem::path& path,
                               const SaveOptions& options);

/// `saveFile(set, path, SaveOptions{})`: replaces a regular file (or makes one) atomically.
STRINGSET_EXPORT void saveFile(const StringSet& set, const std::filesystem::path& path);

/// Writes a set file from keys handed over one by one in ascending unsigned-byte order, in memory
/// bounded by the longest key and the trie's depth, never by the number of keys, so that a set larger
/// than memory can be written. The image is byte for byte the one `saveFile(fromList(keys), path)`
/// writes.
///
/// `add()` appends each key to an unnamed temporary file (as the bytes it does not share with the
/// key after it); `finish()` reads the keys back from the last, builds the canonical shape from them
/// in descending order, writing each node's record as the node is finished (which gives the image's
/// records in reverse), and copies those to the output from their end. Temporaries are unnamed files
/// (made with O_TMPFILE, or unlinked as soon as made), so that they go with the writer, even when the
/// process is killed: for a path, in the target's directory; for a stream, in
/// `std::filesystem::temp_directory_path()`; in either case, in the directory given instead. The
/// keys' temporary holds each key's bytes not shared with the next key, and two or three bytes more;
/// the records' about the image's size, and a byte or two a record. Both are on disk at the end of
/// the walk; then the records' and the new file, while the records are copied.
///
/// Memory: the key before, the table of one record, and the finished entries of the open nodes (at
/// most 256 of 32 bytes for each open node, and a node is open for each point of the current key
/// where keys part), with 2 MiB of buffers. I/O: the keys are written and read once, the records
/// twice, the image once (the records three times for a stream, whose checksum goes before them).
/// Moving a writer moves its work; it is not copied.
class STRINGSET_EXPORT SortedWriter {
 public:
  /// Writes the file at `path` when finish() is called, as saveFile(set, path, options) writes it
  /// (a regular file replaced atomically, what is not one refused unless `options.direct`; see
  /// saveFile). Temporaries go in `scratch` or, when it is empty, in the target's directory (in
  /// std::filesystem::temp_directory_path() for a direct write into what is not a regular file).
  /// Throws std::system_error naming the file or the directory when the target may not be written
  /// or the temporaries cannot be made (say, the directory does not exist).
  explicit SortedWriter(const std::filesystem::path& path, const SaveOptions& options = {},
                        const std::filesystem::path& scratch = {});
  /// Writes the image to `out` when finish() is called: any ostream, seekable or not. Temporaries go
  /// in `scratch`, or in std::filesystem::temp_directory_path() when it is empty. Throws
  /// std::system_error when they cannot be made there.
  explicit SortedWriter(std::ostream& out, const std::filesystem::path& scratch = {});
  /// Takes the work of `other` over; `other` is left finished.
  SortedWriter(SortedWriter&& other) noexcept;
  /// Abandons this writer's work (as the destructor does) and takes that of `other` over.
  SortedWriter& operator=(SortedWriter&& other) noexcept;
  SortedWriter(const SortedWriter&) = delete;
  SortedWriter& operator=(const SortedWriter&) = delete;
  /// Without finish(): abandons the output, removing every temporary; the target is untouched.
  ~SortedWriter();

  /// Adds `key`, which must not be less than the key before it. True when added; false (nothing
  /// added) when it equals the key before or is empty (the empty key is never a member, wherever
  /// it comes). Throws std::invalid_argument, whose message says that the keys are out of order, when
  /// it is less than the key before, and std::bad_alloc: either way nothing is added and the writer
  /// goes on as before. Throws std::system_error when the temporary cannot be written; the writer is
  /// then spent (see finished()). O(length of the key), amortised.
  bool add(std::string_view key);
  /// Keys added so far. O(1).
  [[nodiscard]] std::uint64_t size() const noexcept;
  /// Writes the whole image and, for a path, puts the file in place; the temporaries are gone
  /// afterwards, whatever happens. Throws std::system_error (naming the file) when a temporary or the
  /// file cannot be written, which leaves a file at the path untouched (but for a direct write, which
  /// may leave part of the image there); for a stream, std::ios_base::failure when it fails (whatever
  /// the stream throws passes through), after which the stream may hold part of the image; and
  /// std::bad_alloc. O(key bytes + image size).
  void finish();
  /// True once finish() was called, a temporary failed or the writer was moved from; add() and
  /// finish() then throw std::logic_error. O(1).
  [[nodiscard]] bool finished() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Limits on what a load may build.
struct LoadOptions {
  /// The most key bytes (the sum of the keys' lengths, which the header gives) that a load builds:
  /// a whole image (its checksum right) whose header gives more is refused with std::length_error
  /// before anything is built, and an image whose
  /// keys hold more bytes than its header says is refused with FormatError as soon as the walk passes
  /// the header's figure. 0, the default, stands for the machine's physical memory, so the default
  /// refuses nothing that the machine could hold.
  std::uint64_t maxKeyBytes = 0;
};

/// Reads one image from `in` (exactly its bytes: the stream is left just after it) and gives the set
/// it holds, in the shape `fromList` gives its keys. Checks the whole image first (see the top of
/// this header). Throws FormatError (file "<stream>") for a damaged or truncated image, also when
/// `in` has exceptions enabled; std::ios_base::failure when `in` fails other than by ending;
/// std::length_error past `options.maxKeyBytes`; std::bad_alloc. Memory: the image's bytes as they
/// arrive (never more than twice what the stream really holds, whatever a damaged header claims),
/// then the set, in proportion to the image's size and its key bytes. O(image size + key bytes).
STRINGSET_EXPORT StringSet load(std::istream& in, const LoadOptions& options);

/// `load(in, LoadOptions{})`.
STRINGSET_EXPORT StringSet load(std::istream& in);

/// As `load`, from the file at `path`, which must be a regular file holding one image and nothing
/// else. The header is read first and checked (the magic number, the version, the image's size
/// against the file's), then exactly the image's bytes: nothing is read or reserved for a file that
/// is not a set, and never more than the file holds; the checksum and the key bytes against
/// `options` are checked before any node is built. Memory: the
/// image, then the set built from it (as `MappedStringSet(path).toStringSet()` needs). Opening never
/// blocks. Throws FormatError naming `path` (also for a FIFO, a device or a socket: "not a regular
/// file"), std::length_error past `options.maxKeyBytes`, std::system_error when the file cannot be
/// opened or read (a directory gives "Is a directory"), std::bad_alloc.
STRINGSET_EXPORT StringSet loadFile(const std::filesystem::path& path, const LoadOptions& options);

/// `loadFile(path, LoadOptions{})`.
STRINGSET_EXPORT StringSet loadFile(const std::filesystem::path& path);

/// The numbers a set's image records in its header.
struct FileStats {
  std::uint64_t keys = 0;        ///< keys in the set
  std::uint64_t nodes = 0;       ///< inner nodes (a leaf is stored inside its parent's subtree)
  std::uint64_t height = 0;      ///< inner nodes on the longest walk from the root; 0 for no keys
  std::uint64_t keyBytes = 0;    ///< the keys' total length (modulo 2^64)
  std::uint64_t longestKey = 0;  ///< bytes of the longest key
  std::uint64_t imageBytes = 0;  ///< bytes of the whole image, header included
};

namespace detail {
struct Mapping;
struct MappedWalk;

/// One node of an image as a walk holds it: where its table's parts lie and what it says.
struct ImageNode {                // plain data: a walk fills in every field
  const unsigned char* bytes;     // the node's distinguishing bytes
  const unsigned char* refs;      // its refs
  const unsigned char* children;  // its children's records
  std::uint64_t area;             // bytes of the children's records
  std::size_t depth;              // length of the node's path
  std::uint32_t size;             // entries
  std::uint8_t width;             // of the node's numbers
  bool terminal;                  // the node's path is a key
};

/// A growable array of plain data, copied and grown by memcpy, whose growth never initialises: the
/// mapped iterator's frames and key bytes, where a step writes what it makes room for. Growth doubles
/// (amortised O(1)) and throws std::bad_alloc, leaving the array as it was.
template <typename T>
class PlainArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  PlainArray() noexcept = default;
  PlainArray(const PlainArray& other) : PlainArray() {
    if (other.cap_ == 0) return;
    data_ = new T[other.cap_];
    cap_ = other.cap_;
    std::memcpy(static_cast<void*>(data_), other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
  }
  PlainArray(PlainArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        cap_(std::exchange(other.cap_, 0)) {}
  PlainArray& operator=(PlainArray other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
    return *this;
  }
  ~PlainArray() { delete[] data_; }

  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return cap_; }
  T* data() noexcept { return data_; }
  [[nodiscard]] const T* data() const noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  [[nodiscard]] const T& back() const noexcept { return data_[size_ - 1]; }
  void push_back(const T& value) {
    if (size_ == cap_) [[unlikely]]
      grow();
    data_[size_++] = value;
  }
  void pop_back() noexcept { --size_; }
  /// Keeps the first `n` elements; `n` at most size().
  void shrink(std::size_t n) noexcept { size_ = n; }
  /// Makes the size `n`, with room for `slack` more; the elements past the old size are left as they
  /// were (uninitialised when new).
  void setSize(std::size_t n, std::size_t slack = 0) {
    if (n + slack > cap_) reserve(n + slack > 2 * cap_ ? n + slack : 2 * cap_);
    size_ = n;
  }
  void clear() noexcept { size_ = 0; }
  /// Room for `n` elements in all.
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    T* bigger = new T[n];
    if (size_ != 0) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
    delete[] data_;
    data_ = bigger;
    cap_ = n;
  }

 private:
  // Doubles the room: the rare path of push_back, kept out of its way.
#if defined(__GNUC__) || defined(__clang__)
  __attribute__((noinline))
#endif
  void
  grow() {
    reserve(2 * cap_ + 1);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

/// One level of a mapped iterator's walk: a node of the image and the entry the walk is at.
struct MappedFrame {
  ImageNode node;
  std::size_t index;
};
}  // namespace detail

/// A read-only set of byte strings read in place from a memory-mapped image. It answers the same as
/// the `StringSet` that `load` gives for the same file; queries allocate nothing but what iterators
/// and returned keys hold.
///
/// Copying shares the one read-only mapping (it is unmapped when the last copy goes); a moved-from
/// set is empty. Iterators and ranges stay valid while any copy of the set they came from lives.
/// Every member is const and the image is never written, so any number of threads may query the same
/// set at once.
///
/// The file must not change while it is mapped: a file truncated by another process after opening
/// makes a query that touches the missing pages die of SIGBUS (what POSIX gives for a mapping past the
/// end of its file), and a file rewritten in place makes answers meaningless (safe, as on any damaged
/// image, but wrong). `saveFile` replaces a file by renaming, which leaves an open mapping untouched.
class STRINGSET_EXPORT MappedStringSet {
 public:
  /// Walks keys in ascending unsigned-byte order, both ways; `*it` is the key, a `std::string_view`
  /// into the iterator's own buffer (valid until the iterator changes or goes). A bidirectional
  /// iterator (from `end()` backwards too); copying one copies its walk (O(depth)). Two iterators of
  /// one set are equal when both are at the end or at the same key.
  class const_iterator {
   public:
    using value_type = std::string_view;                ///< a key, as a view of its bytes
    using reference = std::string_view;                 ///< what `*it` gives: a view, not a reference
    using difference_type = std::ptrdiff_t;             ///< as iterators need one
    using iterator_category = std::input_iterator_tag;  ///< for the classic algorithms: `*it` is a value
    using iterator_concept = std::bidirectional_iterator_tag;  ///< for std::ranges: both ways, multi-pass
    using pointer = void;                                      ///< no `operator->`

    /// The end of every walk (one that cannot step back: `end()` of a set can).
    const_iterator() = default;
    /// Copies the walk, with room to go as deep as the original could: O(depth).
    const_iterator(const const_iterator& other);
    /// Takes the walk over; `other` is left at the end.
    const_iterator(const_iterator&& other) noexcept = default;
    /// Copies the walk: O(depth).
    const_iterator& operator=(const const_iterator& other);
    /// Takes the walk over.
    const_iterator& operator=(const_iterator&& other) noexcept = default;
    ~const_iterator() = default;
    /// The key at the iterator.
    std::string_view operator*() const noexcept { return {key_.data(), key_.size()}; }
    /// Moves to the next key. O(1) amortised over a whole walk, O(depth) at worst. Allocates nothing
    /// on a sound image (the walk's room is taken, from the header's height and longest key, when the
    /// iterator is made); on a damaged one it may, and if that fails the iterator is left at the end.
    /// At the end it stays at the end.
    const_iterator& operator++();
    /// Moves to the next key; returns the old position.
    const_iterator operator++(int);
    /// Moves to the previous key (from `end()`, the last key); the costs of `++`. Stepping back from
    /// the first key leaves the iterator at the end.
    const_iterator& operator--();
    /// Moves to the previous key; returns the old position.
    const_iterator operator--(int);
    /// True when both are at the end or at the same key of the same image. O(1).
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
      if (a.stack_.empty() || b.stack_.empty()) return a.stack_.empty() == b.stack_.empty();
      return a.stack_.back().node.refs == b.stack_.back().node.refs &&
             a.stack_.back().index == b.stack_.back().index;
    }

   private:
    friend class MappedStringSet;
    friend struct detail::MappedWalk;
    detail::PlainArray<detail::MappedFrame> stack_;  // empty at the end
    detail::PlainArray<char> key_;
    const detail::Mapping* map_ = nullptr;  // the image, for a step back from the end; null: none
    bool leaf_ = false;                     // the key is a leaf's
  };
  using iterator = const_iterator;  ///< the same type: keys never change through an iterator

  /// The keys that begin with one prefix: a sized, bidirectional range of iterators of the set.
  class Range {
   public:
    /// The first key of the range. O(depth) for the copy of the walk.
    [[nodiscard]] const_iterator begin() const { return first_; }
    /// Past the last key of the range: the set's next key, or its end. O(depth) for the copy.
    [[nodiscard]] const_iterator end() const { return last_; }
    /// True when no key has the prefix. O(1).
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
    /// The number of keys in the range, as the image counts them. O(1).
    [[nodiscard]] std::size_t size() const noexcept { return count_; }

   private:
    friend struct detail::MappedWalk;
    const_iterator first_;
    const_iterator last_;
    std::size_t count_ = 0;
  };

  /// Every key of the set that is a prefix of a text, shortest first: a lazy forward range whose
  /// elements are `std::string_view`s into the text (valid while the text's bytes are). One walk down
  /// the text in all, O(depth); allocates nothing.
  class PrefixesOf {
   public:
    /// Walks down the text to the next stored prefix; its elements are views into the text.
    using iterator = detail::PrefixIterator<detail::ImageNode>;
    /// The shortest stored prefix of the text.
    [[nodiscard]] iterator begin() const noexcept { return first_; }
    /// Past the longest.
    [[nodiscard]] iterator end() const noexcept { return {}; }

   private:
    friend struct detail::MappedWalk;
    iterator first_;
  };

  /// The empty set, mapping nothing.
  MappedStringSet() noexcept;
  /// Maps the file at `path` read-only and checks its header and root record: O(1), whatever the
  /// file's size. Throws std::system_error when the file cannot be opened, examined or mapped (a
  /// directory gives "Is a directory"), FormatError when it is not a regular file or its header is
  /// wrong.
  explicit MappedStringSet(const std::filesystem::path& path);
  /// A set read in place from `image` (say, a file's bytes embedded in a program, or read earlier),
  /// named `name` in messages. Checks as the constructor does; O(1). The bytes must stay unchanged
  /// while the set and its copies live.
  static MappedStringSet fromImage(std::string_view image, const std::string& name = "<image>");

  /// Shares the mapping: O(1).
  MappedStringSet(const MappedStringSet&) noexcept;
  /// Takes the mapping over; the source is left empty.
  MappedStringSet(MappedStringSet&&) noexcept;
  /// Shares the mapping: O(1).
  MappedStringSet& operator=(const MappedStringSet&) noexcept;
  /// Takes the mapping over; the source is left empty.
  MappedStringSet& operator=(MappedStringSet&&) noexcept;
  /// Unmaps the file when no other copy holds it.
  ~MappedStringSet();

  /// True when `key` is a member. One bisection per trie level and one comparison of each key byte;
  /// allocates nothing.
  [[nodiscard]] bool contains(std::string_view key) const noexcept;
  /// The number of keys, as the header gives it. O(1).
  [[nodiscard]] std::size_t size() const noexcept;
  /// True when the set holds no key. O(1).
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  /// The first key. O(depth of the first key); allocates the walk's stack and buffer.
  [[nodiscard]] const_iterator begin() const;
  /// The end, from which `--` steps to the last key. O(1).
  [[nodiscard]] const_iterator end() const noexcept {
    const_iterator it;
    it.map_ = map_.get();
    return it;
  }

  /// An updatable set with the same keys, as `loadFile` would give: checks the whole image first and
  /// throws FormatError when it is not sound. O(image size + nodes).
  [[nodiscard]] StringSet toStringSet() const;
  /// As `toStringSet()`, within the limits of `options` (std::length_error past them).
  [[nodiscard]] StringSet toStringSet(const LoadOptions& options) const;
  /// Checks the whole image as `load` does (checksum, header, every record, canonical shape); throws
  /// FormatError naming the file at the first fault. O(image size + key bytes).
  void verify() const;
  /// The header's numbers. O(1).
  [[nodiscard]] FileStats stats() const noexcept;
  /// The file's name as messages give it.
  [[nodiscard]] const std::string& name() const noexcept;

 private:
  friend struct detail::MappedWalk;
  std::shared_ptr<const detail::Mapping> map_;  // null for the empty set
  const unsigned char* root_ = nullptr;         // the root record, or null for no keys
  std::size_t rootSize_ = 0;                    // its extent: the rest of the image
};

/// Same as `set.contains(key)`.
STRINGSET_EXPORT bool exists(const MappedStringSet& set, std::string_view key) noexcept;

/// The number of keys that begin with `prefix` (the prefix itself included when stored); the empty
/// prefix counts every key. O(depth of the prefix): each node records its subtree's count.
STRINGSET_EXPORT std::size_t countPrefix(const MappedStringSet& set, std::string_view prefix) noexcept;

/// The keys that begin with `prefix`, in order (all of them for the empty prefix). O(depth of the
/// prefix) to find, then as the iterator goes.
STRINGSET_EXPORT MappedStringSet::Range prefixRange(const MappedStringSet& set, std::string_view prefix);

/// The first key not less than `key` (unsigned bytes, a key before its extensions), or the end.
/// O(depth of `key` + depth of the key found).
STRINGSET_EXPORT MappedStringSet::const_iterator lowerBound(const MappedStringSet& set, std::string_view key);

/// The longest stored key that `text` begins with, or nothing. O(depth along `text`); the key is a
/// new copy of those bytes.
STRINGSET_EXPORT std::optional<Key> longestPrefixOf(const MappedStringSet& set, std::string_view text);

/// The first key greater than `key`, or the end. O(depth of `key` + depth of the key found).
STRINGSET_EXPORT MappedStringSet::const_iterator upperBound(const MappedStringSet& set, std::string_view key);

/// Every key of `set` that is a prefix of `text`, shortest first (see `MappedStringSet::PrefixesOf`).
STRINGSET_EXPORT MappedStringSet::PrefixesOf prefixesOf(const MappedStringSet& set, std::string_view text);

/// The number of keys less than `key` (its index when stored): a key id for side arrays. O(depth x
/// fan-out): each entry passed on the walk down adds its subtree's count, which its record gives.
STRINGSET_EXPORT std::size_t rank(const MappedStringSet& set, std::string_view key);

/// The key of index `i` in listing order (`rank`'s inverse), a new copy of its bytes. Throws
/// std::out_of_range when `i >= set.size()`. O(depth x fan-out).
STRINGSET_EXPORT Key nth(const MappedStringSet& set, std::size_t i);

/// Every key of `set` that begins with `prefix`, in order, each a new copy of its bytes.
/// O(depth of the prefix + the bytes listed).
STRINGSET_EXPORT std::vector<Key> getPrefixList(const MappedStringSet& set, std::string_view prefix);

namespace detail {
/// Walks two ascending ranges of keys in step and calls `visit(key, side)` for each key that only
/// one of them holds, as `diff` reports them; false from a bool `visit` stops the walk.
template <typename ItA, typename ItB, typename F>
void diffOrdered(ItA a, ItA aEnd, ItB b, ItB bEnd, F& visit) {
  const auto report = [&visit](std::string_view key, DiffSide side) -> bool {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view, DiffSide>, bool>) {
      return std::invoke(visit, key, side);
    } else {
      std::invoke(visit, key, side);
      return true;
    }
  };
  while (a != aEnd || b != bEnd) {
    if (b == bEnd || (a != aEnd && *a < *b)) {
      if (!report(*a, DiffSide::OnlyInA)) return;
      ++a;
    } else if (a == aEnd || *b < *a) {
      if (!report(*b, DiffSide::OnlyInB)) return;
      ++b;
    } else {
      ++a;
      ++b;
    }
  }
}

/// The sets that `diff` and the set algebra take a mapped set beside: either kind.
template <typename A, typename B>
concept MixedSets = (std::same_as<A, MappedStringSet> || std::same_as<B, MappedStringSet>)&&(
    std::same_as<A, MappedStringSet> || std::same_as<A, StringSet>)&&(std::same_as<B, MappedStringSet> ||
                                                                      std::same_as<B, StringSet>);

/// What a set operation keeps of its two inputs.
enum class SetOp { Union, Intersection, Difference };

/// The keys that `op` keeps of `a` and `b`, read in order and built by the canonical builder: the
/// set operations where either input is mapped.
STRINGSET_EXPORT StringSet combineMixed(const MappedStringSet& a, const MappedStringSet& b, SetOp op);
/// As above.
STRINGSET_EXPORT StringSet combineMixed(const MappedStringSet& a, const StringSet& b, SetOp op);
/// As above.
STRINGSET_EXPORT StringSet combineMixed(const StringSet& a, const MappedStringSet& b, SetOp op);
}  // namespace detail

/// `diff` where either set is mapped: `visit(key, side)` for every key that only one of them holds,
/// in ascending order, as for two `StringSet`s; a key of a mapped set is a view into its iterator's
/// buffer, valid during the call alone. A mapped set shares no nodes with the other set, so the walk
/// visits every key of both: O(keys of both).
template <typename A, typename B, typename F>
requires detail::MixedSets<A, B>
void diff(const A& a, const B& b, F&& visit) {
  static_assert(std::is_invocable_v<std::remove_reference_t<F>&, std::string_view, DiffSide>,
                "diff: visit must be callable as visit(std::string_view, DiffSide)");
  detail::diffOrdered(a.begin(), a.end(), b.begin(), b.end(), visit);
}

/// Equality by contents between sets of either kind, where either is mapped: the same keys. O(1)
/// when the sizes differ, otherwise one walk of both in step, stopping at the first difference.
template <typename A, typename B>
requires detail::MixedSets<A, B>
bool operator==(const A& a, const B& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

/// The keys of `a` and of `b`, where either is mapped (the other of either kind): a new `StringSet`
/// built from the keys in order (the mapped set's keys are copied; a `StringSet` input's are shared
/// byte strings). O(keys of both + their bytes). Strong guarantee on std::bad_alloc.
template <typename A, typename B>
requires detail::MixedSets<A, B> StringSet setUnion(const A& a, const B& b) {
  return detail::combineMixed(a, b, detail::SetOp::Union);
}
/// The keys in both `a` and `b`, where either is mapped; as `setUnion` for the cost.
template <typename A, typename B>
requires detail::MixedSets<A, B> StringSet setIntersection(const A& a, const B& b) {
  return detail::combineMixed(a, b, detail::SetOp::Intersection);
}
/// The keys of `a` that are not in `b`, where either is mapped; as `setUnion` for the cost.
template <typename A, typename B>
requires detail::MixedSets<A, B> StringSet setDifference(const A& a, const B& b) {
  return detail::combineMixed(a, b, detail::SetOp::Difference);
}

}  // namespace stringset
