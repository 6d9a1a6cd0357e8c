// A Writer for tests: descriptor 1 answers from a script, descriptor 2 takes everything. Records the
// bytes each descriptor accepted and every call made.
#pragma once

#include <cerrno>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "selfcheck/Output.hpp"

namespace stringset::selfcheck::testing {

/// How one write call on descriptor 1 is answered.
struct Reply {
  enum Kind { kAccept, kRefuse, kError } kind = kAccept;
  std::size_t count = 0;  // kAccept: at most this many bytes
  int error = 0;          // kError: the errno

  /// Accepts at most `n` bytes.
  static Reply accept(std::size_t n) { return {kAccept, n, 0}; }
  /// Accepts no byte: returns 0.
  static Reply refuse() { return {kRefuse, 0, 0}; }
  /// Fails with `code`.
  static Reply fail(int code) { return {kError, 0, code}; }
  /// Fails as a call interrupted by a signal.
  static Reply interrupt() { return fail(EINTR); }
};

/// One call the writer saw.
struct Call {
  int fd;
  std::size_t size;
};

/// Answers descriptor 1 from `script`, front first; once the script is used up, accepts everything.
class ScriptedWriter final : public Writer {
 public:
  ScriptedWriter() = default;
  /// A writer that answers descriptor 1 with `replies`, in order.
  explicit ScriptedWriter(std::deque<Reply> replies) : script(std::move(replies)) {}

  long write(int fd, const char* data, std::size_t size) noexcept override {
    calls.push_back({fd, size});
    Reply reply = Reply::accept(size);
    if (fd == 1 && !script.empty()) {
      reply = script.front();
      script.pop_front();
    }
    switch (reply.kind) {
      case Reply::kAccept: {
        const std::size_t n = reply.count < size ? reply.count : size;
        accepted[fd].append(data, n);
        return static_cast<long>(n);
      }
      case Reply::kRefuse:
        return 0;
      case Reply::kError:
        break;
    }
    errno = reply.error;
    return -1;
  }

  /// The calls made on `fd`.
  [[nodiscard]] std::vector<std::size_t> sizes(int fd) const {
    std::vector<std::size_t> out;
    for (const Call& c : calls) {
      if (c.fd == fd) {
        out.push_back(c.size);
      }
    }
    return out;
  }

  std::deque<Reply> script;             ///< replies still to give on descriptor 1
  std::map<int, std::string> accepted;  ///< bytes each descriptor accepted, in order
  std::vector<Call> calls;              ///< every call, in order
};

}  // namespace stringset::selfcheck::testing
