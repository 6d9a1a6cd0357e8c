// The standard output channel of the self-check run: descriptor 1 behind a 4096-byte buffer.
//
// Every text goes through `OutputChannel::writeOut`, which flushes before it returns, so each line is on
// descriptor 1 before the run takes its next step. The channel writes through a `Writer`, the one seam
// of the output layer: the program uses the process's write(2), tests hand in writers that interrupt,
// shorten, refuse or fail writes.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace stringset::selfcheck {

/// The write(2) call of the output layer.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  virtual ~Writer() = default;
  /// As write(2) on descriptor `fd`: the number of bytes accepted (at most `size`), or -1 with the
  /// error number in errno.
  virtual long write(int fd, const char* data, std::size_t size) noexcept = 0;
};

/// The process's own write(2).
[[nodiscard]] Writer& systemWriter() noexcept;

/// Writes all of `text` to `fd` through `writer`, retrying interrupted calls and continuing partial
/// ones; gives up silently on any other outcome. For standard error, whose failures nobody can report.
void writeAllQuietly(Writer& writer, int fd, std::string_view text) noexcept;

/// Descriptor 1 with a buffer of `kBufferSize` bytes: line-buffered on a terminal, fully buffered
/// otherwise. Single-threaded; not copyable.
class OutputChannel {
 public:
  /// Size of the buffer in bytes.
  static constexpr std::size_t kBufferSize = 4096;

  /// A channel on descriptor 1, line-buffered when `terminal` holds, writing through `writer`.
  OutputChannel(bool terminal, Writer& writer) noexcept : terminal_(terminal), writer_(writer) {}
  OutputChannel(const OutputChannel&) = delete;
  OutputChannel& operator=(const OutputChannel&) = delete;
  ~OutputChannel() = default;

  /// Appends `text` and flushes: when it returns, every byte of `text` has been handed to descriptor
  /// 1. Interrupted writes are retried, partial ones continued. Raises `Failure` with `Io` ("output"
  /// on a terminal, "flushOut" otherwise) around `Fail` ("partial write") when a write accepts no
  /// byte, or around `SysErr` when it fails; the bytes not yet accepted stay in the buffer.
  void writeOut(std::string_view text);

  /// Writes whatever the buffer holds. Raises as `writeOut` does.
  void flush();

  /// `flush`, a failure ignored: the last act of a run.
  void flushQuietly() noexcept;

  /// True when the channel is line-buffered (descriptor 1 is a terminal).
  [[nodiscard]] bool terminal() const noexcept { return terminal_; }

  /// Number of bytes in the buffer that descriptor 1 has not yet accepted.
  [[nodiscard]] std::size_t pending() const noexcept { return end_ - begin_; }

 private:
  // Hands the buffered bytes to descriptor 1; on failure keeps those not accepted and raises.
  void drain();

  bool terminal_;
  Writer& writer_;
  std::size_t begin_ = 0;  // first byte not yet accepted
  std::size_t end_ = 0;    // one past the last buffered byte
  std::array<char, kBufferSize> buffer_{};
};

}  // namespace stringset::selfcheck
