// Scratch files: unnamed temporaries that a long build spills to, written forward and read back
// from their end. Internal.
//
//   appended   a unit's bytes, then its length as a number read from its end (appendBackVarint)
//   read back  the length first (backVarint), then the bytes before it (take), unit by unit from
//              the last
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace stringset::detail {

/// An unnamed temporary file in a directory, for reading and writing: made with O_TMPFILE where the
/// file system has it, else under a unique name unlinked at once, so that it goes when it is closed
/// or the process dies, however it dies. Appends go through a buffer of their own.
class ScratchFile {
 public:
  /// Creates the file in `dir`, for `what` it holds (as messages name it: "the keys"); with `unnamed`
  /// false, by a unique name unlinked at once (the way taken where O_TMPFILE is not there). Throws
  /// std::system_error naming `dir`.
  ScratchFile(const std::filesystem::path& dir, const char* what, bool unnamed = true);
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  /// Closes the file, which takes its bytes away.
  ~ScratchFile();

  /// Appends `size` bytes. Throws std::system_error when the buffer cannot be written out.
  void append(const void* data, std::size_t size) {
    if (size <= buffer_.size() - used_) {
      std::memcpy(buffer_.data() + used_, data, size);
      used_ += size;
    } else {
      appendSlow(data, size);
    }
  }
  /// Appends `v` so that it is read back from its end: 7 bits a byte, the low ones last, each byte
  /// but the first with its top bit set.
  void appendBackVarint(std::uint64_t v) {
    unsigned char out[10];
    std::size_t n = sizeof out;
    do {
      const auto low = static_cast<unsigned char>(v & 0x7F);
      v >>= 7;
      out[--n] = static_cast<unsigned char>(v != 0 ? low | 0x80 : low);
    } while (v != 0);
    append(out + n, sizeof out - n);
  }
  /// Writes the buffer out. Throws std::system_error.
  void flush();
  /// Writes the buffer out and lets go of it: nothing more is appended. Throws std::system_error.
  void seal();
  /// Bytes appended so far.
  [[nodiscard]] std::uint64_t size() const noexcept { return written_ + used_; }
  /// The file's descriptor.
  [[nodiscard]] int fd() const noexcept { return fd_; }
  /// Reads `n` bytes at `offset` into `to`; all of them were appended and flushed. Throws
  /// std::system_error.
  void read(unsigned char* to, std::size_t n, std::uint64_t offset) const;
  /// Throws the std::system_error for a fault `err` of the file, after `doing` ("cannot write").
  [[noreturn]] void fail(int err, const char* doing) const;

 private:
  void appendSlow(const void* data, std::size_t size);
  void writeOut(const unsigned char* p, std::size_t n);

  int fd_ = -1;
  std::string dir_;
  const char* what_;
  std::vector<unsigned char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
};

/// Reads a flushed ScratchFile back from its end, through a window of the file. Memory: the window.
class BackwardReader {
 public:
  /// From the end of `file`, which must outlive the reader.
  explicit BackwardReader(const ScratchFile& file, std::size_t window = std::size_t{1} << 20);

  /// True when everything was read back.
  [[nodiscard]] bool atStart() const noexcept { return pos_ == 0; }
  /// The byte before the position, which moves back over it. Throws std::system_error.
  unsigned char byte() {
    if (pos_ == begin_) refill(pos_);
    --pos_;
    return buffer_[static_cast<std::size_t>(pos_ - begin_)];
  }
  /// The number that appendBackVarint appended right before the position. Throws std::system_error.
  std::uint64_t backVarint();
  /// Throws the std::system_error for a file that does not read back as it was written.
  [[noreturn]] void damaged() const;
  /// The `n` bytes before the position, handed to `sink(const unsigned char*, std::size_t)` in the
  /// file's order, in one piece when they fit the window; the position moves back before them.
  /// Throws std::system_error.
  template <typename Sink>
  void take(std::uint64_t n, Sink&& sink) {
    if (n > pos_) damaged();
    const std::uint64_t from = pos_ - n;
    if (from < begin_ && n <= buffer_.size()) refill(pos_);
    if (from >= begin_) {
      sink(buffer_.data() + (from - begin_), static_cast<std::size_t>(n));
    } else {
      // Longer than the window: read forward through it, a window at a time.
      for (std::uint64_t at = from; at < pos_;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), pos_ - at));
        file_.read(buffer_.data(), piece, at);
        sink(buffer_.data(), piece);
        at += piece;
      }
      begin_ = from;  // the window is empty now
    }
    pos_ = from;
  }

 private:
  void refill(std::uint64_t end);

  const ScratchFile& file_;
  std::vector<unsigned char> buffer_;
  std::uint64_t begin_;  // the window holds [begin_, end of the window) of the file; pos_ lies in it
  std::uint64_t pos_;
};

}  // namespace stringset::detail
