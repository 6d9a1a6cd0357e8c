// The file that a save writes: the target's checks, the unnamed new file, and putting it in place.
#include "stringset/detail/Output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

namespace stringset::detail {
namespace {

using posix::throwSystem;

constexpr int kMaxLinks = 40;  // symbolic links followed on one path, as the kernel allows

std::atomic<unsigned> tempCounter{0};

/// The catchable signals that end a process, held off for as long as an instance lives, so that a
/// temporary name made in that time is never left behind by them.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t all;
    sigemptyset(&all);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2})
      sigaddset(&all, s);
    held_ = pthread_sigmask(SIG_BLOCK, &all, &old_) == 0;
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() {
    if (held_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
  bool held_ = false;
};

/// A name for a temporary beside `target` that no one else uses.
std::filesystem::path tempNameFor(const std::filesystem::path& dir, const std::filesystem::path& target) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "." + std::string.
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-";
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
  return dir / name;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path, const SaveOptions& options)
    : name_(path.string()), target_(path), direct_(options.direct) {
  if (!path.has_filename()) throwSystem(EISDIR, "cannot write " + name_);
  // Follow the symbolic links on the path: a link is written through, to the file it names (which
  // is made when it does not exist), and the link itself is kept.
  struct stat info {};
  bool present = false;
  for (int links = 0;; ++links) {
    if (::lstat(target_.c_str(), &info) != 0) {
      if (errno != ENOENT) throwSystem(errno, "cannot write " + name_);
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      present = true;
      break;
    }
    if (links == kMaxLinks) throwSystem(ELOOP, "cannot write " + name_);
    std::error_code err;
    const std::filesystem::path to = std::filesystem::read_symlink(target_, err);
    if (err) throwSystem(err.value(), "cannot write " + name_);
    target_ = to.is_absolute() ? to : target_.parent_path() / to;
  }
  dir_ = target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
  if (present && S_ISDIR(info.st_mode)) throwSystem(EISDIR, "cannot write " + name_);
  if (direct_) {
    fd_ = posix::Fd(posix::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666));
    if (fd_.get() < 0) throwSystem(errno, "cannot write " + name_);
    struct stat opened {};
    if (::fstat(fd_.get(), &opened) != 0) throwSystem(errno, "cannot write " + name_);
    seekable_ = S_ISREG(opened.st_mode);
    return;
  }
  if (present && !S_ISREG(info.st_mode)) {
    throwSystem(ENOTSUP,
                "cannot replace " + name_ + ", " + posix::kindOf(info.st_mode) +
                    " and not a regular file, so it is left as it is (a direct save writes into it)");
  }
  if (present) {
    replaces_ = true;
    mode_ = info.st_mode & 07777;
    uid_ = info.st_uid;
    gid_ = info.st_gid;
  }
  openTemporary();
}

void OutputFile::openTemporary() {
  // Unnamed where the file system makes such files and /proc can give them a name later.
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd_ = posix::Fd(posix::open(dir_.c_str(), O_TMPFILE | O_WRONLY, 0666));
    unnamed_ = fd_.get() >= 0;
  }
  for (int attempt = 0; fd_.get() < 0; ++attempt) {
    named_ = tempNameFor(dir_, target_);
    fd_ = posix::Fd(posix::open(named_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (fd_.get() < 0 && (errno != EEXIST || attempt >= 100)) {
      const int err = errno;
      named_.clear();
      throwSystem(err, "cannot create a temporary file for " + name_ + " in " + dir_.string());
    }
  }
  if (replaces_) {
    // The owner where this process may give it (root may), else the group where it may; then the
    // mode, which a change of owner can clear bits of.
    if (::fchown(fd_.get(), uid_, gid_) != 0) (void)::fchown(fd_.get(), static_cast<uid_t>(-1), gid_);
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode_)) != 0) fail(errno, "cannot write ");
  }
}

OutputFile::~OutputFile() {
  if (committed_) return;
  fd_.close();
  if (!named_.empty()) ::unlink(named_.c_str());
}

void OutputFile::fail(int err, const char* what) const { throwSystem(err, what + name_); }

void OutputFile::write(const void* data, std::size_t size) {
  if (!posix::writeAll(fd_.get(), std::string_view(static_cast<const char*>(data), size)))
    fail(errno, "cannot write ");
}

void OutputFile::writeAt(const void* data, std::size_t size, std::uint64_t offset) {
  if (!posix::writeAllAt(fd_.get(), std::string_view(static_cast<const char*>(data), size), offset))
    fail(errno, "cannot write ");
}

void OutputFile::commit() {
  if (seekable_ && ::fsync(fd_.get()) != 0) fail(errno, "cannot write ");
  if (direct_) {
    if (!fd_.close()) fail(errno, "cannot write ");
    committed_ = true;
    return;
  }
  if (unnamed_) {
    // Named for the rename alone; no catchable signal comes between the two calls.
    const SignalsHeld held;
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0;; ++attempt) {
      named_ = tempNameFor(dir_, target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      const int err = errno;
      if (err != EEXIST || attempt >= 100) {
        named_.clear();
        fail(err, "cannot write ");
      }
    }
    if (::rename(named_.c_str(), target_.c_str()) != 0) {
      const int err = errno;
      ::unlink(named_.c_str());
      named_.clear();
      fail(err, "cannot write ");
    }
  } else if (::rename(named_.c_str(), target_.c_str()) != 0) {
    fail(errno, "cannot write ");
  }
  named_.clear();
  committed_ = true;
  // A close error after fsync has nothing left to report: the data is on the device.
  fd_.close();
  // The rename itself lasts once the directory is on the device too; where a directory cannot be
  // synced, the file is in place all the same.
  const posix::Fd dir{posix::open(dir_.c_str(), O_RDONLY | O_DIRECTORY)};
  if (dir.get() >= 0) (void)::fsync(dir.get());
}

}  // namespace stringset::detail
