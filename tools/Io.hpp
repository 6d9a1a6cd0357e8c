// The tool's input and output: lines read a chunk at a time from a file descriptor, and standard
// output written with write(2) through one buffer that remembers the first failure.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace stringset::tools {

/// Output to a file descriptor through a buffer of `kBuffer` bytes. The first failed write(2) is
/// kept (`error()`) and everything after it is dropped, so a long listing whose reader has gone
/// stops at the next check of `failed()`. Also a stream buffer, so a `std::ostream` can write
/// through it (the set's image to standard output). Memory: the buffer alone.
class FdOut : public std::streambuf {
 public:
  static constexpr std::size_t kBuffer = std::size_t{1} << 16;

  /// Writes to `fd`, which stays open.
  explicit FdOut(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  FdOut(const FdOut&) = delete;
  FdOut& operator=(const FdOut&) = delete;
  ~FdOut() override = default;

  /// Appends `text`; the buffer is written out whenever it fills. O(text).
  void put(std::string_view text) {
    if (error_ != 0) return;
    if (buffer_.size() + text.size() > kBuffer) {
      drain();
      if (text.size() >= kBuffer) {
        writeAll(text);
        return;
      }
    }
    buffer_.append(text);
  }

  /// Appends one byte.
  void put(char c) {
    if (buffer_.size() == kBuffer) drain();
    if (error_ == 0) buffer_.push_back(c);
  }

  /// Writes out what is buffered; false when any write so far has failed.
  bool flush() {
    drain();
    return error_ == 0;
  }

  /// True once a write has failed.
  [[nodiscard]] bool failed() const noexcept { return error_ != 0; }
  /// The errno of the first failed write, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return flush() ? traits_type::not_eof(c) : c;
    put(traits_type::to_char_type(c));
    return error_ == 0 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    put(std::string_view(s, static_cast<std::size_t>(n)));
    return error_ == 0 ? n : 0;
  }
  int sync() override { return flush() ? 0 : -1; }

 private:
  void drain() {
    if (!buffer_.empty()) writeAll(buffer_);
    buffer_.clear();
  }

  void writeAll(std::string_view bytes) {
    while (!bytes.empty() && error_ == 0) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno != EINTR) error_ = errno;
      } else if (n == 0) {
        error_ = EIO;
      } else {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }

  int fd_;
  int error_ = 0;
  std::string buffer_;
};

/// The lines of a file descriptor, read `kChunk` bytes at a time: each line without its "\n" and
/// one trailing "\r"; empty lines are skipped. Memory: one chunk and the longest line.
class LineReader {
 public:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;

  /// Reads `fd` (which stays open), named `name` in messages.
  LineReader(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  /// Called before each read(2) that may wait for more input (say, to flush answers so far).
  void beforeRead(void (*hook)(void*), void* context) noexcept {
    hook_ = hook;
    context_ = context;
  }

  /// The next non-empty line, valid until the next call, or nothing at the end of the input. Throws
  /// std::system_error ("cannot read NAME") when reading fails.
  std::optional<std::string_view> next() {
    for (;;) {
      const char* begin = buffer_.data() + start_;
      const void* newline = std::memchr(begin, '\n', end_ - start_);
      std::string_view line;
      if (newline != nullptr) {
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - begin);
        line = std::string_view(begin, length);
        start_ += length + 1;
      } else if (atEnd_) {
        if (start_ == end_) return std::nullopt;
        line = std::string_view(begin, end_ - start_);
        start_ = end_;
      } else {
        refill();
        continue;
      }
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) return line;
    }
  }

  /// The number of the line `next` gave last, counting empty lines too: 1 for the first.
  [[nodiscard]] std::uint64_t lineNumber() const noexcept { return lineNumber_; }
  /// The bytes read so far.
  [[nodiscard]] std::uint64_t bytesRead() const noexcept { return bytesRead_; }

 private:
  // Keeps the unfinished line at the front, makes room for a chunk after it, and reads.
  void refill() {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (buffer_.size() < end_ + kChunk) buffer_.resize(std::max(end_ + kChunk, 2 * buffer_.size()));
    if (hook_ != nullptr) hook_(context_);
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw std::system_error(errno, std::generic_category(), "cannot read " + name_);
    if (got == 0) atEnd_ = true;
    end_ += static_cast<std::size_t>(got);
    bytesRead_ += static_cast<std::uint64_t>(got);
  }

  int fd_;
  std::string name_;
  std::string buffer_;
  std::size_t start_ = 0;  // the unread bytes of buffer_ are [start_, end_)
  std::size_t end_ = 0;
  bool atEnd_ = false;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t bytesRead_ = 0;
  void (*hook_)(void*) = nullptr;
  void* context_ = nullptr;
};

}  // namespace stringset::tools
