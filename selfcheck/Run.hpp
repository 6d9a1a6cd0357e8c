// The self-check run: its context, the check primitive, the groups and the entry.
//
// A run sets up the standard output channel, builds the shared empty set, and runs its groups one
// after the other. The first check that fails writes its message line and raises `Empty`; nothing on
// the way catches it, so the run stops there and the entry reports it on standard error.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "selfcheck/Output.hpp"
#include "stringset/StringSet.hpp"

namespace stringset::selfcheck {

/// What every group is handed, and all it is handed: the shared empty set and the output channel.
class RunContext {
 public:
  /// A context over `emptySet` and `out`; `out` must outlive the context.
  RunContext(StringSet emptySet, OutputChannel& out) noexcept : empty(std::move(emptySet)), out_(out) {}

  /// The shared empty set of the run, built once before the first group.
  const StringSet empty;

  /// Returns when `condition` holds. Otherwise writes `message` and "\n" with `writeOut`, then raises
  /// `Failure` with `Empty`; it does not return.
  void check(std::string_view message, bool condition) const;

  /// Writes `text` to standard output and flushes it; see `OutputChannel::writeOut`.
  void writeOut(std::string_view text) const { out_.writeOut(text); }

 private:
  OutputChannel& out_;
};

/// A scenario group: runs its checks and, when they all hold, writes its pass line.
using Group = void (*)(const RunContext& run);

/// The eight groups of the program, in run order: existsTests, getPrefixListTests, remove1 to remove5,
/// add1.
[[nodiscard]] std::span<const Group> scenarioGroups() noexcept;

/// Exit statuses of a run.
enum ExitStatus : int {
  /// Every group wrote its pass line.
  kPassed = 0,
  /// A check failed, a write to standard output failed, or another exception reached the entry.
  kFailed = 1,
  /// Standard output could not be examined at start; no group ran.
  kNoStdout = 2,
};

/// The whole run of the program: examines descriptor 1 once (its status, and whether it is a
/// terminal), then `runGroups`. When the examination fails, writes a one-line diagnostic on standard
/// error and returns `kNoStdout` before any group runs. All writes go through `writer`.
[[nodiscard]] int runSelfCheck(std::span<const Group> groups, Writer& writer = systemWriter()) noexcept;

/// The run after the channel is set up: builds `empty`, runs `groups` in order on `out`, and returns
/// `kPassed`. A failure or any other exception that reaches it ends the run: the report
/// "unhandled exception: <description>\n" goes to descriptor 2 through `errWriter` in one write, and
/// the result is `kFailed`. Either way the channel is flushed last, a failure of that flush ignored.
[[nodiscard]] int runGroups(std::span<const Group> groups, OutputChannel& out, Writer& errWriter) noexcept;

/// The program's terminate handler, which main installs before the run: writes the report
/// "unhandled exception: std::bad_alloc\n" to descriptor 2 with write(2) and ends the process with
/// `kFailed` through _exit(2). It allocates nothing and uses no stream; O(1). `runGroups` catches every
/// exception, so the runtime calls this only where it cannot allocate the exception being thrown: when
/// memory is short from the start, its reserve for exceptions could not be set up either, and the first
/// `std::bad_alloc` has nowhere to live. Bytes already on descriptor 1 stay there (the channel flushes
/// every text as it writes it).
[[noreturn]] void reportTerminate() noexcept;

}  // namespace stringset::selfcheck
