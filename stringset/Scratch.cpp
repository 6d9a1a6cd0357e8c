// Scratch files: unnamed temporaries, appended through a buffer and read back from their end.
#include "stringset/detail/Scratch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

#include "stringset/detail/Posix.hpp"

namespace stringset::detail {
namespace {

// Keeps a stream of bytes in a temporary file that has no name once it is open, so the system
// frees its space when the descriptor closes. Appended bytes gather in buffer_ and go to the file
// at offset written_. Reads go straight to the file and miss what is still buffered, so flush() or
// seal() must come first. BackwardReader then loads the file window by window from its end towards
// its start.
constexpr std::size_t kAppendBuffer = std::size_t{1} << 20;

std::atomic<unsigned> scratchCounter{0};

/// A name for a scratch file that no one else is likely to take: the process, a counter and a
/// random number.
std::string scratchName() {
  // One generator per thread needs no lock; the shared counter tells apart the names that threads
  // of one process make.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name = ".stringset-scratch-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(scratchCounter.fetch_add(1, std::memory_order_relaxed));
  name += '-';
  name += std::to_string(rng() & 0xFFFFFFFFu);
  return name;
}

}  // namespace

ScratchFile::ScratchFile(const std::filesystem::path& dir, const char* what, bool unnamed)
    : dir_(dir.string()), what_(what) {
  const std::filesystem::path where = dir.empty() ? std::filesystem::path(".") : dir;
#ifdef O_TMPFILE
  if (unnamed) {
    fd_ = posix::open(where.c_str(), O_TMPFILE | O_RDWR, 0600);
    // A file system without unnamed files says EOPNOTSUPP; a kernel that does not know the flag
    // takes it for O_DIRECTORY and says EISDIR.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      fail(errno, "cannot create a temporary file");
    }
  }
#else
  (void)unnamed;
#endif
  // Skipped when the unnamed open succeeded. Only a name already taken is tried again, and the
  // 101st such failure throws.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    const std::filesystem::path path = where / scratchName();
    fd_ = posix::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ >= 0) {
      ::unlink(path.c_str());
    } else if (errno != EEXIST || attempt >= 100) {
      fail(errno, "cannot create a temporary file");
    }
  }
  // The destructor does not run when a constructor throws, so the descriptor is closed by hand.
  try {
    buffer_.resize(kAppendBuffer);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

ScratchFile::~ScratchFile() { ::close(fd_); }

void ScratchFile::fail(int err, const char* doing) const {
  std::string message = doing;
  message += " (";
  message += what_;
  message += ") in ";
  message += dir_.empty() ? "." : dir_;
  posix::throwSystem(err, message);
}

void ScratchFile::writeOut(const unsigned char* p, std::size_t n) {
  if (!posix::writeAllAt(fd_, std::string_view(reinterpret_cast<const char*>(p), n), written_))
    fail(errno, "cannot write a temporary file");
  // Advances only after the whole write succeeded, so written_ never counts bytes of a failed one.
  written_ += n;
}

void ScratchFile::flush() {
  writeOut(buffer_.data(), used_);
  used_ = 0;
}

void ScratchFile::seal() {
  flush();
  // The swap frees the buffer's memory, which clear() would keep.
  std::vector<unsigned char>().swap(buffer_);
}

void ScratchFile::appendSlow(const void* data, std::size_t size) {
  // Buffered bytes come earlier in the stream, so they must go out before the new ones, which may
  // bypass the buffer.
  flush();
  if (size <= buffer_.size()) {
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
  } else {
    writeOut(static_cast<const unsigned char*>(data), size);
  }
}

void ScratchFile::read(unsigned char* to, std::size_t n, std::uint64_t offset) const {
  while (n > 0) {
    const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended too early; errno is not set then, so EIO stands in.
    if (got <= 0) fail(got < 0 ? errno : EIO, "cannot read a temporary file");
    to += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
}

BackwardReader::BackwardReader(const ScratchFile& file, std::size_t window)
    : file_(file), buffer_(window), begin_(file.size()), pos_(file.size()) {}

void BackwardReader::refill(std::uint64_t end) {
  if (end == 0) damaged();
  // The window ends at `end` and shrinks at the file's start: with a 100-byte buffer, `end` 250
  // loads 150 to 250, and `end` 50 loads 0 to 50.
  begin_ = end - std::min<std::uint64_t>(end, buffer_.size());
  file_.read(buffer_.data(), static_cast<std::size_t>(end - begin_), begin_);
}

// The first byte met going backwards holds the lowest seven bits, and a set top bit means more
// follow: 0xAC then 0x02 gives 44 + (2 << 7) = 300. An eleventh byte counts as damage.
std::uint64_t BackwardReader::backVarint() {
  std::uint64_t v = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (shift > 63) damaged();
    const unsigned char b = byte();
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
}

void BackwardReader::damaged() const { file_.fail(EIO, "a temporary file reads back wrong"); }

}  // namespace stringset::detail
