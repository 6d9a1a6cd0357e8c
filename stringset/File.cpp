// Saving and loading images: the error type, streams and files, and the loader that builds a set's
// nodes straight from a checked image.
#include "stringset/File.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "stringset/detail/Image.hpp"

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

StringSet load(std::istream& in) {
  using namespace detail::image;
  static const std::string kStreamName = "<stream>";
  std::string image(kHeaderSize, '\0');
  in.read(image.data(), static_cast<std::streamsize>(kHeaderSize));
  if (in.bad()) throw std::ios_base::failure("cannot read the set's image from the stream");
  const auto got = static_cast<std::size_t>(in.gcount());
  const auto* head = reinterpret_cast<const unsigned char*>(image.data());
  if (got < kHeaderSize) checkHeader(head, got, kStreamName);
  const Header h = checkMagicAndVersion(head, kStreamName);
  if (h.size < kHeaderSize) checkHeader(head, kHeaderSize, kStreamName);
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
  return detail::image::load(image, kStreamName);
}

namespace {

[[noreturn]] void throwSystem(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

struct FdCloser {
  explicit FdCloser(int f) noexcept : fd(f) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

}  // namespace

StringSet loadFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throwSystem(errno, "cannot open " + name);
  const FdCloser closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throwSystem(errno, "cannot examine " + name);
  if (S_ISDIR(info.st_mode)) throwSystem(EISDIR, "cannot read " + name);
  // A regular file is read whole at once; anything else (a pipe, a device) as it comes.
  std::string image;
  if (S_ISREG(info.st_mode)) image.reserve(static_cast<std::size_t>(info.st_size));
  for (;;) {
    if (image.size() == image.capacity()) image.reserve(std::max<std::size_t>(2 * image.size(), 1 << 16));
    const std::size_t old = image.size();
    image.resize(image.capacity());
    ssize_t got;
    do {
      got = ::read(fd, image.data() + old, image.size() - old);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throwSystem(errno, "cannot read " + name);
    image.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return detail::image::load(image, name);
}

// ---------------------------------------------------------------------------------------------------
// Saving

void save(const StringSet& set, std::ostream& out) {
  const std::string image = detail::image::write(set);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  out.flush();
  if (!out) throw std::ios_base::failure("cannot write the set's image to the stream");
}

namespace {

/// Writes all of `bytes` to `fd`; false with errno set when it cannot.
bool writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

void saveFile(const StringSet& set, const std::filesystem::path& path) {
  const std::string name = path.string();
  const std::string image = detail::image::write(set);
  if (!path.has_filename()) throwSystem(EISDIR, "cannot write " + name);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

  // A temporary of a name no one else uses, beside the target so that the rename stays on one file
  // system; created with mode 0666 so that the umask applies as for any new file.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + std::string.
    std::string tempName = ".";
    tempName += path.filename().string();
    tempName += ".tmp-";
    tempName += std::to_string(::getpid());
    tempName += '-';
    tempName += std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
    temp = dir / tempName;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EINTR && (errno != EEXIST || attempt >= 100)) {
      throwSystem(errno, "cannot create a temporary file for " + name + " in " + dir.string());
    }
  }
  const auto fail = [&](int err, const char* what) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throwSystem(err, std::string(what) + name);
  };
  if (!writeAll(fd, image)) fail(errno, "cannot write ");
  if (::fsync(fd) != 0) fail(errno, "cannot write ");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno, "cannot write ");
  if (::rename(temp.c_str(), path.c_str()) != 0) fail(errno, "cannot write ");
  // The rename itself lasts once the directory is on the device too; where a directory cannot be
  // synced, the file is in place all the same.
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace stringset
