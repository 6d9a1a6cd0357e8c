// The POSIX calls that the files share.
#include "stringset/detail/Posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "stringset/FormatError.hpp"

namespace stringset::detail::posix {

// Wraps the POSIX calls for opening, reading, writing and closing descriptors, and repeats an
// open, read or write that a signal interrupts. The low-level helpers report failure through their
// return value and leave the cause in errno, so a caller must use errno before another call can
// change it. openInput instead turns failures into exceptions and hands its descriptor over in an
// Fd, which closes it on every early exit. An Fd owns at most one descriptor, with -1 standing for
// none.
void throwSystem(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

// Without the self check, assigning an Fd to itself would close its descriptor and leave it
// holding -1.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { close(); }

int Fd::release() noexcept { return std::exchange(fd_, -1); }

// True also when there is nothing to close. fd_ becomes -1 before the system call, so a second
// close() or the destructor cannot close a number that has since been reused.
bool Fd::close() noexcept {
  if (fd_ < 0) return true;
  // Not retried after EINTR: on Linux the descriptor is closed whatever close() returns.
  return ::close(std::exchange(fd_, -1)) == 0;
}

int open(const char* path, int flags, unsigned mode) noexcept {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A count below `size` means end of file: asking for 100 bytes of a 60-byte file returns 60. An
// error gives -1, even after some bytes have arrived.
long long readFull(int fd, void* data, std::size_t size) noexcept {
  auto* p = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, p + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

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

bool writeAllAt(int fd, std::string_view bytes, unsigned long long offset) noexcept {
  while (!bytes.empty()) {
    const ssize_t put = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(put));
    offset += static_cast<unsigned long long>(put);
  }
  return true;
}

const char* kindOf(unsigned mode) noexcept {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

InputFile openInput(const std::filesystem::path& path, const std::string& name, const char* verb) {
  // O_NONBLOCK: a FIFO without a writer would block open() itself; nothing is read from a file that
  // is not regular, and on a regular file the flag changes nothing.
  Fd fd{posix::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY)};
  if (fd.get() < 0) throwSystem(errno, "cannot open " + name);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwSystem(errno, "cannot examine " + name);
  // A directory opens without error for reading, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) throwSystem(EISDIR, std::string("cannot ") + verb + " " + name);
  if (!S_ISREG(info.st_mode)) {
    throw FormatError(name, std::string("not a regular file (") + kindOf(info.st_mode) +
                                "), so it cannot be " +
                                (std::string_view(verb) == "map" ? "mapped" : "read as a set"));
  }
  return {std::move(fd), static_cast<unsigned long long>(info.st_size)};
}

}  // namespace stringset::detail::posix
