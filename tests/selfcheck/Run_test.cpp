// The run: check, the groups in their order, the failure report and the exit statuses, first on a
// scripted channel and then for real, on the descriptors of a child process.
#include "selfcheck/Run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.hpp"
#include "PassLines.hpp"
#include "ScriptedWriter.hpp"
#include "selfcheck/Failure.hpp"
#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {
namespace {

using testing::ChildSetup;
using testing::kAllPassLines;
using testing::Reply;
using testing::runInChild;
using testing::ScriptedWriter;
using testing::Stdout;

// How far the group below got; reset by each test that runs it.
int stepsReached = 0;
bool laterGroupRan = false;

// A group whose second of three checks fails.
void failsInTheMiddle(const RunContext& run) {
  stepsReached = 1;
  run.check("first check holds", true);
  stepsReached = 2;
  run.check("second check fails", false);
  stepsReached = 3;
  run.check("third check is never made", true);
  run.writeOut("pass line that must not appear\n");
}

void recordsThatItRan(const RunContext& run) {
  laterGroupRan = true;
  run.writeOut("later group\n");
}

const Group kFailingRun[] = {existsTests, getPrefixListTests, failsInTheMiddle, recordsThatItRan};

TEST(Check, HoldingConditionWritesNothing) {
  ScriptedWriter writer;
  OutputChannel out(false, writer);
  const RunContext run(empty(), out);
  run.check("never written", true);
  EXPECT_TRUE(writer.calls.empty());
}

TEST(Check, FalseConditionWritesItsLineThenRaisesEmpty) {
  ScriptedWriter writer;
  OutputChannel out(false, writer);
  const RunContext run(empty(), out);
  try {
    run.check("abc should exist", false);
    FAIL() << "check returned";
  } catch (const Failure& f) {
    EXPECT_TRUE(std::holds_alternative<Empty>(f.condition()));
  }
  EXPECT_EQ(writer.accepted[1], "abc should exist\n");
  EXPECT_EQ(out.pending(), 0U) << "the line is on descriptor 1 before the failure leaves check";
}

TEST(Check, FailedWriteOfTheMessageRaisesIoNotEmpty) {
  ScriptedWriter writer({Reply::fail(ENOSPC)});
  OutputChannel out(false, writer);
  const RunContext run(empty(), out);
  try {
    run.check("abc should exist", false);
    FAIL() << "check returned";
  } catch (const Failure& f) {
    EXPECT_EQ(failureMessage(f.condition()),
              R"(Io: flushOut "<stdout>" failed with SysErr: No space left on device [nospc])");
  }
}

TEST(RunGroups, AllGroupsWriteTheEightPassLinesOneWriteEach) {
  ScriptedWriter writer;
  OutputChannel out(false, writer);
  EXPECT_EQ(runGroups(scenarioGroups(), out, writer), kPassed);
  EXPECT_EQ(writer.accepted[1], kAllPassLines);
  EXPECT_EQ(writer.sizes(1).size(), 8U);
  EXPECT_TRUE(writer.sizes(2).empty());
}

TEST(RunGroups, CheckFailingMidGroupStopsTheRunWithOneReport) {
  stepsReached = 0;
  laterGroupRan = false;
  ScriptedWriter writer;
  OutputChannel out(false, writer);
  EXPECT_EQ(runGroups(kFailingRun, out, writer), kFailed);
  EXPECT_EQ(writer.accepted[1],
            "StringSet.exists passed all tests\n"
            "StringSet.getPrefixList passed all tests\n"
            "second check fails\n");
  EXPECT_EQ(writer.accepted[2], "unhandled exception: Empty\n");
  EXPECT_EQ(writer.sizes(2), (std::vector<std::size_t>{27})) << "the report goes out in one write";
  EXPECT_EQ(stepsReached, 2);
  EXPECT_FALSE(laterGroupRan);
}

TEST(RunGroups, FailedWriteStopsTheRunAndTheEndFlushReportsNothingMore) {
  for (const bool terminal : {false, true}) {
    ScriptedWriter writer({Reply::fail(ENOSPC), Reply::fail(ENOSPC)});
    OutputChannel out(terminal, writer);
    EXPECT_EQ(runGroups(scenarioGroups(), out, writer), kFailed);
    const std::string op = terminal ? "output" : "flushOut";
    EXPECT_EQ(writer.accepted[2], "unhandled exception: Io: " + op +
                                      R"( "<stdout>" failed with SysErr: No space left on device [nospc])"
                                      "\n");
    EXPECT_EQ(writer.accepted[1], "");
    EXPECT_EQ(writer.sizes(1).size(), 2U) << "one write in the group, one more by the flush at the end";
  }
}

TEST(RunGroups, EndFlushHandsOverWhatTheChannelStillHolds) {
  ScriptedWriter writer({Reply::accept(10), Reply::fail(EAGAIN)});
  OutputChannel out(false, writer);
  EXPECT_EQ(runGroups(scenarioGroups(), out, writer), kFailed);
  EXPECT_EQ(
      writer.accepted[2],
      "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: Resource temporarily unavailable "
      "[again]\n");
  EXPECT_EQ(writer.accepted[1], "StringSet.exists passed all tests\n")
      << "the rest of the line, once, at the end";
  EXPECT_EQ(out.pending(), 0U);
}

void throwsBadAlloc(const RunContext&) { throw std::bad_alloc(); }
void throwsRuntimeError(const RunContext&) { throw std::runtime_error("trie walk went astray"); }
void throwsNonException(const RunContext&) { throw 42; }

TEST(RunGroups, AnyOtherExceptionEndsTheRunWithAOneLineReport) {
  struct Case {
    Group group;
    std::string_view report;
  };
  const Case cases[] = {
      {throwsBadAlloc, "unhandled exception: std::bad_alloc\n"},
      {throwsRuntimeError, "unhandled exception: trie walk went astray\n"},
      {throwsNonException, "unhandled exception: exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    laterGroupRan = false;
    ScriptedWriter writer;
    OutputChannel out(false, writer);
    const Group groups[] = {existsTests, c.group, recordsThatItRan};
    EXPECT_EQ(runGroups(groups, out, writer), kFailed);
    EXPECT_EQ(writer.accepted[1], "StringSet.exists passed all tests\n");
    EXPECT_EQ(writer.accepted[2], c.report);
    EXPECT_EQ(writer.sizes(2).size(), 1U);
    EXPECT_FALSE(laterGroupRan);
  }
}

// The groups that use the run's empty set, handed a context whose "empty" set holds "abc": each
// must notice at the check that relies on it, and write that check's line alone.
TEST(Groups, RelyOnTheEmptySetOfTheirContext) {
  struct Case {
    Group group;
    std::string_view line;
  };
  const Case cases[] = {
      {add1, "abc does not exist before it is added to trie\n"},
      {remove3, "trie is empty after remove3\n"},
  };
  for (const Case& c : cases) {
    ScriptedWriter writer;
    OutputChannel out(false, writer);
    const RunContext run(fromList({"abc"}), out);
    EXPECT_THROW(c.group(run), Failure);
    EXPECT_EQ(writer.accepted[1], c.line);
  }
}

TEST(Groups, Add1LeavesTheSharedEmptySetEmpty) {
  ScriptedWriter writer;
  OutputChannel out(false, writer);
  const RunContext run(empty(), out);
  add1(run);
  EXPECT_FALSE(exists(run.empty, "abc"));
  EXPECT_TRUE(identical(run.empty, empty()));
  EXPECT_EQ(writer.accepted[1], "StringSet.insert: passed add1\n");
}

std::vector<Key> keys(std::initializer_list<std::string_view> list) {
  std::vector<Key> out;
  for (std::string_view s : list) {
    out.emplace_back(s);
  }
  return out;
}

TEST(SameList, ComparesElementByElementInOrder) {
  const std::string_view abc[] = {"abc", "abde", "abx"};
  struct Case {
    std::vector<Key> actual;
    bool same;
  };
  const Case cases[] = {
      {keys({"abc", "abde", "abx"}), true},
      {keys({"abde", "abc", "abx"}), false},          // same keys, other order
      {keys({"abc", "abde"}), false},                 // one too few
      {keys({"abc", "abde", "abx", "abxx"}), false},  // one too many
      {keys({"abc", "abdf", "abx"}), false},          // one byte differs
      {keys({"abc", "abd", "abx"}), false},           // a prefix of the expected string
      {keys({"abc", std::string_view("abde\0", 5), "abx"}), false},
      {keys({}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameList(abc, c.actual), c.same) << c.actual.size();
  }
  EXPECT_TRUE(sameList({}, {}));
  EXPECT_FALSE(sameList(abc, {}));
}

// The failure path for real: the entry on the child's own descriptors 1 and 2.
TEST(RunSelfCheck, FailingCheckOnRealDescriptors) {
  for (const Stdout kind : {Stdout::kFile, Stdout::kPipe, Stdout::kTerminal}) {
    const auto result = runInChild({kind}, [] {
      stepsReached = 0;
      laterGroupRan = false;
      const int status = runSelfCheck(kFailingRun);
      // Tell the parent through the exit status how far the failing group got.
      return status == kFailed && stepsReached == 2 && !laterGroupRan ? 1 : 100 + stepsReached;
    });
    EXPECT_EQ(result.out,
              "StringSet.exists passed all tests\n"
              "StringSet.getPrefixList passed all tests\n"
              "second check fails\n");
    EXPECT_EQ(result.err, "unhandled exception: Empty\n");
    EXPECT_EQ(result.exitStatus, 1);
  }
}

TEST(RunSelfCheck, ClosedStdoutEndsTheRunBeforeTheFirstGroup) {
  const auto result = runInChild({Stdout::kClosed}, [] {
    const Group groups[] = {recordsThatItRan};
    laterGroupRan = false;
    const int status = runSelfCheck(groups);
    return laterGroupRan ? 100 : status;
  });
  EXPECT_EQ(result.err, "stringset-selfcheck: cannot examine standard output: Bad file descriptor [badf]\n");
  EXPECT_EQ(result.exitStatus, kNoStdout);
}

TEST(RunSelfCheck, TerminalOrNotDecidesTheOperationName) {
  // Descriptor 1 is examined for real; its writes fail through the seam, the report is written for real.
  for (const Stdout kind : {Stdout::kTerminal, Stdout::kFile}) {
    const auto result = runInChild({kind}, [] {
      struct FailingStdout final : Writer {
        long write(int fd, const char* data, std::size_t size) noexcept override {
          if (fd == 1) {
            errno = EIO;
            return -1;
          }
          return systemWriter().write(fd, data, size);
        }
      } writer;
      return runSelfCheck(scenarioGroups(), writer);
    });
    const std::string op = kind == Stdout::kTerminal ? "output" : "flushOut";
    EXPECT_EQ(result.err, "unhandled exception: Io: " + op +
                              R"( "<stdout>" failed with SysErr: Input/output error [io])"
                              "\n");
    EXPECT_EQ(result.exitStatus, kFailed);
  }
}

TEST(ReportTerminate, WritesTheOutOfMemoryReportAndExitsWithStatusOne) {
  // Installed as the program installs it, with a line already on descriptor 1: the line stays.
  for (const Stdout kind : {Stdout::kFile, Stdout::kPipe}) {
    const auto result = runInChild({kind}, []() -> int {
      std::set_terminate(reportTerminate);
      OutputChannel out(false, systemWriter());
      out.writeOut("StringSet.exists passed all tests\n");
      std::terminate();
    });
    EXPECT_EQ(result.out, "StringSet.exists passed all tests\n");
    EXPECT_EQ(result.err, "unhandled exception: std::bad_alloc\n");
    EXPECT_EQ(result.exitStatus, kFailed);
    EXPECT_EQ(result.signal, 0);
  }
}

}  // namespace
}  // namespace stringset::selfcheck
