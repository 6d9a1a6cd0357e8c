// The built program, run as a process: its exact output, error report and exit status with standard
// output on a file, a pipe, a terminal, a full device, a closed or read-only descriptor, a broken pipe,
// past a limit on the size of files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ChildProcess.hpp"
#include "PassLines.hpp"

namespace stringset::selfcheck::testing {
namespace {

const std::string kProgram = STRINGSET_SELFCHECK_PROGRAM;

class PassingRun : public ::testing::TestWithParam<Stdout> {};

TEST_P(PassingRun, WritesTheEightLinesAndNothingElse) {
  const ChildResult result = runProgram({GetParam()}, kProgram);
  EXPECT_EQ(result.out, kAllPassLines);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Stdout, PassingRun,
                         ::testing::Values(Stdout::kFile, Stdout::kPipe, Stdout::kTerminal),
                         [](const auto& info) { return std::string(name(info.param)); });

TEST(Program, ArgumentsAndEnvironmentMakeNoDifference) {
  const std::vector<std::vector<std::string>> argumentLists = {
      {}, {"--help"}, {"-v", "--fail", "abc"}, {"", "x y", std::string(10000, 'a')}};
  const std::vector<std::vector<std::string>> environments = {
      {},
      {"LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=ja_JP.UTF-8", "LANGUAGE=de"},
      {"STRINGSET_FAIL=1", "STRINGSET_SANITIZE=address", "POSIXLY_CORRECT=1", "TERM=dumb", "COLUMNS=3"},
  };
  for (const auto& args : argumentLists) {
    for (const auto& env : environments) {
      const ChildResult result = runProgram({Stdout::kPipe}, kProgram, args, env);
      EXPECT_EQ(result.out, kAllPassLines) << args.size() << " arguments, " << env.size() << " variables";
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.exitStatus, 0);
    }
  }
}

TEST(Program, FullDeviceIsReportedAsNoSpace) {
  if (::access("/dev/full", W_OK) != 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  const ChildResult result = runProgram({Stdout::kDevFull}, kProgram);
  EXPECT_EQ(
      result.err,
      "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: No space left on device [nospc]\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Program, ClosedStdoutEndsWithStatusTwo) {
  const ChildResult result = runProgram({Stdout::kClosed}, kProgram);
  EXPECT_EQ(result.err, "stringset-selfcheck: cannot examine standard output: Bad file descriptor [badf]\n");
  EXPECT_EQ(result.exitStatus, 2);
}

TEST(Program, ReadOnlyStdoutIsReportedAsBadDescriptor) {
  const ChildResult result = runProgram({Stdout::kReadOnly}, kProgram);
  EXPECT_EQ(
      result.err,
      "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: Bad file descriptor [badf]\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Program, BrokenPipeWithSigpipeIgnoredIsReported) {
  const ChildResult result = runProgram({Stdout::kClosedPipe, /*ignoreSigpipe=*/true}, kProgram);
  EXPECT_EQ(result.err,
            "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: Broken pipe [pipe]\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Program, BrokenPipeWithSigpipeDefaultEndsBySignal) {
  // The program leaves the dispositions it inherits alone.
  const ChildResult result = runProgram({Stdout::kClosedPipe, /*ignoreSigpipe=*/false}, kProgram);
  EXPECT_EQ(result.signal, SIGPIPE);
  EXPECT_EQ(result.err, "");
}

// A limit on the size of the files the program writes. It applies to standard error's file as well,
// so it lies above the length of the report (87 bytes); on standard output it falls in the third pass
// line, whose write is cut short at the limit before the next write fails.
constexpr std::size_t kFileSizeLimit = 100;

TEST(Program, FileSizeLimitWithSigxfszIgnoredIsReported) {
  const ChildResult result =
      runProgram({.out = Stdout::kFile, .ignoreSigxfsz = true, .fileSizeLimit = kFileSizeLimit}, kProgram);
  EXPECT_EQ(result.out, kAllPassLines.substr(0, kFileSizeLimit));
  EXPECT_EQ(result.err,
            "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: File too large [fbig]\n");
  EXPECT_EQ(result.exitStatus, 1);
}

TEST(Program, FileSizeLimitWithSigxfszDefaultEndsBySignal) {
  const ChildResult result = runProgram({.out = Stdout::kFile, .fileSizeLimit = kFileSizeLimit}, kProgram);
  EXPECT_EQ(result.signal, SIGXFSZ);
  EXPECT_EQ(result.out, kAllPassLines.substr(0, kFileSizeLimit));
  EXPECT_EQ(result.err, "");
}

TEST(Program, FullNonBlockingPipeIsReportedUnderTheFirstName) {
  const ChildResult result = runProgram({Stdout::kFullPipe}, kProgram);
  EXPECT_EQ(
      result.err,
      "unhandled exception: Io: flushOut \"<stdout>\" failed with SysErr: Resource temporarily unavailable "
      "[again]\n");
  EXPECT_EQ(result.exitStatus, 1);
}

}  // namespace
}  // namespace stringset::selfcheck::testing
