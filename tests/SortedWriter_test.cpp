// SortedWriter: the file written from keys in ascending order is byte for byte the one saveFile writes
// for fromList of the keys, for a table of key sets and for both kinds of target; keys out of order,
// duplicates, abandoned writers and outputs that fail; the scratch files it spills to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/detail/Scratch.hpp"
#include "tests/SmallStack.hpp"
#include "tests/oracle/FileSizeLimit.hpp"
#include "tests/oracle/TestDirectory.hpp"

namespace stringset {
namespace {

namespace fs = std::filesystem;

using Keys = std::vector<std::string>;

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The keys in ascending unsigned-byte order (std::string compares bytes as unsigned), once each.
Keys sortedUnique(Keys keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

/// A directory of its own for each test, removed at the end.
class SortedWriterTest : public oracle::TestDirectory {
 protected:
  SortedWriterTest() : TestDirectory("stringset-sorted-test") {}
  /// Writes `keys` (ascending) to `file` through a SortedWriter.
  static void writeSorted(const Keys& keys, const fs::path& file) {
    SortedWriter writer(file);
    for (const std::string& k : keys) writer.add(k);
    writer.finish();
  }
};

// ---------------------------------------------------------------------------------------------------
// The same bytes as saveFile of fromList

/// A byte order that puts 0x00, 0x7F, 0x80 and 0xFF on the edges of signed and unsigned comparison.
constexpr char kAlphabet[] = {'a', 'b', '\x00', '\x7f', '\x80', '\xff'};

Keys randomKeys(unsigned seed, int count, std::size_t maxLen, bool anyByte) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> len(1, maxLen);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  Keys keys;
  for (int i = 0; i < count; ++i) {
    std::string key(len(rng), '\0');
    for (char& c : key) c = anyByte && pick(rng) < 2 ? static_cast<char>(byte(rng)) : kAlphabet[pick(rng)];
    keys.push_back(key);
  }
  return keys;
}

struct KeySet {
  const char* name;
  std::function<Keys()> make;
};

const KeySet kKeySets[] = {
    {"NoKey", [] { return Keys{}; }},
    {"OneKey", [] { return Keys{"k"}; }},
    {"TheEmptyKeyAlone", [] { return Keys{""}; }},
    {"TheEmptyKeyAmongOthers",
     [] {
       return Keys{"", "a", "ab", "b"};
     }},
    {"OneByteKeys",
     [] {
       return Keys{"\x00", "\xff", "a"};
     }},
    {"SmallAlphabet", [] { return randomKeys(1, 3000, 8, false); }},
    {"BinaryKeys", [] { return randomKeys(2, 3000, 24, true); }},
    {"ManyShortKeys", [] { return randomKeys(3, 20000, 4, true); }},
    {"KeysThatArePrefixesOfOthers",
     [] {
       Keys keys;
       for (std::size_t n = 1; n <= 300; ++n) {
         keys.emplace_back(n, 'p');
         keys.push_back(std::string(n, 'p') + "q");
         if (n % 7 == 0) keys.push_back(std::string(n, 'p') + std::string(n, '\0'));
       }
       return keys;
     }},
    {"AChain10000Deep",
     [] {
       Keys keys;
       for (std::size_t n = 1; n <= 10000; ++n) keys.emplace_back(n, 'a');
       return keys;
     }},
    {"ALongKeyBranchingEvery1000Bytes",
     [] {
       const std::string trunk(100000, 'x');
       Keys keys{trunk};
       for (std::size_t d = 1000; d < trunk.size(); d += 1000) keys.push_back(trunk.substr(0, d) + "y");
       return keys;
     }},
    {"ALabelThatNeedsFourByteNumbers",
     [] {
       return Keys{"x" + std::string(70000, 'y'), "xa", "b"};
     }},
    {"KeysLongerThanTheReadWindow",
     [] {
       const std::string big(3u << 20, 'm');
       return Keys{big, big + "n", big.substr(0, 2u << 20) + "z", "m", "mm"};
     }},
    {"WideNodesOf256Entries",
     [] {
       Keys keys;
       for (int a = 0; a < 256; ++a) {
         keys.emplace_back(1, static_cast<char>(a));
         for (int b = 0; b < 256; ++b) keys.push_back({static_cast<char>(a), static_cast<char>(b)});
       }
       return keys;
     }},
    {"ZeroPaddedNumbers",
     [] {
       Keys keys;
       char buf[16];
       for (int i = 0; i < 100000; ++i) {
         std::snprintf(buf, sizeof buf, "%06d", i);
         keys.emplace_back(buf);
       }
       return keys;
     }},
};

class SameBytes : public SortedWriterTest, public ::testing::WithParamInterface<KeySet> {};

TEST_P(SameBytes, AsSaveFileOfFromList) {
  const Keys keys = GetParam().make();
  const StringSet set = fromList(keys);
  saveFile(set, path("expected"));
  const std::string expected = readBytes(path("expected"));
  const Keys sorted = sortedUnique(keys);

  // To a file, each key handed over twice, and empty keys besides: those add nothing.
  {
    SortedWriter writer(path("set"));
    EXPECT_FALSE(writer.add(""));
    for (const std::string& k : sorted) {
      EXPECT_EQ(writer.add(k), !k.empty());
      EXPECT_FALSE(writer.add(k));
      EXPECT_FALSE(writer.add(""));
    }
    EXPECT_EQ(writer.size(), set.size());
    writer.finish();
    EXPECT_TRUE(writer.finished());
  }
  EXPECT_TRUE(readBytes(path("set")) == expected);  // not EXPECT_EQ, which would print megabytes
  EXPECT_EQ(entries(), (std::vector<std::string>{"expected", "set"}));

  // To a stream, which is not seekable, with the temporaries in the test's directory: they have no
  // names there even while the writer works.
  std::ostringstream out;
  {
    SortedWriter writer(out, dir_);
    for (const std::string& k : sorted) writer.add(k);
    EXPECT_EQ(entries(), (std::vector<std::string>{"expected", "set"}));
    writer.finish();
  }
  EXPECT_TRUE(out.str() == expected);
  EXPECT_EQ(entries(), (std::vector<std::string>{"expected", "set"}));
}

INSTANTIATE_TEST_SUITE_P(KeySets, SameBytes, ::testing::ValuesIn(kKeySets),
                         [](const ::testing::TestParamInfo<KeySet>& info) { return info.param.name; });

// Random sets of every size and shape: few or many keys, short or long, from a tiny alphabet (deep,
// narrow tries) or from every byte (wide ones). Three writers agree on each: save of the set in the
// shape that insertions and removals leave, save of fromList of its keys, and the keys streamed to
// a SortedWriter; and loading the image gives fromList's shape.
class RandomSets : public ::testing::TestWithParam<unsigned> {};

TEST_P(RandomSets, SaveSortedWriterAndFromListAgree) {
  const unsigned seed = GetParam();
  std::mt19937 rng(seed);
  const int count = static_cast<int>(rng() % (seed % 4 == 0 ? 20000 : 500));
  const std::size_t maxLen = 1 + rng() % (seed % 3 == 0 ? 300 : 12);
  Keys keys = randomKeys(seed, count, maxLen, seed % 2 == 0);
  // Built by insertion in a shuffled order, with a third more keys inserted and removed again, so
  // that its shape is seldom fromList's.
  std::shuffle(keys.begin(), keys.end(), rng);
  const Keys extra = randomKeys(seed + 1000, count / 3, maxLen, seed % 2 == 0);
  StringSet edited;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    edited = insert(edited, keys[i]);
    if (i < extra.size()) edited = insert(edited, extra[i]);
  }
  const std::set<std::string> kept(keys.begin(), keys.end());
  for (const std::string& k : extra) {
    if (kept.count(k) == 0) edited = remove(edited, k);
  }
  const StringSet listed = fromList(keys);
  ASSERT_EQ(edited, listed);

  std::ostringstream expected;
  save(listed, expected);
  std::ostringstream saved;
  save(edited, saved);
  std::ostringstream out;
  SortedWriter writer(out);
  for (const std::string& k : sortedUnique(keys)) writer.add(k);
  writer.finish();
  const std::string trace = std::to_string(count) + " keys of up to " + std::to_string(maxLen) + " bytes";
  EXPECT_TRUE(saved.str() == expected.str()) << trace;
  EXPECT_TRUE(out.str() == expected.str()) << trace;
  std::istringstream in(out.str());
  EXPECT_TRUE(equal(load(in), listed)) << trace;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSets, ::testing::Range(1u, 41u));

TEST_F(SortedWriterTest, ADeepChainOnASmallStack) {
  Keys keys;
  for (std::size_t n = 1; n <= 5000; ++n) keys.emplace_back(n, 'c');
  testing::runWithSmallStack([&] { writeSorted(keys, path("chain")); });
  const MappedStringSet mapped(path("chain"));
  mapped.verify();
  EXPECT_EQ(mapped.stats().height, keys.size());
  EXPECT_EQ(mapped.size(), keys.size());
}

// Direct writes, as saveFile makes them: into a FIFO (not seekable: the checksum is found in a pass
// of its own) and into a regular file rewritten in place (seekable); a FIFO is refused otherwise.
TEST_F(SortedWriterTest, DirectWritesIntoAFifoAndAFile) {
  Keys keys;
  for (int i = 0; i < 50000; ++i) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "k" + std::string.
    std::string key = "k";
    key += std::to_string(100000 + i);
    keys.push_back(key);
  }
  saveFile(fromList(keys), path("expected"));
  const std::string expected = readBytes(path("expected"));

  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  EXPECT_THROW(SortedWriter refused(path("fifo")), std::system_error);
  std::string got;
  std::thread reader([&] { got = readBytes(path("fifo")); });
  {
    SortedWriter writer(path("fifo"), SaveOptions{true});
    for (const std::string& k : keys) writer.add(k);
    writer.finish();
  }
  reader.join();
  EXPECT_TRUE(got == expected);

  writeBytes(path("in-place"), "old bytes");
  {
    SortedWriter writer(path("in-place"), SaveOptions{true});
    for (const std::string& k : keys) writer.add(k);
    writer.finish();
  }
  EXPECT_TRUE(readBytes(path("in-place")) == expected);
  EXPECT_EQ(entries(), (std::vector<std::string>{"expected", "fifo", "in-place"}));
}

// ---------------------------------------------------------------------------------------------------
// Keys out of order, duplicates, abandoned writers

TEST_F(SortedWriterTest, KeysOutOfOrderAreRefusedAndTheWriterGoesOn) {
  writeSorted({"old"}, path("set"));
  const std::string before = readBytes(path("set"));
  SortedWriter writer(path("set"));
  EXPECT_TRUE(writer.add("b"));
  EXPECT_TRUE(writer.add("bb"));
  // Less than the key before: a prefix comes first, and bytes compare unsigned (0xFF after 'c').
  const auto expectRefused = [&writer](const std::string& less) {
    try {
      writer.add(less);
      ADD_FAILURE() << "no std::invalid_argument for a key of " << less.size() << " bytes";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("out of order"), std::string::npos) << e.what();
    }
  };
  for (const char* less : {"a", "b", "ba", "\x01zzzz"}) expectRefused(less);
  expectRefused(std::string(1, '\0'));
  EXPECT_EQ(writer.size(), 2U);
  EXPECT_FALSE(writer.finished());
  EXPECT_TRUE(writer.add("bc"));
  EXPECT_TRUE(writer.add("\xff"));
  for (const char* less : {"c", "\x80", "\xfe\xff"}) expectRefused(less);
  EXPECT_EQ(writer.size(), 4U);
  EXPECT_EQ(readBytes(path("set")), before);  // nothing replaced before finish()
  writer.finish();
  saveFile(fromList({"b", "bb", "bc", "\xff"}), path("expected"));
  EXPECT_EQ(readBytes(path("set")), readBytes(path("expected")));
}

TEST_F(SortedWriterTest, AnAbandonedWriterLeavesTheDirectoryAsItWas) {
  writeSorted({"kept"}, path("set"));
  const std::string before = readBytes(path("set"));
  for (const bool outOfOrder : {false, true}) {
    SortedWriter writer(path("set"));
    for (int i = 0; i < 10000; ++i) writer.add("key-" + std::to_string(100000 + i));
    if (outOfOrder) {
      EXPECT_THROW(writer.add("a"), std::invalid_argument);
    }
  }
  {
    std::ostringstream out;
    SortedWriter writer(out, dir_);
    writer.add("x");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"set"});
  EXPECT_EQ(readBytes(path("set")), before);
}

// A process killed half way, by a signal it does not catch: after its keys went to the spool (by
// SIGKILL), and while finish() writes the new file (by SIGXFSZ, the file-size limit's signal, left to
// end the process). No file of its own has a name, so the directory is as it was.
TEST_F(SortedWriterTest, AKilledProcessLeavesNothingBehind) {
  writeSorted({"kept"}, path("set"));
  const std::string before = readBytes(path("set"));
  for (const int signal : {SIGKILL, SIGXFSZ}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      ::signal(SIGXFSZ, SIG_DFL);
      SortedWriter writer(path("set"));
      if (signal == SIGKILL) {
        for (int i = 0; i < 200000; ++i) writer.add("key-" + std::to_string(1000000 + i));
        ::kill(::getpid(), SIGKILL);
      }
      // One long key: the temporaries stay under the limit, the file with its header does not.
      writer.add(std::string(100000, 'k'));
      rlimit small{};
      ::getrlimit(RLIMIT_FSIZE, &small);
      small.rlim_cur = 100040;
      ::setrlimit(RLIMIT_FSIZE, &small);
      writer.finish();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(entries(), std::vector<std::string>{"set"});
    EXPECT_EQ(readBytes(path("set")), before);
  }
}

TEST_F(SortedWriterTest, NothingMoreAfterFinishOrAMove) {
  std::ostringstream out;
  SortedWriter writer(out, dir_);
  writer.add("a");
  SortedWriter moved(std::move(writer));
  EXPECT_TRUE(writer.finished());  // NOLINT(bugprone-use-after-move): a moved-from writer is spent
  EXPECT_THROW(writer.add("b"), std::logic_error);
  EXPECT_EQ(moved.size(), 1U);
  moved.add("b");
  moved.finish();
  EXPECT_THROW(moved.add("c"), std::logic_error);
  EXPECT_THROW(moved.finish(), std::logic_error);
  std::ostringstream expected;
  save(fromList({"a", "b"}), expected);
  EXPECT_EQ(out.str(), expected.str());
}

// ---------------------------------------------------------------------------------------------------
// Outputs that fail

TEST_F(SortedWriterTest, TargetsThatCannotBeWritten) {
  try {
    SortedWriter writer(path("no-such-dir") / "set");
    ADD_FAILURE() << "no std::system_error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::no_such_file_or_directory)) << e.what();
    EXPECT_NE(std::string(e.what()).find("no-such-dir"), std::string::npos) << e.what();
  }
  std::ostringstream out;
  EXPECT_THROW(SortedWriter writer(out, path("no-such-dir")), std::system_error);
  EXPECT_TRUE(entries().empty());
}

TEST_F(SortedWriterTest, AStreamThatFails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::ofstream full("/dev/full", std::ios::binary);
  ASSERT_TRUE(full.is_open());
  SortedWriter writer(full, dir_);
  for (int i = 0; i < 20000; ++i) writer.add("key-" + std::to_string(100000 + i));
  EXPECT_THROW(writer.finish(), std::ios_base::failure);
  EXPECT_TRUE(writer.finished());
  EXPECT_TRUE(entries().empty());

  // A stream that throws passes its exception through.
  std::ofstream throwing("/dev/full", std::ios::binary);
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  SortedWriter second(throwing, dir_);
  for (int i = 0; i < 20000; ++i) second.add("key-" + std::to_string(100000 + i));
  EXPECT_THROW(second.finish(), std::ios_base::failure);
}

// A full disk, as a file-size limit gives it, at each of the three files a build writes: the spilled
// keys, the records, the set's file. The error names the file and the reason, every temporary goes,
// and the file that was under the name stays as it was.
struct FullDisk {
  const char* name;
  std::function<Keys()> keys;  // ascending
  rlim_t limit;
  const char* fails;  // "" for the set's file, else what the temporary that fails holds
};

const FullDisk kFullDisks[] = {
    {"TheKeys",
     [] {
       Keys keys;
       for (int i = 0; i < 400000; ++i) keys.push_back("key-" + std::to_string(1000000 + i));
       return keys;
     },
     rlim_t{1} << 16, "the keys"},
    // Every key of 16 bytes 'a' and 'b': a node for each two keys, so the records outgrow the keys.
    {"TheRecords",
     [] {
       Keys keys;
       for (unsigned bits = 0; bits < (1u << 16); ++bits) {
         std::string key(16, 'a');
         for (unsigned i = 0; i < 16; ++i) key[15 - i] = static_cast<char>('a' + ((bits >> i) & 1));
         keys.push_back(key);
       }
       return keys;
     },
     400000, "the records"},
    // One long key: the file is its header larger than the temporaries.
    {"TheFile", [] { return Keys{std::string(100000, 'k')}; }, 100040, ""},
};

class FullDiskTest : public SortedWriterTest, public ::testing::WithParamInterface<FullDisk> {};

TEST_P(FullDiskTest, FailsCleanly) {
  writeSorted({"kept"}, path("set"));
  const std::string before = readBytes(path("set"));
  const Keys keys = GetParam().keys();
  std::optional<std::system_error> error;
  {
    const oracle::FileSizeLimit limit(GetParam().limit);
    ASSERT_TRUE(limit.ok());
    try {
      SortedWriter writer(path("set"));
      for (const std::string& k : keys) writer.add(k);
      writer.finish();
    } catch (const std::system_error& e) {
      error = e;
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), std::make_error_code(std::errc::file_too_large)) << error->what();
  const std::string fails = GetParam().fails;
  const std::string named = fails.empty()
                                ? "cannot write " + path("set").string()
                                : "cannot write a temporary file (" + fails + ") in " + dir_.string();
  EXPECT_EQ(std::string(error->what()).rfind(named, 0), 0U) << error->what();
  EXPECT_EQ(entries(), std::vector<std::string>{"set"});
  EXPECT_EQ(readBytes(path("set")), before);
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDiskTest, ::testing::ValuesIn(kFullDisks),
                         [](const ::testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Scratch files

// Units of every size read back from the end through a window far smaller than many of them, and
// numbers of every width; by either way of making the file, neither of which leaves a name behind.
TEST_F(SortedWriterTest, ScratchFilesReadBackFromTheEnd) {
  for (const bool unnamed : {true, false}) {
    detail::ScratchFile file(dir_, "units", unnamed);
    EXPECT_TRUE(entries().empty());
    std::mt19937 rng(7);
    std::vector<std::string> units;
    for (int i = 0; i < 2000; ++i) {
      std::string unit(rng() % (i % 10 == 0 ? 5000 : 40), '\0');
      for (char& c : unit) c = static_cast<char>(rng());
      file.append(unit.data(), unit.size());
      file.appendBackVarint(unit.size());
      units.push_back(unit);
    }
    const std::uint64_t numbers[] = {0, 1, 127, 128, 16383, 16384, 1ull << 35, ~0ull};
    for (const std::uint64_t v : numbers) file.appendBackVarint(v);
    file.seal();
    detail::BackwardReader in(file, 97);
    for (int i = 7; i >= 0; --i) EXPECT_EQ(in.backVarint(), numbers[i]);
    for (std::size_t i = units.size(); i-- > 0;) {
      const std::uint64_t n = in.backVarint();
      ASSERT_EQ(n, units[i].size());
      std::string got;
      in.take(n, [&got](const unsigned char* p, std::size_t size) {
        got.append(reinterpret_cast<const char*>(p), size);
      });
      ASSERT_EQ(got, units[i]) << i;
    }
    EXPECT_TRUE(in.atStart());
    EXPECT_THROW(in.byte(), std::system_error);
  }
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace stringset
