// The entry of the run: setting up standard output, the order of the groups, the failure report.
#include "selfcheck/Run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <new>
#include <string>

#include "selfcheck/ErrnoNames.hpp"
#include "selfcheck/Failure.hpp"
#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {

namespace {

constexpr int kStderr = 2;

// The report of an exhausted memory, written as it stands where building a line could fail.
constexpr std::string_view kOutOfMemoryReport = "unhandled exception: std::bad_alloc\n";

constexpr std::array<Group, 8> kScenarioGroups = {
    existsTests, getPrefixListTests, remove1, remove2, remove3, remove4, remove5, add1,
};

// Builds "unhandled exception: <description>\n" and writes it in one piece. When memory runs out
// while the line is built, the report says so instead.
void report(Writer& errWriter, std::string_view description) noexcept {
  constexpr std::string_view kHead = "unhandled exception: ";
  try {
    std::string line;
    line.reserve(kHead.size() + description.size() + 1);
    line += kHead;
    line += description;
    line += '\n';
    writeAllQuietly(errWriter, kStderr, line);
  } catch (...) {
    writeAllQuietly(errWriter, kStderr, kOutOfMemoryReport);
  }
}

void reportFailure(Writer& errWriter, const Failure& failure) noexcept {
  try {
    report(errWriter, failureMessage(failure.condition()));
  } catch (...) {
    writeAllQuietly(errWriter, kStderr, kOutOfMemoryReport);
  }
}

}  // namespace

void RunContext::check(std::string_view message, bool condition) const {
  if (condition) {
    return;
  }
  std::string line;
  line.reserve(message.size() + 1);
  line += message;
  line += '\n';
  out_.writeOut(line);
  throw Failure(Empty{});
}

std::span<const Group> scenarioGroups() noexcept { return kScenarioGroups; }

int runGroups(std::span<const Group> groups, OutputChannel& out, Writer& errWriter) noexcept {
  int status = kPassed;
  try {
    const RunContext run(empty(), out);
    for (const Group group : groups) {
      group(run);
    }
  } catch (const Failure& failure) {
    reportFailure(errWriter, failure);
    status = kFailed;
  } catch (const std::exception& e) {
    report(errWriter, e.what());
    status = kFailed;
  } catch (...) {
    report(errWriter, "exception of unknown type");
    status = kFailed;
  }
  out.flushQuietly();
  return status;
}

void reportTerminate() noexcept {
  writeAllQuietly(systemWriter(), kStderr, kOutOfMemoryReport);
  ::_exit(kFailed);
}

int runSelfCheck(std::span<const Group> groups, Writer& writer) noexcept {
  struct stat status {};
  if (::fstat(1, &status) != 0) {
    const int code = errno;
    // The system texts are short; a fixed buffer keeps this path free of allocation.
    std::array<char, 256> line{};
    const std::string_view parts[] = {
        "stringset-selfcheck: cannot examine standard output: ", errorText(code), " [", errorName(code), "]"};
    std::size_t used = 0;
    for (const std::string_view part : parts) {
      used += part.copy(line.data() + used, line.size() - 1 - used);
    }
    line[used++] = '\n';
    writeAllQuietly(writer, kStderr, std::string_view(line.data(), used));
    return kNoStdout;
  }
  OutputChannel out(::isatty(1) == 1, writer);
  return runGroups(groups, out, writer);
}

}  // namespace stringset::selfcheck
