// The file a sorted build writes, replaced as saveFile replaces a file: a new temporary in the
// target's directory, flushed to the device and renamed over the target on commit. Internal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace stringset::detail {

class LocalOutputFile {
 public:
  /// Creates the temporary beside `path`. Throws std::system_error naming the file.
  explicit LocalOutputFile(const std::filesystem::path& path);
  LocalOutputFile(const LocalOutputFile&) = delete;
  LocalOutputFile& operator=(const LocalOutputFile&) = delete;
  /// Without commit(): removes the temporary; the target is untouched.
  ~LocalOutputFile();

  /// Appends `size` bytes. Throws std::system_error naming the file.
  void write(const void* data, std::size_t size);
  /// Writes `size` bytes at `offset` of what was appended. Throws std::system_error naming the file.
  void writeAt(const void* data, std::size_t size, std::uint64_t offset);
  /// True: writeAt may be called.
  [[nodiscard]] bool seekable() const noexcept { return true; }
  /// The target's directory, where temporaries may go.
  [[nodiscard]] const std::filesystem::path& directory() const noexcept { return dir_; }
  /// Flushes the file to the device and renames it over the target. Throws std::system_error naming
  /// the file; the temporary is removed then.
  void commit();

 private:
  [[noreturn]] void fail(int err);

  std::filesystem::path path_;
  std::filesystem::path dir_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

}  // namespace stringset::detail
