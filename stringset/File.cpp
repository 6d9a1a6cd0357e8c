// Saving and loading images: the error type, streams and files, and the loader that builds a set's
// nodes straight from a checked image.
#include "stringset/File.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

#include "stringset/detail/Image.hpp"
#include "stringset/detail/Output.hpp"
#include "stringset/detail/Posix.hpp"

namespace stringset {

// ---------------------------------------------------------------------------------------------------
// FormatError

// Read through detail_, which cppcheck does not follow.
struct FormatError::Detail {
  std::string file;    // cppcheck-suppress unusedStructMember
  std::string reason;  // cppcheck-suppress unusedStructMember
  std::optional<std::uint64_t> offset;
};

namespace {

std::string formatMessage(const std::string& file, const std::string& reason,
                          std::optional<std::uint64_t> offset) {
  std::string out = file + ": " + reason;
  if (offset) out += " at byte " + std::to_string(*offset);
  return out;
}

}  // namespace

FormatError::FormatError(const std::string& file, const std::string& reason,
                         std::optional<std::uint64_t> offset)
    : std::runtime_error(formatMessage(file, reason, offset)),
      detail_(std::make_shared<const Detail>(Detail{file, reason, offset})) {}

const std::string& FormatError::file() const noexcept { return detail_->file; }
const std::string& FormatError::reason() const noexcept { return detail_->reason; }
std::optional<std::uint64_t> FormatError::offset() const noexcept { return detail_->offset; }

// ---------------------------------------------------------------------------------------------------
// Loading

namespace {

using detail::posix::throwSystem;

/// Turns a stream's exceptions off while an instance lives, so that reading to its end is found as a
/// short read and reported as a truncated image; the caller's mask comes back afterwards (a failure
/// that the mask names then throws as it would have, unless another exception is on its way).
class StreamExceptionsOff {
 public:
  explicit StreamExceptionsOff(std::istream& in) : in_(in), saved_(in.exceptions()) {
    in_.exceptions(std::ios_base::goodbit);
  }
  StreamExceptionsOff(const StreamExceptionsOff&) = delete;
  StreamExceptionsOff& operator=(const StreamExceptionsOff&) = delete;
  ~StreamExceptionsOff() noexcept(false) {
    if (std::uncaught_exceptions() > depth_) {
      try {
        in_.exceptions(saved_);
      } catch (const std::ios_base::failure&) {  // the mask is back; the error on its way wins
      }
    } else {
      in_.exceptions(saved_);
    }
  }

 private:
  std::istream& in_;
  std::ios_base::iostate saved_;
  int depth_ = std::uncaught_exceptions();
};

}  // namespace

std::uint64_t detail::loadKeyBytesLimit(const LoadOptions& options) noexcept {
  if (options.maxKeyBytes != 0) return options.maxKeyBytes;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

StringSet load(std::istream& in, const LoadOptions& options) {
  using namespace detail::image;
  static const std::string kStreamName = "<stream>";
  const StreamExceptionsOff quiet(in);
  std::string image(kHeaderSize, '\0');
  in.read(image.data(), static_cast<std::streamsize>(kHeaderSize));
  if (in.bad()) throw std::ios_base::failure("cannot read the set's image from the stream");
  const auto got = static_cast<std::size_t>(in.gcount());
  const auto* head = reinterpret_cast<const unsigned char*>(image.data());
  if (got < kHeaderSize) checkHeader(head, got, kStreamName);
  const Header h = checkMagicAndVersion(head, kStreamName);
  if (h.size < kHeaderSize) checkHeader(head, kHeaderSize, kStreamName);
  const std::uint64_t limit = detail::loadKeyBytesLimit(options);
  // The rest, in chunks that grow with what has arrived: a damaged size field cannot make the buffer
  // larger than twice the bytes the stream really holds.
  while (image.size() < h.size) {
    const std::uint64_t want =
        std::min<std::uint64_t>(h.size - image.size(), std::max<std::size_t>(image.size(), 1 << 16));
    const std::size_t old = image.size();
    image.resize(old + static_cast<std::size_t>(want));
    in.read(image.data() + old, static_cast<std::streamsize>(want));
    if (in.bad()) throw std::ios_base::failure("cannot read the set's image from the stream");
    const auto read = static_cast<std::size_t>(in.gcount());
    if (read < want) {
      image.resize(old + read);
      throw FormatError(kStreamName,
                        "truncated: the header gives " + std::to_string(h.size) +
                            " bytes, the stream ends after " + std::to_string(image.size()),
                        image.size());
    }
  }
  return detail::image::load(image, kStreamName, limit);
}

StringSet load(std::istream& in) { return load(in, LoadOptions{}); }

StringSet loadFile(const std::filesystem::path& path, const LoadOptions& options) {
  using namespace detail::image;
  const std::string name = path.string();
  const detail::posix::InputFile file = detail::posix::openInput(path, name, "read");
  const int fd = file.fd.get();
  // The header first: a file that is not a set is named as such before anything else is read.
  unsigned char head[kHeaderSize] = {};
  const long long got = detail::posix::readFull(fd, head, kHeaderSize);
  if (got < 0) throwSystem(errno, "cannot read " + name);
  const auto available =
      got < static_cast<long long>(kHeaderSize) ? static_cast<std::uint64_t>(got) : std::uint64_t{file.size};
  const Header h = checkHeader(head, available, name);
  const std::uint64_t limit = detail::loadKeyBytesLimit(options);
  // Then exactly the image: its size is the file's, which the header check compared.
  if (h.size > static_cast<std::uint64_t>(static_cast<std::size_t>(-1) / 2))
    throwSystem(EFBIG, "cannot read " + name);
  std::string image(static_cast<std::size_t>(h.size), '\0');
  std::memcpy(image.data(), head, kHeaderSize);
  const long long rest = detail::posix::readFull(fd, image.data() + kHeaderSize, image.size() - kHeaderSize);
  if (rest < 0) throwSystem(errno, "cannot read " + name);
  if (static_cast<std::uint64_t>(rest) < h.size - kHeaderSize) {
    // The file shrank after it was examined.
    const std::uint64_t have = kHeaderSize + static_cast<std::uint64_t>(rest);
    throw FormatError(name,
                      "truncated: the header gives " + std::to_string(h.size) + " bytes, the file has " +
                          std::to_string(have),
                      have);
  }
  return detail::image::load(image, name, limit);
}

StringSet loadFile(const std::filesystem::path& path) { return loadFile(path, LoadOptions{}); }

// ---------------------------------------------------------------------------------------------------
// Saving

void save(const StringSet& set, std::ostream& out) {
  const std::string image = detail::image::write(set);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.flush();
  if (!out) throw std::ios_base::failure("cannot write the set's image to the stream");
}

void saveFile(const StringSet& set, const std::filesystem::path& path, const SaveOptions& options) {
  const std::string image = detail::image::write(set);
  detail::OutputFile out(path, options);
  out.write(image.data(), image.size());
  out.commit();
}

void saveFile(const StringSet& set, const std::filesystem::path& path) { saveFile(set, path, SaveOptions{}); }

}  // namespace stringset
