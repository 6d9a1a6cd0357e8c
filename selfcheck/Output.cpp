// The output layer: buffering, the write loop and its failures.
#include "selfcheck/Output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "selfcheck/Failure.hpp"

namespace stringset::selfcheck {

namespace {

class SystemWriter final : public Writer {
 public:
  long write(int fd, const char* data, std::size_t size) noexcept override { return ::write(fd, data, size); }
};

constexpr int kStdout = 1;

}  // namespace

Writer& systemWriter() noexcept {
  static SystemWriter writer;
  return writer;
}

void writeAllQuietly(Writer& writer, int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const long n = writer.write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(std::min(static_cast<std::size_t>(n), text.size()));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void OutputChannel::writeOut(std::string_view text) {
  bool sawNewline = false;
  while (!text.empty()) {
    if (end_ == kBufferSize) {
      drain();
    }
    const std::size_t n = std::min(text.size(), kBufferSize - end_);
    std::memcpy(buffer_.data() + end_, text.data(), n);
    sawNewline = sawNewline || std::memchr(text.data(), '\n', n) != nullptr;
    end_ += n;
    text.remove_prefix(n);
  }
  // A line-buffered channel writes as soon as a line is complete; the flush below then finds nothing.
  if (terminal_ && sawNewline) {
    drain();
  }
  flush();
}

void OutputChannel::flush() {
  if (pending() != 0) {
    drain();
  }
}

void OutputChannel::flushQuietly() noexcept {
  try {
    flush();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the run is ending with its own status already
  }
}

void OutputChannel::drain() {
  // On a terminal every text is written as it is put (each ends in a newline); elsewhere the flush
  // writes it. The operation name in a failure says which of the two the channel does.
  const std::string_view operation = terminal_ ? "output" : "flushOut";
  while (begin_ < end_) {
    const std::size_t want = end_ - begin_;
    const long n = writer_.write(kStdout, buffer_.data() + begin_, want);
    if (n > 0) {
      begin_ += std::min(static_cast<std::size_t>(n), want);
      continue;
    }
    if (n == 0) {
      throw Failure(Io{operation, Fail{"partial write"}});
    }
    const int code = errno;
    if (code == EINTR) {
      continue;
    }
    throw Failure(Io{operation, sysErr(code)});
  }
  begin_ = 0;
  end_ = 0;
}

}  // namespace stringset::selfcheck
