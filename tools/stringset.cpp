// stringset: build set files from word lists, and ask them questions, from the shell.
//
// The usage, the commands, the options and the exit statuses are in kHelp below, which is also the
// text of the manual page (tools/make_manpage.sh turns the one into the other). In short: statuses
// as grep gives them (0 something found or done, 1 nothing found, 2 trouble of any kind), every
// failure one line on standard error starting "stringset: ".
#include "stringset/StringSet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <queue>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/Version.hpp"
#include "tools/Escape.hpp"
#include "tools/Io.hpp"

namespace {

using stringset::tools::escaped;
using stringset::tools::FdOut;
using stringset::tools::LineReader;

constexpr long long kProgressFrom = 1 << 20;          // inputs this large show their progress
constexpr std::size_t kChunk = std::size_t{1} << 20;  // bytes read at a time
constexpr int kBarWidth = 30;

// clang-format off
constexpr std::string_view kHelp =
    "usage: stringset build [--sorted] WORDFILE OUT\n"
    "       stringset query [-c | -n N] [--raw] [--verify] FILE [PREFIX...]\n"
    "       stringset contains [-c] [--raw] [--verify] FILE KEY...\n"
    "       stringset longest [--raw] [--verify] FILE TEXT...\n"
    "       stringset merge FILE... OUT\n"
    "       stringset check FILE...\n"
    "       stringset stats FILE\n"
    "       stringset --help | --version\n"
    "\n"
    "A set file holds a set of byte strings (keys) as a compressed trie. stringset\n"
    "builds one from a word list and answers questions from it in place: a query\n"
    "maps the file and reads only the parts of it that its answer needs.\n"
    "\n"
    "Commands:\n"
    "  build WORDFILE OUT\n"
    "      Reads WORDFILE, one key a line, and writes the set of its keys to OUT.\n"
    "  build --sorted WORDFILE OUT\n"
    "      The same for a WORDFILE in ascending byte order (as LC_ALL=C sort gives\n"
    "      it; repeats are fine): the keys go to OUT as they are read, in memory\n"
    "      bounded by the longest key, so a set larger than memory can be built\n"
    "      (with disk space about the input's size beside OUT, or in TMPDIR for\n"
    "      \"-\"). A key out of order stops the build, naming its line.\n"
    "  query FILE [PREFIX...]\n"
    "      Prints the keys that begin with each PREFIX (every key when there is\n"
    "      none), one a line, in ascending byte order.\n"
    "  contains FILE KEY...\n"
    "      Prints each KEY that is in the set.\n"
    "  longest FILE TEXT...\n"
    "      Prints for each TEXT the longest key that TEXT begins with, if any.\n"
    "  merge FILE... OUT\n"
    "      Writes the union of the set files to OUT, streamed as build --sorted\n"
    "      writes it. Each input is checked whole first.\n"
    "  check FILE...\n"
    "      Checks each file whole (checksum, every record, the canonical shape)\n"
    "      and prints nothing when all are sound.\n"
    "  stats FILE\n"
    "      Checks FILE whole and prints its numbers: keys, bytes, nodes, depth.\n"
    "\n"
    "Options:\n"
    "  -c, --count      print how many keys begin with each PREFIX (query), or\n"
    "                   how many of the KEYs are in the set (contains)\n"
    "  -n, --limit N    print at most N keys for each PREFIX (query)\n"
    "  --raw            take and print keys as bytes, without escapes\n"
    "  --verify         check the whole file before answering\n"
    "  --sorted         see build\n"
    "  --               end the options: a PREFIX, KEY or TEXT may begin with -\n"
    "  -h, --help       print this text\n"
    "  --version        print the version\n"
    "\n"
    "Input and output:\n"
    "WORDFILE \"-\" is standard input. A trailing \\r is dropped from each line\n"
    "and empty lines are skipped. A lone PREFIX, KEY or TEXT \"-\" reads them\n"
    "from standard input, one a line, the same way, all answered through one\n"
    "mapping of FILE; answers so far are written out whenever the input waits.\n"
    "\n"
    "Keys print with each byte that is not printable UTF-8 as \\xHH and the\n"
    "backslash as \\\\; what is typed may use the same two escapes (\"\\x2d\" is a\n"
    "lone dash). --raw turns the escapes off both ways.\n"
    "\n"
    "OUT \"-\" is standard output, which must not be a terminal. A file at OUT\n"
    "is replaced whole or not at all, keeping its mode; anything else there (a\n"
    "device, a FIFO, a socket, a directory) is refused and left as it is. A\n"
    "long build shows a progress line when standard error is a terminal.\n"
    "\n"
    "query, contains and longest open FILE in constant time and check each step\n"
    "of their walks, so no file makes them crash or hang, though a damaged one\n"
    "may give wrong answers; --verify, check and stats read the file whole.\n"
    "\n"
    "Exit status:\n"
    "  0    something was found (query, contains, longest), or done (the others)\n"
    "  1    nothing was found\n"
    "  2    trouble: bad arguments, an input that cannot be read or is not a\n"
    "       sound set file, an output that cannot be written (a full disk, a\n"
    "       file-size limit, a pipe closed under build or merge)\n"
    "A pipe closed early ends the commands that print text quietly, with the\n"
    "status of what they had found: stringset query FILE | head -1 exits 0.\n"
    "Every failure is one line on standard error, beginning \"stringset: \".\n"
    "\n"
    "Examples:\n"
    "  stringset build /usr/share/dict/words words.sset\n"
    "  stringset query -n 3 words.sset cat\n"
    "  stringset contains words.sset - <list.txt\n"
    "  LC_ALL=C sort -u big.txt | stringset build --sorted - big.sset\n"
    "  stringset merge a.sset b.sset - | gzip >union.sset.gz\n";
// clang-format on

/// A failure that ends the run with `status`; the message is the whole line, without "stringset: ".
struct Failure : std::runtime_error {
  Failure(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

[[noreturn]] void badArguments(const std::string& message) {
  throw Failure(2, message + " (see stringset --help)");
}

/// One line on standard error, with every byte that could garble it escaped.
void complain(const std::string& message) {
  const std::string line = "stringset: " + escaped(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

/// Standard output.
FdOut& output() {
  static FdOut stdoutBuffer(1);
  return stdoutBuffer;
}

/// Writes out standard output; throws when it has failed. A closed pipe is an error only when
/// `pipeIsError` (an image that did not get through whole); otherwise it ends the run quietly.
void finishOutput(bool pipeIsError = true) {
  if (output().flush()) return;
  if (output().error() == EPIPE && !pipeIsError) return;
  throw Failure(2, std::string("cannot write to standard output: ") + std::strerror(output().error()));
}

/// A progress line on standard error, drawn only when it is a terminal and the work is large: a bar
/// when the work's size is known, the bytes done so far when it is not.
class Progress {
 public:
  Progress() = default;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (drawn_) std::fputs("\n", stderr);
  }

  /// Begins a line for `what`, whose work is `total` bytes (0: not known beforehand).
  void start(std::string what, long long total) {
    what_ = std::move(what);
    total_ = total;
    active_ = (total == 0 || total >= kProgressFrom) && ::isatty(2) != 0;
  }

  /// Redraws the line at `done` bytes, when the shown figure has moved.
  void update(long long done) {
    if (!active_ || done < (total_ > 0 ? 0 : kProgressFrom)) return;
    if (total_ > 0) {
      const int percent = static_cast<int>(std::min(done, total_) * 100 / total_);
      if (percent == shown_) return;
      shown_ = percent;
      const int filled = percent * kBarWidth / 100;
      std::fprintf(stderr, "\rstringset: %s [%s%s] %3d%%", what_.c_str(), std::string(filled, '#').c_str(),
                   std::string(kBarWidth - filled, '-').c_str(), percent);
    } else {
      const int mebibytes = static_cast<int>(done >> 20);
      if (mebibytes == shown_) return;
      shown_ = mebibytes;
      std::fprintf(stderr, "\rstringset: %s: %d MiB\x1b[K", what_.c_str(), mebibytes);
    }
    std::fflush(stderr);
    drawn_ = true;
    seen_ = true;
  }

  /// Replaces the line with `line`, ended when `last`, else to be replaced by the next one; only
  /// once progress has been shown.
  void say(const std::string& line, bool last) {
    if (!seen_) return;
    std::fprintf(stderr, "\rstringset: %s\x1b[K%s", escaped(line).c_str(), last ? "\n" : "");
    std::fflush(stderr);
    drawn_ = !last;
  }

 private:
  std::string what_;
  long long total_ = 0;
  bool active_ = false;
  bool drawn_ = false;  // a line is on the screen, not yet ended
  bool seen_ = false;   // progress has been shown
  int shown_ = -1;
};

/// A file descriptor opened for reading, closed when the scope ends; "-" is standard input.
class Input {
 public:
  explicit Input(const std::string& path) : name_(path == "-" ? "standard input" : path) {
    if (path != "-") {
      do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) throw Failure(2, "cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd_, &info) == 0) {
      if (S_ISDIR(info.st_mode)) throw Failure(2, "cannot read " + path + ": " + std::strerror(EISDIR));
      if (S_ISREG(info.st_mode)) size_ = static_cast<long long>(info.st_size);
    }
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  ~Input() {
    if (fd_ > 2) ::close(fd_);
  }
  [[nodiscard]] int fd() const noexcept { return fd_; }
  /// The name for messages.
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  /// Its size when it is a regular file, else 0.
  [[nodiscard]] long long size() const noexcept { return size_; }

 private:
  std::string name_;
  int fd_ = 0;
  long long size_ = 0;
};

/// The whole of the word file `path` ("-": standard input), with its progress shown.
std::string readWords(const std::string& path, Progress& progress) {
  const Input input(path);
  progress.start("reading " + input.name(), input.size());
  std::string text;
  if (input.size() > 0) text.reserve(static_cast<std::size_t>(input.size()));
  for (;;) {
    const std::size_t old = text.size();
    text.resize(old + kChunk);
    ssize_t got;
    do {
      got = ::read(input.fd(), text.data() + old, kChunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int err = errno;
      throw Failure(2, "cannot read " + input.name() + ": " + std::strerror(err));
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

/// What kind of file `mode` is, for a message.
const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a file of another kind";
}

/// Refuses an output that cannot take a set file before any work is done: standard output on a
/// terminal, or a target that is there and is not a regular file (saving refuses it too, but only
/// after the whole build).
void checkTarget(const std::string& path) {
  if (path == "-") {
    if (::isatty(1) != 0) {
      throw Failure(2, "will not write a set file to a terminal (redirect standard output, or name a file)");
    }
    return;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return;  // saving says what is wrong
  if (S_ISDIR(info.st_mode)) throw Failure(2, "cannot write " + path + ": " + std::strerror(EISDIR));
  throw Failure(2, "cannot replace " + path + ", " + kindOf(info.st_mode) +
                       " and not a regular file, so it is left as it is (\"-\" writes to standard output)");
}

/// A `std::ostream` over standard output.
class StdoutStream : public std::ostream {
 public:
  StdoutStream() : std::ostream(&output()) {}
};

/// Writes `set` to `path`, or to standard output for "-".
void writeSet(const stringset::StringSet& set, const std::string& path) {
  if (path == "-") {
    StdoutStream stream;
    try {
      stringset::save(set, stream);
    } catch (const std::ios_base::failure&) {
      // the cause is the one kept by the buffer
    }
    finishOutput();
    return;
  }
  stringset::saveFile(set, path);
}

int build(const std::vector<std::string>& args) {
  if (args.size() != 2) badArguments("build needs WORDFILE and OUT");
  const std::string& words = args[0];
  const std::string& target = args[1];
  checkTarget(target);
  Progress progress;
  const std::string text = readWords(words, progress);
  const std::vector<std::string_view> lines = linesOf(text);
  const std::string outName = target == "-" ? "standard output" : target;
  progress.say("building the set of " + std::to_string(lines.size()) + " lines and writing " + outName,
               false);
  const stringset::StringSet set = stringset::fromList(lines);
  writeSet(set, target);
  progress.say("wrote " + outName + ": " + std::to_string(set.size()) + " keys", true);
  return 0;
}

/// The mapped set of FILE, checked whole when `verify`.
stringset::MappedStringSet openSet(const std::string& path, bool verify) {
  stringset::MappedStringSet set(path);
  if (verify) set.verify();
  return set;
}

/// A streamed writer of a set file: to the file `path`, or to standard output for "-".
class StreamedOut {
 public:
  explicit StreamedOut(const std::string& path) : toStdout_(path == "-") {
    if (toStdout_) {
      writer_.emplace(stream_);
    } else {
      writer_.emplace(path);
    }
  }
  /// Adds the next key (not less than the last); false for a repeat of the last. The keys wait in
  /// temporaries until finish().
  bool add(std::string_view key) { return writer_->add(key); }
  /// Writes the image and puts it in place; throws on any failure.
  void finish() {
    try {
      writer_->finish();
    } catch (const std::ios_base::failure&) {
      if (!toStdout_) throw;  // on standard output, the cause is the one its buffer kept
    }
    if (toStdout_) finishOutput();
  }
  /// The keys added.
  [[nodiscard]] std::uint64_t size() const noexcept { return writer_->size(); }

 private:
  bool toStdout_;
  StdoutStream stream_;
  std::optional<stringset::SortedWriter> writer_;  // without finish(), its target stays untouched
};

int buildSorted(const std::vector<std::string>& args) {
  if (args.size() != 2) badArguments("build --sorted needs WORDFILE and OUT");
  const std::string& target = args[1];
  checkTarget(target);
  const Input input(args[0]);
  Progress progress;
  progress.start("reading " + input.name(), input.size());
  LineReader lines(input.fd(), input.name());
  StreamedOut writer(target);
  std::string last;
  while (const std::optional<std::string_view> line = lines.next()) {
    if (*line < last) {
      throw Failure(2, input.name() + ":" + std::to_string(lines.lineNumber()) +
                           ": not in ascending byte order: '" + std::string(*line) + "' after '" + last +
                           "'");
    }
    writer.add(*line);
    last.assign(*line);
    progress.update(static_cast<long long>(lines.bytesRead()));
  }
  const std::string outName = target == "-" ? "standard output" : target;
  progress.say("writing " + outName + ": " + std::to_string(writer.size()) + " keys", false);
  writer.finish();
  progress.say("wrote " + outName + ": " + std::to_string(writer.size()) + " keys", true);
  return 0;
}

int merge(const std::vector<std::string>& args) {
  if (args.size() < 2) badArguments("merge needs at least one FILE and OUT");
  const std::string& target = args.back();
  checkTarget(target);
  std::vector<stringset::MappedStringSet> sets;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) sets.push_back(openSet(args[i], true));
  // A k-way merge: a heap of the inputs whose walks have keys left, the least key on top.
  std::vector<stringset::MappedStringSet::const_iterator> at;
  at.reserve(sets.size());
  for (const stringset::MappedStringSet& set : sets) at.push_back(set.begin());
  const auto greater = [&at](std::size_t a, std::size_t b) { return *at[a] > *at[b]; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(greater)> heap(greater);
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i] != stringset::MappedStringSet::const_iterator()) heap.push(i);
  }
  StreamedOut writer(target);
  while (!heap.empty()) {
    const std::size_t i = heap.top();
    heap.pop();
    writer.add(*at[i]);  // a key in more than one input comes once from each: added once
    if (++at[i] != stringset::MappedStringSet::const_iterator()) heap.push(i);
  }
  writer.finish();
  return 0;
}

/// Command-line options, each for the commands that take it.
struct Options {
  bool count = false;
  std::optional<std::size_t> limit;
  bool raw = false;
  bool verify = false;
  bool sorted = false;
};

/// Flushes standard output; a reader's hook before it waits for input.
void flushOutput(void* /*unused*/) { output().flush(); }

/// Calls `answer` for each question (PREFIX, KEY or TEXT): the arguments, or the lines of standard
/// input for a lone "-"; typed escapes are undone unless `raw`. Stops once output fails.
void forEachQuestion(const std::vector<std::string>& questions, bool raw,
                     const std::function<void(std::string_view)>& answer) {
  std::string typed;
  const auto ask = [&](std::string_view question) {
    if (raw) {
      answer(question);
    } else {
      typed = stringset::tools::unescaped(question);
      answer(typed);
    }
  };
  if (questions.size() == 1 && questions[0] == "-") {
    LineReader lines(0, "standard input");
    lines.beforeRead(flushOutput, nullptr);
    while (const std::optional<std::string_view> line = lines.next()) {
      ask(*line);
      if (output().failed()) return;
    }
    return;
  }
  for (const std::string& question : questions) {
    ask(question);
    if (output().failed()) return;
  }
}

/// Prints `key` and a newline, escaped unless `raw`.
void printKey(std::string_view key, bool raw, std::string& line) {
  if (raw) {
    output().put(key);
  } else {
    line = escaped(key);
    output().put(line);
  }
  output().put('\n');
}

/// The status of a question command once it has answered: 0 when something was found.
int foundStatus(bool found) {
  finishOutput(false);
  return found ? 0 : 1;
}

int query(const std::vector<std::string>& args, const Options& options) {
  if (args.empty()) badArguments("query needs FILE");
  const stringset::MappedStringSet set = openSet(args[0], options.verify);
  std::vector<std::string> prefixes(args.begin() + 1, args.end());
  if (prefixes.empty()) prefixes.emplace_back();
  bool found = false;
  std::string line;
  forEachQuestion(prefixes, options.raw, [&](std::string_view prefix) {
    if (options.count) {
      const std::size_t n = stringset::countPrefix(set, prefix);
      found = found || n > 0;
      output().put(std::to_string(n));
      output().put('\n');
      return;
    }
    if (options.limit == std::size_t{0}) return;
    std::size_t shown = 0;
    for (const std::string_view key : stringset::prefixRange(set, prefix)) {
      printKey(key, options.raw, line);
      found = true;
      ++shown;
      if (shown == options.limit) break;
      if (shown % 4096 == 0 && output().failed()) break;  // stop early once output fails
    }
  });
  return foundStatus(found);
}

int contains(const std::vector<std::string>& args, const Options& options) {
  if (args.size() < 2) badArguments("contains needs FILE and at least one KEY");
  const stringset::MappedStringSet set = openSet(args[0], options.verify);
  const std::vector<std::string> keys(args.begin() + 1, args.end());
  std::uint64_t members = 0;
  std::string line;
  forEachQuestion(keys, options.raw, [&](std::string_view key) {
    if (!set.contains(key)) return;
    ++members;
    if (!options.count) printKey(key, options.raw, line);
  });
  if (options.count) {
    output().put(std::to_string(members));
    output().put('\n');
  }
  return foundStatus(members > 0);
}

int longest(const std::vector<std::string>& args, const Options& options) {
  if (args.size() < 2) badArguments("longest needs FILE and at least one TEXT");
  const stringset::MappedStringSet set = openSet(args[0], options.verify);
  const std::vector<std::string> texts(args.begin() + 1, args.end());
  bool found = false;
  std::string line;
  forEachQuestion(texts, options.raw, [&](std::string_view text) {
    const std::optional<stringset::Key> key = stringset::longestPrefixOf(set, text);
    if (!key) return;
    found = true;
    printKey(key->view(), options.raw, line);
  });
  return foundStatus(found);
}

int check(const std::vector<std::string>& args) {
  if (args.empty()) badArguments("check needs at least one FILE");
  int status = 0;
  for (const std::string& path : args) {
    try {
      openSet(path, true);
    } catch (const stringset::FormatError& e) {
      complain(e.what());
      status = 2;
    } catch (const std::system_error& e) {
      complain(e.what());
      status = 2;
    }
  }
  return status;
}

int stats(const std::vector<std::string>& args) {
  if (args.size() != 1) badArguments("stats needs FILE");
  const stringset::MappedStringSet set = openSet(args[0], true);
  const stringset::FileStats s = set.stats();
  char ratio[32] = "";
  if (s.keyBytes > 0)
    std::snprintf(ratio, sizeof ratio, "%.3f",
                  static_cast<double>(s.imageBytes) / static_cast<double>(s.keyBytes));
  output().put("keys: " + std::to_string(s.keys) + "\n");
  output().put("key bytes: " + std::to_string(s.keyBytes) + "\n");
  output().put("file bytes: " + std::to_string(s.imageBytes) +
               (s.keyBytes > 0 ? std::string(" (") + ratio + " of the key bytes)" : std::string()) + "\n");
  output().put("nodes: " + std::to_string(s.nodes) + "\n");
  output().put("depth: " + std::to_string(s.height) + " nodes on the longest walk from the root\n");
  output().put("longest key: " + std::to_string(s.longestKey) + " bytes\n");
  finishOutput(false);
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

int printText(std::string_view text) {
  output().put(text);
  finishOutput(false);
  return 0;
}

/// Whether `command` takes the option `name` (its long form).
bool takes(std::string_view command, std::string_view name) {
  if (name == "--count") return command == "query" || command == "contains";
  if (name == "--limit") return command == "query";
  if (name == "--raw" || name == "--verify") {
    return command == "query" || command == "contains" || command == "longest";
  }
  if (name == "--sorted") return command == "build";
  return false;
}

int run(int argc, char** argv) {
  if (argc < 2) badArguments("no command");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") return printText(kHelp);
  if (command == "--version") return printText("stringset " STRINGSET_VERSION_STRING "\n");
  static constexpr std::string_view kCommands[] = {"build", "query", "contains", "longest",
                                                   "merge", "check", "stats"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
    badArguments("unknown command '" + std::string(command) + "'");
  }
  std::vector<std::string> args;
  Options options;
  bool optionsEnd = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      args.emplace_back(arg);
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;  // of --limit=N or -nN
    if (arg.starts_with("--limit=")) {
      name = "--limit";
      value = arg.substr(8);
    } else if (arg == "-c") {
      name = "--count";
    } else if (arg.starts_with("-n")) {
      name = "--limit";
      if (arg.size() > 2) value = arg.substr(2);
    }
    if (name == "--") {
      optionsEnd = true;
    } else if (name == "--help" || name == "-h") {
      return printText(kHelp);
    } else if (!takes(command, name)) {
      badArguments("unknown option '" + std::string(arg) + "' for " + std::string(command));
    } else if (name == "--count") {
      options.count = true;
    } else if (name == "--limit") {
      if (!value) {
        if (i + 1 == argc) badArguments(std::string(arg) + " needs a number");
        value = argv[++i];
      }
      options.limit = parseLimit(*value);
    } else if (name == "--raw") {
      options.raw = true;
    } else if (name == "--verify") {
      options.verify = true;
    } else {
      options.sorted = true;
    }
  }
  if (options.count && options.limit) badArguments("--count and --limit do not go together");
  if (command == "build") return options.sorted ? buildSorted(args) : build(args);
  if (command == "query") return query(args, options);
  if (command == "contains") return contains(args, options);
  if (command == "longest") return longest(args, options);
  if (command == "merge") return merge(args);
  if (command == "check") return check(args);
  return stats(args);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe and a file-size limit come back from write(2) as EPIPE and EFBIG, and end the run
  // with a message (or, for a reader that stopped listening, quietly), never by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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
