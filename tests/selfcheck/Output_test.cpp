// The output layer through its write seam: retries, continued partial writes, refused and failing
// writes, and the exact descriptions of the failures they raise.
#include "selfcheck/Output.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>

#include "ScriptedWriter.hpp"
#include "selfcheck/ErrnoNames.hpp"
#include "selfcheck/Failure.hpp"

namespace stringset::selfcheck {
namespace {

using testing::Reply;
using testing::ScriptedWriter;

constexpr std::string_view kLine = "StringSet.exists passed all tests\n";

// Runs `writeOut(text)` and returns the description of the failure it raised, or "" when none.
std::string failureOf(OutputChannel& out, std::string_view text) {
  try {
    out.writeOut(text);
  } catch (const Failure& f) {
    return failureMessage(f.condition());
  }
  return "";
}

TEST(OutputChannel, HandsEachTextOverInOneWriteBeforeReturning) {
  for (const bool terminal : {false, true}) {
    ScriptedWriter writer;
    OutputChannel out(terminal, writer);
    std::string expected;
    for (std::string_view text : {"first\n", "second line\n", "third\n"}) {
      out.writeOut(text);
      expected += text;
      EXPECT_EQ(writer.accepted[1], expected) << "terminal=" << terminal;
      EXPECT_EQ(out.pending(), 0U);
    }
    EXPECT_EQ(writer.sizes(1), (std::vector<std::size_t>{6, 12, 6})) << "terminal=" << terminal;
  }
}

TEST(OutputChannel, RetriesInterruptedWrites) {
  ScriptedWriter writer({Reply::interrupt(), Reply::interrupt(), Reply::interrupt()});
  OutputChannel out(false, writer);
  out.writeOut(kLine);
  EXPECT_EQ(writer.accepted[1], kLine);
  EXPECT_EQ(writer.sizes(1), (std::vector<std::size_t>(4, kLine.size())));
}

TEST(OutputChannel, ContinuesPartialWritesWithTheRest) {
  ScriptedWriter writer({Reply::accept(1), Reply::accept(3), Reply::interrupt(), Reply::accept(10)});
  OutputChannel out(true, writer);
  out.writeOut(kLine);
  EXPECT_EQ(writer.accepted[1], kLine);
  const std::size_t n = kLine.size();
  EXPECT_EQ(writer.sizes(1), (std::vector<std::size_t>{n, n - 1, n - 4, n - 4, n - 14}));
  EXPECT_EQ(out.pending(), 0U);
}

TEST(OutputChannel, TextLargerThanTheBufferArrivesWholeInBufferSizedWrites) {
  std::string text;
  for (int i = 0; text.size() < 3 * OutputChannel::kBufferSize + 100; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  for (const bool terminal : {false, true}) {
    ScriptedWriter writer({Reply::accept(1000)});
    OutputChannel out(terminal, writer);
    out.writeOut(text);
    EXPECT_EQ(writer.accepted[1], text) << "terminal=" << terminal;
    for (const std::size_t size : writer.sizes(1)) {
      EXPECT_LE(size, OutputChannel::kBufferSize);
    }
  }
}

TEST(OutputChannel, WriteThatAcceptsNoByteIsAPartialWriteFailure) {
  ScriptedWriter writer({Reply::refuse()});
  OutputChannel out(false, writer);
  EXPECT_EQ(failureOf(out, kLine), R"(Io: flushOut "<stdout>" failed with Fail: partial write)");
  EXPECT_EQ(writer.sizes(1).size(), 1U) << "a refused write is not retried";
}

TEST(OutputChannel, RefusalAfterPartialProgressKeepsOnlyTheUnwrittenRest) {
  ScriptedWriter writer({Reply::accept(5), Reply::refuse()});
  OutputChannel out(false, writer);
  EXPECT_EQ(failureOf(out, kLine), R"(Io: flushOut "<stdout>" failed with Fail: partial write)");
  EXPECT_EQ(writer.accepted[1], kLine.substr(0, 5));
  EXPECT_EQ(out.pending(), kLine.size() - 5);
  // The flush at the end of a run hands over the rest, without repeating what was accepted.
  out.flushQuietly();
  EXPECT_EQ(writer.accepted[1], kLine);
  EXPECT_EQ(out.pending(), 0U);
}

TEST(OutputChannel, QuietFlushSwallowsFailure) {
  ScriptedWriter writer({Reply::fail(EIO), Reply::fail(ENOSPC)});
  OutputChannel out(false, writer);
  EXPECT_NE(failureOf(out, kLine), "");
  EXPECT_NO_THROW(out.flushQuietly());
  EXPECT_EQ(writer.accepted[1], "");
  EXPECT_NO_THROW(out.flushQuietly());  // the script is used up: this one succeeds
  EXPECT_EQ(writer.accepted[1], kLine);
}

TEST(OutputChannel, OperationNameTellsTerminalFromOtherOutput) {
  struct Case {
    bool terminal;
    Reply reply;
    std::string_view expected;
  };
  const Case cases[] = {
      {true, Reply::fail(EIO), R"(Io: output "<stdout>" failed with SysErr: Input/output error [io])"},
      {false, Reply::fail(EIO), R"(Io: flushOut "<stdout>" failed with SysErr: Input/output error [io])"},
      {true, Reply::refuse(), R"(Io: output "<stdout>" failed with Fail: partial write)"},
      {false, Reply::refuse(), R"(Io: flushOut "<stdout>" failed with Fail: partial write)"},
  };
  for (const Case& c : cases) {
    ScriptedWriter writer({c.reply});
    OutputChannel out(c.terminal, writer);
    EXPECT_EQ(failureOf(out, kLine), c.expected);
  }
}

struct ErrorCase {
  int code;
  std::string_view description;  // of the Io failure on a channel that is not a terminal
  friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "errno " << c.code; }
};

class WriteErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(WriteErrors, ReportSystemTextAndName) {
  ScriptedWriter writer({Reply::fail(GetParam().code)});
  OutputChannel out(false, writer);
  EXPECT_EQ(failureOf(out, kLine), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WriteErrors,
    ::testing::Values(
        ErrorCase{ENOSPC, R"(Io: flushOut "<stdout>" failed with SysErr: No space left on device [nospc])"},
        ErrorCase{EBADF, R"(Io: flushOut "<stdout>" failed with SysErr: Bad file descriptor [badf])"},
        ErrorCase{EPIPE, R"(Io: flushOut "<stdout>" failed with SysErr: Broken pipe [pipe])"},
        ErrorCase{EFBIG, R"(Io: flushOut "<stdout>" failed with SysErr: File too large [fbig])"},
        ErrorCase{EDQUOT, R"(Io: flushOut "<stdout>" failed with SysErr: Disk quota exceeded [dquot])"},
        ErrorCase{E2BIG, R"(Io: flushOut "<stdout>" failed with SysErr: Argument list too long [2big])"},
        // Two names for one number: the alphabetically first.
        ErrorCase{EWOULDBLOCK,
                  R"(Io: flushOut "<stdout>" failed with SysErr: Resource temporarily unavailable [again])"},
        ErrorCase{EDEADLOCK,
                  R"(Io: flushOut "<stdout>" failed with SysErr: Resource deadlock avoided [deadlk])"},
        ErrorCase{EOPNOTSUPP,
                  R"(Io: flushOut "<stdout>" failed with SysErr: Operation not supported [notsup])"},
        // Numbers the system has no text or name for.
        ErrorCase{4242, R"(Io: flushOut "<stdout>" failed with SysErr: Unknown error [<UNKNOWN>])"},
        ErrorCase{-3, R"(Io: flushOut "<stdout>" failed with SysErr: Unknown error [<UNKNOWN>])"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
      std::string name = std::to_string(info.index) + "_";
      for (const char c : errorName(info.param.code)) {
        name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
      }
      return name;
    });

TEST(ErrorNames, AliasesTakeTheAlphabeticallyFirstName) {
  EXPECT_EQ(EAGAIN, EWOULDBLOCK);
  EXPECT_EQ(errorName(EAGAIN), "again");
  EXPECT_EQ(errorName(EDEADLK), "deadlk");
  EXPECT_EQ(errorName(ENOTSUP), "notsup");
  EXPECT_EQ(errorName(EOPNOTSUPP), "notsup");
}

TEST(ErrorNames, CodeWithoutNameIsUnknown) {
  EXPECT_EQ(errorName(0), "<UNKNOWN>");
  EXPECT_EQ(errorName(100000), "<UNKNOWN>");
  EXPECT_EQ(errorText(100000), "Unknown error");
}

TEST(ErrorNames, EveryNumberTheSystemDescribesHasAName) {
  // A number missing from the table would print "<UNKNOWN>" for a real error.
  int described = 0;
  for (int code = 1; code < 1000; ++code) {
    if (errorText(code) != "Unknown error") {
      ++described;
      EXPECT_NE(errorName(code), "<UNKNOWN>") << code << " " << errorText(code);
    }
  }
  EXPECT_GT(described, 30);
}

TEST(FailureMessage, DescribesEachCondition) {
  EXPECT_EQ(failureMessage(Empty{}), "Empty");
  EXPECT_EQ(failureMessage(Fail{"partial write"}), "Fail: partial write");
  EXPECT_EQ(failureMessage(sysErr(ENOSPC)), "SysErr: No space left on device [nospc]");
  EXPECT_EQ(failureMessage(Io{"output", sysErr(EPIPE)}),
            R"(Io: output "<stdout>" failed with SysErr: Broken pipe [pipe])");
  EXPECT_EQ(failureMessage(Io{"flushOut", Fail{"partial write"}}),
            R"(Io: flushOut "<stdout>" failed with Fail: partial write)");
  EXPECT_STREQ(Failure(Empty{}).what(), "Empty");
  EXPECT_STREQ(Failure(Io{"output", Fail{"x"}}).what(), "Io");
}

TEST(WriteAllQuietly, RetriesContinuesAndGivesUpWithoutLooping) {
  {
    ScriptedWriter writer({Reply::interrupt(), Reply::accept(2), Reply::accept(1)});
    writeAllQuietly(writer, 1, "report\n");
    EXPECT_EQ(writer.accepted[1], "report\n");
  }
  for (const Reply stop : {Reply::refuse(), Reply::fail(EPIPE)}) {
    ScriptedWriter writer({Reply::accept(3), stop});
    writeAllQuietly(writer, 1, "report\n");
    EXPECT_EQ(writer.accepted[1], "rep");
    EXPECT_EQ(writer.calls.size(), 2U);
  }
}

}  // namespace
}  // namespace stringset::selfcheck
