// The file that a save writes: a new file beside the target, put in its place only once it is whole,
// or, when asked, the target itself. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "stringset/File.hpp"
#include "stringset/detail/Posix.hpp"

namespace stringset::detail {

/// The file a save writes (see `saveFile` in File.hpp for the rules on what is at the path). Until
/// `commit()`, nothing at the path has changed (but for a direct write, which writes into the target
/// from the start); an OutputFile that goes without `commit()` removes what it wrote.
///
/// The new file is made without a name where the file system allows (O_TMPFILE), so a process that
/// dies half way leaves nothing behind; it gets a name in the target's directory only for the rename
/// that puts it in place, with the catchable signals held off between the two calls.
class OutputFile {
 public:
  /// Opens the output for `path`. Throws std::system_error naming the path when the target may not
  /// be replaced (a directory, a device, a FIFO, a socket, unless `options.direct`) or no new file
  /// can be made beside it.
  OutputFile(const std::filesystem::path& path, const SaveOptions& options);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Without commit(): the new file is removed; the target is as it was.
  ~OutputFile();

  /// Appends `size` bytes. Throws std::system_error naming the path.
  void write(const void* data, std::size_t size);
  /// Writes `size` bytes at `offset`; only where seekable(). Throws std::system_error naming the path.
  void writeAt(const void* data, std::size_t size, std::uint64_t offset);
  /// True when writeAt may be used: the output is a regular file.
  [[nodiscard]] bool seekable() const noexcept { return seekable_; }
  /// The directory the output lies in: where scratch files of the same save may go.
  [[nodiscard]] const std::filesystem::path& directory() const noexcept { return dir_; }
  /// Flushes the file to the device and puts it in place of the target. Throws std::system_error
  /// naming the path; the target is then as it was (a direct write excepted).
  void commit();

 private:
  void openTemporary();
  [[noreturn]] void fail(int err, const char* what) const;

  std::string name_;              // the path as the caller gave it, for messages
  std::filesystem::path target_;  // the path with every symbolic link on it followed
  std::filesystem::path dir_;     // target_'s directory
  std::filesystem::path named_;   // the temporary's name, when it has one
  posix::Fd fd_;
  bool direct_ = false;
  bool unnamed_ = false;  // fd_ is an O_TMPFILE, to be linked in at commit()
  bool seekable_ = true;
  bool replaces_ = false;  // a regular file is at target_: its mode and owner carry over
  unsigned mode_ = 0;
  unsigned uid_ = 0;
  unsigned gid_ = 0;
  bool committed_ = false;
};

}  // namespace stringset::detail
