// The error that a damaged file or stream of a set gives: what is wrong, in which file, at which byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "stringset/Export.hpp"

/// @file
/// `stringset::FormatError`, the error of a file or stream that is not a sound set image (a header of
/// its own, so that code which only reports it need not include the rest of stringset/File.hpp).

/// @details The error types of stringset's files.
namespace stringset {

/// A file or stream whose contents are not a sound set image. `what()` reads
/// "<file>: <reason>" and, when the fault lies at a byte of the image, " at byte <offset>".
class STRINGSET_EXPORT FormatError : public std::runtime_error {
 public:
  /// An error in `file` (as it is to be named), for `reason`, at `offset` when one applies.
  FormatError(const std::string& file, const std::string& reason,
              std::optional<std::uint64_t> offset = std::nullopt);
  /// The file as named in the message; "<stream>" for `load`.
  [[nodiscard]] const std::string& file() const noexcept;
  /// What is wrong, without the file's name or the offset.
  [[nodiscard]] const std::string& reason() const noexcept;
  /// The offset in the image of the faulty byte or field, when one applies.
  [[nodiscard]] std::optional<std::uint64_t> offset() const noexcept;

 private:
  struct Detail;
  std::shared_ptr<const Detail> detail_;  // shared, so copying the exception cannot throw
};

}  // namespace stringset
