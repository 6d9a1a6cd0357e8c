// The file a sorted build writes: a temporary beside the target, renamed over it on commit.
#include "stringset/detail/LocalOutput.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace stringset::detail {
namespace {

std::atomic<unsigned> tempCounter{0};

[[noreturn]] void throwSystem(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

LocalOutputFile::LocalOutputFile(const std::filesystem::path& path) : path_(path) {
  const std::string name = path.string();
  if (!path.has_filename()) throwSystem(EISDIR, "cannot write " + name);
  dir_ = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A name no one else uses, created with mode 0666 so that the umask applies as for any new file.
  for (int attempt = 0; fd_ < 0; ++attempt) {
    std::string tempName = ".";
    tempName += path.filename().string();
    tempName += ".tmp-";
    tempName += std::to_string(::getpid());
    tempName += "-s";
    tempName += std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
    temp_ = dir_ / tempName;
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EINTR && (errno != EEXIST || attempt >= 100)) {
      throwSystem(errno, "cannot create a temporary file for " + name + " in " + dir_.string());
    }
  }
}

LocalOutputFile::~LocalOutputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temp_.c_str());
  }
}

void LocalOutputFile::fail(int err) {
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  throwSystem(err, "cannot write " + path_.string());
}

void LocalOutputFile::write(const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
}

void LocalOutputFile::writeAt(const void* data, std::size_t size, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
}

void LocalOutputFile::commit() {
  if (::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_.c_str());
    throwSystem(err, "cannot write " + path_.string());
  }
  // The rename lasts once the directory is on the device too; where a directory cannot be synced,
  // the file is in place all the same.
  const int dirFd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    (void)::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace stringset::detail
