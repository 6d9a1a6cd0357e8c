// Runs code or a program in a child process with its standard output on a chosen kind of descriptor,
// and collects what it wrote on descriptors 1 and 2 and how it ended.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace stringset::selfcheck::testing {

/// What descriptor 1 of the child is.
enum class Stdout {
  kFile,        ///< a regular file, read back afterwards
  kPipe,        ///< a pipe that the parent reads to its end
  kTerminal,    ///< the slave side of a pseudo-terminal in raw mode
  kDevFull,     ///< /dev/full: every write fails with ENOSPC
  kClosed,      ///< no descriptor 1 at all
  kReadOnly,    ///< a file opened for reading only
  kClosedPipe,  ///< a pipe whose reading end is closed before the child starts
  kFullPipe,    ///< a non-blocking pipe already full, that nobody reads
};

/// The kind's name without its k ("File", "Pipe", ...).
std::string_view name(Stdout kind) noexcept;

/// Prints the kind's name in test output.
void PrintTo(Stdout kind, std::ostream* os);

/// How the child ended and what it wrote.
struct ChildResult {
  std::string out;      ///< bytes on descriptor 1 (empty where they cannot be read back)
  std::string err;      ///< bytes on descriptor 2
  int exitStatus = -1;  ///< exit status, or -1 when a signal ended the child
  int signal = 0;       ///< the signal that ended the child, or 0
};

/// The child's surroundings.
struct ChildSetup {
  Stdout out = Stdout::kFile;
  bool ignoreSigpipe = false;  ///< SIGPIPE ignored (else default) when the child starts
  bool ignoreSigxfsz = false;  ///< SIGXFSZ ignored (else default) when the child starts
  /// The child's soft RLIMIT_AS in bytes, set just before `body` runs (so an exec'd program starts
  /// under it); none leaves the parent's.
  std::optional<std::size_t> addressSpaceLimit = std::nullopt;
  /// The child's soft RLIMIT_FSIZE in bytes; it applies to every regular file the child writes, the
  /// file that collects descriptor 2 included. None leaves the parent's.
  std::optional<std::size_t> fileSizeLimit = std::nullopt;
};

/// Forks; the child arranges descriptors 1 and 2 as `setup` says, runs `body` and exits with its result.
ChildResult runInChild(const ChildSetup& setup, const std::function<int()>& body);

/// Runs the program at `path` with `args` (after argv[0] = `path`) and the environment `env` (the
/// parent's own when none is given).
ChildResult runProgram(const ChildSetup& setup, const std::string& path,
                       const std::vector<std::string>& args = {},
                       const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace stringset::selfcheck::testing
