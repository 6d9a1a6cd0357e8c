// The few POSIX calls that the files need, written once: errors as std::system_error, descriptors that
// close themselves, reads and writes that go on after a signal, and opening a file to read a set from.
// Internal.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace stringset::detail::posix {

/// Throws std::system_error for `err` (an errno value), the message "<what>: <the system's reason>".
[[noreturn]] void throwSystem(int err, const std::string& what);

/// A file descriptor that closes itself; -1 holds none.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  [[nodiscard]] int get() const noexcept { return fd_; }
  /// Gives the descriptor up without closing it.
  int release() noexcept;
  /// Closes it now; false with errno set when close() reports an error (of a write not yet on disk).
  bool close() noexcept;

 private:
  int fd_ = -1;
};

/// open(2), tried again after a signal; -1 with errno set when it fails.
int open(const char* path, int flags, unsigned mode = 0) noexcept;

/// Reads up to `size` bytes, fewer only at the end of the file; the count, or -1 with errno set.
long long readFull(int fd, void* data, std::size_t size) noexcept;

/// Writes all of `bytes`; false with errno set when it cannot.
bool writeAll(int fd, std::string_view bytes) noexcept;

/// Writes all of `bytes` at `offset` (pwrite); false with errno set when it cannot.
bool writeAllAt(int fd, std::string_view bytes, unsigned long long offset) noexcept;

/// What a file of mode `mode` (st_mode) is, for messages: "a FIFO", "a character device", ...
const char* kindOf(unsigned mode) noexcept;

/// A file opened to read a set's image from.
struct InputFile {
  Fd fd;
  unsigned long long size;  // bytes, as fstat gives them
};

/// Opens the regular file at `path` (named `name` in messages) to read a set from. Opening never
/// blocks, even on a FIFO without a writer: the file is opened without waiting and its type checked
/// before it is read. A directory gives std::system_error ("Is a directory"), any other file that is
/// not a regular one FormatError ("not a regular file"), a failure to open or examine it
/// std::system_error. `verb` names what was to be done: "read", "map".
InputFile openInput(const std::filesystem::path& path, const std::string& name, const char* verb);

}  // namespace stringset::detail::posix
