// stringset: build set files from word lists, and ask them questions, from the shell.
//
//   stringset build WORDFILE OUT             one key a line ("-": standard input) into the file OUT
//   stringset query [--count | --limit N] FILE [PREFIX]
//   stringset stats FILE
//   stringset --help
//
// Exit status: 0 on success; 1 when the output (OUT, or standard output) cannot be written; 2 for bad
// arguments, or an input that cannot be read or is not a sound set file. Every failure is one line on
// standard error, starting "stringset: ".
#include "stringset/StringSet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "stringset/File.hpp"
#include "tools/Escape.hpp"

namespace {

using stringset::tools::escaped;

constexpr long long kProgressFrom = 1 << 20;          // inputs this large show a progress bar
constexpr std::size_t kChunk = std::size_t{1} << 20;  // bytes read at a time
constexpr int kBarWidth = 30;

constexpr std::string_view kHelp =
    "usage: stringset build WORDFILE OUT\n"
    "       stringset query [--count | --limit N] FILE [PREFIX]\n"
    "       stringset stats FILE\n"
    "\n"
    "build   reads WORDFILE (one key a line; \"-\" for standard input; a trailing \\r is dropped and\n"
    "        empty lines are skipped) and writes the set of its keys to the file OUT, which is\n"
    "        replaced whole or not at all. A large input shows a progress bar on a terminal.\n"
    "query   prints the keys of FILE that begin with PREFIX (every key when there is none), one a\n"
    "        line, in ascending byte order. --count prints how many there are instead; --limit N\n"
    "        prints at most N of them. Bytes that are not printable UTF-8 print as \\xHH and the\n"
    "        backslash as \\\\; PREFIX may use the same two escapes.\n"
    "stats   checks FILE and prints its numbers: keys, bytes, nodes, depth.\n"
    "\n"
    "Exit status: 0 on success, 1 when the output cannot be written, 2 for bad arguments or an\n"
    "input that cannot be read or is not a sound set file.\n";

/// A failure that ends the run with `status`; the message is the whole line, without "stringset: ".
struct Failure : std::runtime_error {
  Failure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

[[noreturn]] void badArguments(const std::string& message) {
  throw Failure(2, message + " (see stringset --help)");
}

/// Writes `text` to standard output, buffered; a failure is found at the end (or by `checkOutput`).
void put(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

/// Throws when standard output has failed.
void checkOutput() {
  if (std::ferror(stdout) != 0 || std::fflush(stdout) != 0) {
    const int err = errno != 0 ? errno : EIO;
    throw Failure(1, std::string("cannot write to standard output: ") + std::strerror(err));
  }
}

/// One line on standard error, with every byte that could garble it escaped.
void complain(const std::string& message) {
  const std::string line = "stringset: " + escaped(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

/// A progress bar on standard error, drawn only when it is a terminal and the work is large.
class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (shown_ && drawn_) std::fputs("\n", stderr);
  }

  /// Begins a bar for `what`, whose work is `total` bytes.
  void start(std::string what, long long total) {
    what_ = std::move(what);
    total_ = total;
    shown_ = total >= kProgressFrom && ::isatty(2) != 0;
  }

  /// Redraws the bar at `done` of the total, when its percentage has moved.
  void update(long long done) {
    if (!shown_ || total_ <= 0) return;
    const int percent = static_cast<int>(std::min(done, total_) * 100 / total_);
    if (percent == percent_) return;
    percent_ = percent;
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\rstringset: %s [%s%s] %3d%%", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '-').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }

  /// Replaces the bar with `line`, ended when `last`, else to be replaced by the next one.
  void say(const std::string& line, bool last) {
    if (!shown_) return;
    std::fprintf(stderr, "\rstringset: %s\x1b[K%s", escaped(line).c_str(), last ? "\n" : "");
    std::fflush(stderr);
    drawn_ = !last;
  }

 private:
  std::string what_;
  long long total_ = 0;
  bool shown_ = false;
  bool drawn_ = false;
  int percent_ = -1;
};

/// Closes a file descriptor when the scope ends.
struct FdCloser {
  explicit FdCloser(int f) noexcept : fd(f) {}
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() {
    if (fd > 2) ::close(fd);
  }
  int fd;
};

/// The whole of the word file `path` ("-": standard input), with a progress bar for a large one.
std::string readWords(const std::string& path, Progress& progress) {
  int fd = 0;
  if (path != "-") {
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Failure(2, "cannot read " + path + ": " + std::strerror(errno));
  }
  const FdCloser closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    throw Failure(2, "cannot read " + path + ": " + std::strerror(EISDIR));
  }
  const long long size = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : 0;
  progress.start("reading " + path, size);
  std::string text;
  if (size > 0) text.reserve(static_cast<std::size_t>(size));
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + kChunk);
    ssize_t got;
    do {
      got = ::read(fd, text.data() + old, kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int err = errno;
      throw Failure(2, "cannot read " + path + ": " + std::strerror(err));
    }
    text.resize(old + static_cast<std::size_t>(got));
    progress.update(static_cast<long long>(text.size()));
    if (got == 0) break;
  }
  return text;
}

/// The non-empty lines of `text`, each without its "\n" and one trailing "\r".
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

int build(const std::vector<std::string>& args) {
  if (args.size() != 2) badArguments("build needs WORDFILE and OUT");
  const std::string& words = args[0];
  const std::string& out = args[1];
  Progress progress;
  const std::string text = readWords(words, progress);
  const std::vector<std::string_view> lines = linesOf(text);
  progress.say("building the set of " + std::to_string(lines.size()) + " lines and writing " + out, false);
  const stringset::StringSet set = stringset::fromList(lines);
  try {
    stringset::saveFile(set, out);
  } catch (const std::system_error& e) {
    throw Failure(1, e.what());
  }
  progress.say("wrote " + out + ": " + std::to_string(set.size()) + " keys", true);
  return 0;
}

/// The mapped set of FILE, checked whole: a damaged file is an error, never a wrong answer.
stringset::MappedStringSet open(const std::string& path) {
  try {
    stringset::MappedStringSet set(path);
    set.verify();
    return set;
  } catch (const stringset::FormatError& e) {
    throw Failure(2, e.what());
  } catch (const std::system_error& e) {
    throw Failure(2, e.what());
  }
}

int query(const std::vector<std::string>& args, bool count, std::optional<std::size_t> limit) {
  if (args.empty() || args.size() > 2) badArguments("query needs FILE and at most one PREFIX");
  const stringset::MappedStringSet set = open(args[0]);
  const std::string prefix = args.size() == 2 ? stringset::tools::unescaped(args[1]) : std::string();
  if (count) {
    put(std::to_string(stringset::countPrefix(set, prefix)) + "\n");
  } else {
    std::size_t shown = 0;
    std::string line;
    for (const std::string_view key : stringset::prefixRange(set, prefix)) {
      if (limit && shown == *limit) break;
      line = escaped(key);
      line += '\n';
      put(line);
      ++shown;
      if (shown % 4096 == 0 && std::ferror(stdout) != 0) break;  // stop early once output fails
    }
  }
  checkOutput();
  return 0;
}

int stats(const std::vector<std::string>& args) {
  if (args.size() != 1) badArguments("stats needs FILE");
  const stringset::MappedStringSet set = open(args[0]);
  const stringset::FileStats s = set.stats();
  char ratio[32] = "";
  if (s.keyBytes > 0)
    std::snprintf(ratio, sizeof ratio, "%.3f",
                  static_cast<double>(s.imageBytes) / static_cast<double>(s.keyBytes));
  put("keys: " + std::to_string(s.keys) + "\n");
  put("key bytes: " + std::to_string(s.keyBytes) + "\n");
  put("file bytes: " + std::to_string(s.imageBytes) +
      (s.keyBytes > 0 ? std::string(" (") + ratio + " of the key bytes)" : std::string()) + "\n");
  put("nodes: " + std::to_string(s.nodes) + "\n");
  put("depth: " + std::to_string(s.height) + " nodes on the longest walk from the root\n");
  put("longest key: " + std::to_string(s.longestKey) + " bytes\n");
  checkOutput();
  return 0;
}

/// The number N of `--limit N`.
std::size_t parseLimit(std::string_view text) {
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    badArguments("--limit needs a whole number, not '" + std::string(text) + "'");
  }
  return n;
}

int run(int argc, char** argv) {
  if (argc < 2) badArguments("no command");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    put(kHelp);
    checkOutput();
    return 0;
  }
  if (command != "build" && command != "query" && command != "stats") {
    badArguments("unknown command '" + std::string(command) + "'");
  }
  std::vector<std::string> args;
  bool count = false;
  std::optional<std::size_t> limit;
  bool options = true;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && (arg == "--help" || arg == "-h")) {
      put(kHelp);
      checkOutput();
      return 0;
    } else if (options && command == "query" && arg == "--count") {
      count = true;
    } else if (options && command == "query" && (arg == "--limit" || arg.starts_with("--limit="))) {
      if (arg == "--limit") {
        if (i + 1 == argc) badArguments("--limit needs a number");
        limit = parseLimit(argv[++i]);
      } else {
        limit = parseLimit(arg.substr(8));
      }
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      badArguments("unknown option '" + std::string(arg) + "' for " + std::string(command));
    } else {
      args.emplace_back(arg);
    }
  }
  if (count && limit) badArguments("--count and --limit do not go together");
  if (command == "build") return build(args);
  if (command == "query") return query(args, count, limit);
  return stats(args);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const Failure& f) {
    complain(f.what());
    return f.status;
  } catch (const std::bad_alloc&) {
    complain("out of memory");
    return 2;
  } catch (const std::exception& e) {
    complain(e.what());
    return 2;
  }
}
