// A limit on the size of the files this process writes, for the tests of writes that run out of room.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace stringset::oracle {

/// While it lives, every file this process writes is limited to `bytes` (RLIMIT_FSIZE), and SIGXFSZ
/// is ignored, so that a write past the limit fails with EFBIG instead of ending the process. Both are
/// restored when it goes; `ok()` tells whether both were set.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    if (::getrlimit(RLIMIT_FSIZE, &old_) != 0 || ::sigaction(SIGXFSZ, &ignore, &previous_) != 0) return;
    signalSet_ = true;
    rlimit small = old_;
    small.rlim_cur = bytes;
    limitSet_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    if (limitSet_) ::setrlimit(RLIMIT_FSIZE, &old_);
    if (signalSet_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  [[nodiscard]] bool ok() const noexcept { return limitSet_; }

 private:
  rlimit old_{};
  struct sigaction previous_ {};
  bool signalSet_ = false;
  bool limitSet_ = false;
};

}  // namespace stringset::oracle
