// complete: prefix completion over a word list.
//
//   complete [WORDFILE]
//
// Loads WORDFILE (one key a line; /usr/share/dict/words when no file is named) into a StringSet,
// then reads prefixes from standard input, one a line, and answers each with the keys that begin
// with it, in ascending byte order: at most 20 of them, then "... and N more" for the rest.
//
// Keys are bytes: a file of any content loads. A trailing "\r" is stripped from every line, of the
// file and of the input, and empty lines are skipped. On output, keys that are valid UTF-8 show as
// they are; control bytes, the backslash and the bytes of invalid UTF-8 sequences are written as \xHH
// and \\ (tools/Escape.hpp, as the stringset tool does), so a binary key cannot garble the
// terminal. A typed prefix is read the same way: its bytes as they are, and the same two escapes to
// ask for any byte. The empty prefix lists the first 20 keys of the whole set and the count of the
// rest.
//
// Exit status: 0 at the end of input; 1 when the answers cannot be written; 2 for bad arguments or
// a word file that cannot be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "tools/Escape.hpp"

#ifndef COMPLETE_DEFAULT_WORDS
#define COMPLETE_DEFAULT_WORDS "/usr/share/dict/words"
#endif

namespace {

constexpr std::size_t kShown = 20;                    // keys shown per answer
constexpr long long kProgressFrom = 1 << 20;          // files this large show a progress line
constexpr std::size_t kChunk = std::size_t{1} << 16;  // bytes read at a time

constexpr std::string_view kUsage = "usage: complete [WORDFILE]\n";
constexpr std::string_view kHelp =
    "Loads WORDFILE (one key a line; " COMPLETE_DEFAULT_WORDS
    " when none is named), then answers\n"
    "each prefix read from standard input, one a line, with the keys that begin with it, in order:\n"
    "at most 20, then the count of the rest. The empty prefix lists the first keys of the whole set.\n"
    "Keys print as UTF-8; control bytes and invalid UTF-8 print as \\xHH and the backslash as \\\\.\n"
    "A prefix is read the same way and may use both escapes.\n";

using stringset::tools::escaped;
using stringset::tools::unescaped;

/// `line` without one trailing "\r".
std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

/// A word file that cannot be read; `what` is the whole message.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Reads the non-empty lines of an open file one after the other, a chunk at a time, and reports
/// its progress on standard error when asked to.
class LineReader {
 public:
  /// Reads `fd`, named `name` in messages; `size` is the file's size when known (else 0).
  LineReader(int fd, std::string name, long long size, bool showProgress)
      : fd_(fd), name_(std::move(name)), size_(size), showProgress_(showProgress) {}

  /// Moves to the next non-empty line; false at the end of the file. Throws `LoadError`.
  bool next() {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', searchFrom_);
      if (newline == std::string::npos && !atEof_) {
        searchFrom_ = buffer_.size();  // a long line is scanned once, however many chunks it spans
        fill();
        continue;
      }
      if (newline == std::string::npos && pos_ == buffer_.size()) return false;
      const std::size_t stop = newline == std::string::npos ? buffer_.size() : newline;
      line_ = withoutCr(std::string_view(buffer_).substr(pos_, stop - pos_));
      pos_ = newline == std::string::npos ? stop : stop + 1;
      searchFrom_ = pos_;
      if (!line_.empty()) {
        ++lines_;
        return true;
      }
    }
  }

  /// The current line, without its "\n" and one trailing "\r"; valid until the next call of `next`.
  std::string_view line() const { return line_; }

  /// The number of non-empty lines read so far.
  long long lines() const { return lines_; }

 private:
  /// Drops the lines already read and appends the next chunk of the file.
  void fill() {
    buffer_.erase(0, pos_);
    searchFrom_ -= pos_;
    pos_ = 0;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + old, kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int err = errno;
      buffer_.resize(old);
      throw LoadError("complete: cannot read " + escaped(name_) + ": " + std::strerror(err));
    }
    buffer_.resize(old + static_cast<std::size_t>(got));
    atEof_ = got == 0;
    read_ += got;
    report();
  }

  /// Rewrites the progress line when the percentage has moved.
  void report() {
    if (!showProgress_ || size_ <= 0) return;
    const int percent = static_cast<int>(read_ * 100 / size_);
    if (percent == shownPercent_ || percent > 100) return;
    shownPercent_ = percent;
    std::fprintf(stderr, "\rcomplete: loading %s: %d%%", escaped(name_).c_str(), percent);
    std::fflush(stderr);
  }

  int fd_;
  std::string name_;
  long long size_;
  bool showProgress_;
  std::string buffer_;          // the unread part of the file read so far
  std::size_t pos_ = 0;         // start of the first line not yet taken
  std::size_t searchFrom_ = 0;  // where the search for the next "\n" goes on
  std::string_view line_;
  bool atEof_ = false;
  long long lines_ = 0;
  long long read_ = 0;
  int shownPercent_ = -1;
};

/// The lines of a `LineReader` as a single-pass input range for `fromList`. The set builder copies
/// each key as it is read, so the file is never held in memory whole.
class Lines {
 public:
  /// The end of the lines.
  struct Sentinel {};

  /// Walks the lines; all iterators of one reader share its position.
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;

    Iterator() = default;
    /// Stands on the reader's current line; `done` when there is none.
    Iterator(LineReader* reader, bool done) : reader_(reader), done_(done) {}
    /// The current line.
    std::string_view operator*() const { return reader_->line(); }
    /// Moves to the next line.
    Iterator& operator++() {
      done_ = !reader_->next();
      return *this;
    }
    /// Moves to the next line.
    void operator++(int) { ++*this; }
    /// True past the last line.
    bool operator==(Sentinel) const { return done_; }

   private:
    LineReader* reader_ = nullptr;
    bool done_ = true;
  };

  /// The lines that `reader` has not yet given out.
  explicit Lines(LineReader& reader) : reader_(&reader) {}
  /// Reads the first line; call once, as a single-pass range allows.
  Iterator begin() const { return Iterator(reader_, !reader_->next()); }
  /// The end of the lines.
  Sentinel end() const { return {}; }

 private:
  LineReader* reader_;
};

/// Writes `text` to standard error in one piece.
void complain(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

/// Writes `text` to standard output (buffered).
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

/// Closes a file descriptor when the scope ends.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

/// The set of the non-empty lines of the file at `path`; throws `LoadError` when it cannot be read.
stringset::StringSet load(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    throw LoadError("complete: cannot read " + escaped(path) + ": " + std::strerror(errno));
  }
  const FdCloser closer{fd};
  struct stat info {};
  const long long size =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : 0;
  const bool showProgress = ::isatty(2) != 0 && size >= kProgressFrom;
  LineReader reader(fd, path, size, showProgress);
  try {
    stringset::StringSet set = stringset::fromList(Lines(reader));
    if (showProgress) {
      std::fprintf(stderr, "\rcomplete: loaded %lld lines from %s\x1b[K\n", reader.lines(),
                   escaped(path).c_str());
      std::fflush(stderr);
    }
    return set;
  } catch (...) {
    if (showProgress) complain("\n");
    throw;
  }
}

/// Answers one prefix: at most `kShown` keys, then the count of the rest. The keys come from a lazy
/// range and the count from the set's own counts, so a short prefix of a large set costs the keys
/// shown, not the keys it has.
void answer(const stringset::StringSet& set, const std::string& prefix) {
  const std::size_t count = stringset::countPrefix(set, prefix);
  if (count == 0) {
    put(prefix.empty() ? std::string("the word list holds no keys\n")
                       : "no keys begin with \"" + escaped(prefix) + "\"\n");
    return;
  }
  std::size_t shown = 0;
  for (const std::string_view key : stringset::prefixRange(set, prefix)) {
    if (shown == kShown) break;
    put(escaped(key));
    put("\n");
    ++shown;
  }
  if (count > shown) {
    put("... and " + std::to_string(count - shown) + " more\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "-h" || first == "--help") {
    put(kUsage);
    put(kHelp);
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
  }
  const int fileArg = first == "--" ? 2 : 1;
  if (argc > fileArg + 1) {
    complain("complete: too many arguments\n" + std::string(kUsage));
    return 2;
  }
  if (fileArg == 1 && !first.empty() && first[0] == '-') {
    complain("complete: unknown option " + escaped(first) + "\n" + std::string(kUsage));
    return 2;
  }
  if (argc > fileArg) {
    path = argv[fileArg];
  } else if (::access(COMPLETE_DEFAULT_WORDS, F_OK) == 0) {
    path = COMPLETE_DEFAULT_WORDS;
  } else {
    complain("complete: no word file named, and " COMPLETE_DEFAULT_WORDS " does not exist\n" +
             std::string(kUsage));
    return 2;
  }

  stringset::StringSet set;
  try {
    set = load(path);
  } catch (const LoadError& error) {
    complain(std::string(error.what()) + "\n");
    return 2;
  } catch (const std::bad_alloc&) {
    complain("complete: out of memory while loading " + escaped(path) + "\n");
    return 2;
  }

  const bool interactive = ::isatty(0) != 0 && ::isatty(1) != 0;
  if (interactive) {
    put("type a prefix and Enter; end with Ctrl-D\n");
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  int readError = 0;
  int writeError = 0;
  for (;;) {
    if (interactive) {
      put("> ");
      std::fflush(stdout);
    }
    errno = 0;
    const ssize_t got = ::getline(&line, &capacity, stdin);
    if (got < 0) {
      readError = std::ferror(stdin) != 0 ? (errno != 0 ? errno : EIO) : 0;
      break;
    }
    std::string_view typed(line, static_cast<std::size_t>(got));
    if (!typed.empty() && typed.back() == '\n') typed.remove_suffix(1);
    answer(set, unescaped(withoutCr(typed)));
    if (std::ferror(stdout) != 0) {
      writeError = errno != 0 ? errno : EIO;
      break;
    }
  }
  std::free(line);
  if (interactive && writeError == 0) put("\n");
  if (std::fflush(stdout) != 0 && writeError == 0) writeError = errno;
  if (writeError != 0) {
    complain(std::string("complete: cannot write the answers: ") + std::strerror(writeError) + "\n");
    return 1;
  }
  if (readError != 0) {
    complain(std::string("complete: cannot read standard input: ") + std::strerror(readError) + "\n");
    return 1;
  }
  return 0;
}
