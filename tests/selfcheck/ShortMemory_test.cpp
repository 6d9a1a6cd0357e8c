// The built program started under a small limit on its address space (RLIMIT_AS, set before exec): it
// either runs to its normal end or reports the exhausted memory in its one line with status 1, never
// ends by a signal and never leaves a cut-short line. Below some limit the dynamic loader cannot map
// the program and its libraries, which it tells with status 127 before the program starts.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include "ChildProcess.hpp"
#include "PassLines.hpp"

namespace stringset::selfcheck::testing {
namespace {

const std::string kProgram = STRINGSET_SELFCHECK_PROGRAM;
constexpr std::string_view kSanitizers = STRINGSET_SELFCHECK_SANITIZERS;

constexpr std::size_t kPage = 4096;
constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// Too small for the loader here; a sanitized or statically linked program may differ.
constexpr std::size_t kLowest = 2 * kMiB;
// Room to spare for the whole run.
constexpr std::size_t kHighest = 16 * kMiB;

constexpr std::string_view kOutOfMemoryReport = "unhandled exception: std::bad_alloc\n";

enum class Outcome {
  kNotStarted,  ///< the loader gave up with status 127; the program wrote nothing
  kReported,    ///< the pass lines of the groups that finished, the one report line, status 1
  kPassed,      ///< the eight pass lines, nothing on standard error, status 0
  kBroken,      ///< anything else: a signal, another status, a cut-short line, another report
};

struct LimitedRun {
  std::size_t limit = 0;
  ChildResult result;
  Outcome outcome = Outcome::kBroken;
};

// True when `out` is the pass lines of the first groups of the run, each line whole.
bool wholePassLines(std::string_view out) {
  return kAllPassLines.starts_with(out) && (out.empty() || out.back() == '\n');
}

Outcome classify(const ChildResult& r) {
  if (r.signal == 0 && r.exitStatus == 127 && r.out.empty()) {
    return Outcome::kNotStarted;
  }
  if (r.signal == 0 && r.exitStatus == 0 && r.out == kAllPassLines && r.err.empty()) {
    return Outcome::kPassed;
  }
  if (r.signal == 0 && r.exitStatus == 1 && r.err == kOutOfMemoryReport && wholePassLines(r.out)) {
    return Outcome::kReported;
  }
  return Outcome::kBroken;
}

std::string describe(const LimitedRun& run) {
  std::ostringstream s;
  s << "limit " << run.limit << " bytes: status " << run.result.exitStatus << ", signal " << run.result.signal
    << "\nstdout: \"" << run.result.out << "\"\nstderr: \"" << run.result.err << '"';
  return s.str();
}

class ShortMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kSanitizers.empty()) {
      GTEST_SKIP() << "built with -fsanitize=" << kSanitizers
                   << ": the sanitizer's shadow memory needs far more address space than these limits";
    }
  }

  static LimitedRun run(std::size_t limit) {
    LimitedRun r{limit, runProgram({.out = Stdout::kPipe, .addressSpaceLimit = limit}, kProgram), {}};
    r.outcome = classify(r.result);
    return r;
  }
};

TEST_F(ShortMemory, EveryLimitEndsInAWholeOutcome) {
  for (std::size_t limit = kLowest; limit <= kHighest; limit += kMiB / 2) {
    const LimitedRun r = run(limit);
    EXPECT_NE(r.outcome, Outcome::kBroken) << describe(r);
  }
  const LimitedRun roomy = run(kHighest);
  EXPECT_EQ(roomy.outcome, Outcome::kPassed) << describe(roomy);
}

// Below the smallest limit under which the run completes, and above those the loader gives up at,
// lie the limits under which the program starts but its first allocations fail: where the runtime had
// no room to set up its reserve for exceptions, the first std::bad_alloc cannot even be thrown. Each
// of them, page by page, must end in the report.
TEST_F(ShortMemory, StartedProgramShortOfMemoryReportsIt) {
  const LimitedRun low = run(kLowest);
  const LimitedRun high = run(kHighest);
  ASSERT_NE(low.outcome, Outcome::kPassed) << describe(low);
  ASSERT_EQ(high.outcome, Outcome::kPassed) << describe(high);

  // The smallest limit, to a page, under which the run completes.
  std::size_t failing = kLowest;
  std::size_t passing = kHighest;
  while (passing - failing > kPage) {
    const std::size_t mid = (failing + (passing - failing) / 2) / kPage * kPage;
    const LimitedRun r = run(mid);
    ASSERT_NE(r.outcome, Outcome::kBroken) << describe(r);
    if (r.outcome == Outcome::kPassed) {
      passing = mid;
    } else {
      failing = mid;
    }
  }

  // Down to where the loader gives up, at most a MiB.
  int reports = 0;
  for (std::size_t limit = passing - kPage; limit >= kLowest && limit + kMiB >= passing; limit -= kPage) {
    const LimitedRun r = run(limit);
    if (r.outcome == Outcome::kNotStarted) {
      break;
    }
    ASSERT_NE(r.outcome, Outcome::kBroken) << describe(r);
    reports += r.outcome == Outcome::kReported ? 1 : 0;
  }
  EXPECT_GT(reports, 0) << "no limit below " << passing
                        << " bytes let the program start yet left it short of memory";
}

}  // namespace
}  // namespace stringset::selfcheck::testing
