// Sets on disk: saving, loading and mapping round trips against the in-memory set, the canonical
// bytes, a table of damaged images, deep chains on a small stack, and writes that fail.
#include "stringset/File.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Crc32c.hpp"
#include "stringset/detail/Image.hpp"
#include "stringset/detail/Invariants.hpp"
#include "tests/SmallStack.hpp"
#include "tests/oracle/FileSizeLimit.hpp"
#include "tests/oracle/Inputs.hpp"
#include "tests/oracle/TestDirectory.hpp"

namespace stringset {
namespace {

namespace fs = std::filesystem;
namespace image = detail::image;

// A small alphabet forces shared prefixes; 0x00, 0x7F, 0x80 and 0xFF test unsigned byte order.
constexpr std::string_view kAlphabet("ab\x00\x7f\x80\xff", 6);
using oracle::randomKey;

std::vector<std::string> keysOf(const StringSet& set) { return {set.begin(), set.end()}; }

/// `stem` followed by `i` in decimal (appended: g++ 12 warns falsely on a short literal + string).
std::string numbered(const char* stem, int i) {
  std::string out = stem;
  out += std::to_string(i);
  return out;
}

std::string imageOf(const StringSet& set) {
  std::ostringstream out;
  save(set, out);
  return out.str();
}

/// A directory of its own for each test, removed at the end.
class FileTest : public oracle::TestDirectory {
 protected:
  FileTest() : TestDirectory("stringset-file-test") {}
};

// ---------------------------------------------------------------------------------------------------
// Mapped answers against the in-memory set

std::vector<std::string> listed(const MappedStringSet::Range& r) { return {r.begin(), r.end()}; }
std::vector<std::string> listed(const PrefixRange& r) { return {r.begin(), r.end()}; }

/// Probes that matter for `keys`: each key, each of its prefixes (so every point inside an edge), each
/// with every alphabet byte appended or its last byte bumped, the empty string, and random keys.
std::vector<std::string> probesFor(const std::vector<std::string>& keys, std::mt19937& rng,
                                   std::size_t maxLen) {
  std::vector<std::string> probes{"", std::string(1, '\0'), "\x7f", "\x80", "\xff", "\xff\xff"};
  for (const std::string& k : keys) {
    for (std::size_t n = 1; n <= k.size(); ++n) probes.push_back(k.substr(0, n));
    for (const char c : kAlphabet) probes.push_back(k + c);
    std::string bumped = k;
    bumped.back() = static_cast<char>(static_cast<unsigned char>(bumped.back()) + 1);
    probes.push_back(bumped);
  }
  for (int i = 0; i < 50; ++i) probes.push_back(randomKey(rng, {kAlphabet, 1, maxLen + 2}));
  return probes;
}

/// Every query of `mapped` answers as `set` does, for every probe.
void expectSameAnswers(const MappedStringSet& mapped, const StringSet& set,
                       const std::vector<std::string>& probes) {
  ASSERT_EQ(mapped.size(), set.size());
  ASSERT_EQ(mapped.empty(), set.empty());
  ASSERT_EQ(std::vector<std::string>(mapped.begin(), mapped.end()), keysOf(set));
  for (const std::string& p : probes) {
    SCOPED_TRACE(::testing::PrintToString(p));
    ASSERT_EQ(mapped.contains(p), exists(set, p));
    ASSERT_EQ(exists(mapped, p), exists(set, p));
    ASSERT_EQ(countPrefix(mapped, p), countPrefix(set, p));
    const MappedStringSet::Range range = prefixRange(mapped, p);
    ASSERT_EQ(listed(range), listed(prefixRange(set, p)));
    ASSERT_EQ(range.size(), countPrefix(set, p));
    ASSERT_EQ(range.empty(), countPrefix(set, p) == 0);
    const auto lb = lowerBound(mapped, p);
    const auto expected = lowerBound(set, p);
    ASSERT_EQ(lb == mapped.end(), expected == set.end());
    if (expected != set.end()) {
      ASSERT_EQ(*lb, *expected);
      // The bound walks on to the end in order, as the set's does.
      auto it = lb;
      auto jt = expected;
      for (int step = 0; step < 3 && jt != set.end(); ++step, ++it, ++jt) ASSERT_EQ(*it, *jt);
    }
    const std::optional<Key> longest = longestPrefixOf(mapped, p);
    const std::optional<Key> want = longestPrefixOf(set, p);
    ASSERT_EQ(longest.has_value(), want.has_value());
    if (want) {
      ASSERT_EQ(longest->view(), want->view());
    }
  }
}

/// A set drawn from `rng`: a list, then inserts and removals, so its shape is often not canonical.
StringSet randomSet(std::mt19937& rng, std::size_t maxLen, bool& shapedByRemovals) {
  std::vector<std::string> keys;
  const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 60)(rng);
  for (std::size_t i = 0; i < n; ++i) keys.push_back(randomKey(rng, {kAlphabet, 1, maxLen}));
  StringSet set = fromList(keys);
  shapedByRemovals = false;
  for (int i = 0; i < 40; ++i) {
    const std::vector<std::string> now = keysOf(set);
    if (!now.empty() && rng() % 2 == 0) {
      set = remove(set, now[rng() % now.size()]);
      shapedByRemovals = true;
    } else {
      set = insert(set, randomKey(rng, {kAlphabet, 1, maxLen}));
    }
  }
  return set;
}

class RoundTrip : public FileTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RoundTrip, SavedLoadedAndMappedSetsAnswerAsTheSetDoes) {
  std::mt19937 rng(GetParam());
  const std::size_t maxLen = 2 + GetParam() % 6;
  int removalShaped = 0;
  for (int round = 0; round < 12; ++round) {
    bool shaped = false;
    const StringSet set = randomSet(rng, maxLen, shaped);
    removalShaped += shaped && !equal(set, fromList(keysOf(set))) ? 1 : 0;
    const std::vector<std::string> keys = keysOf(set);
    const StringSet canonical = fromList(keys);
    SCOPED_TRACE(dump(set));

    // The image depends on the keys alone.
    const std::string bytes = imageOf(set);
    ASSERT_EQ(bytes, imageOf(canonical));

    // Loading gives the canonical shape.
    std::istringstream in(bytes);
    const StringSet loaded = load(in);
    ASSERT_EQ(detail::checkInvariants(loaded), "");
    ASSERT_TRUE(equal(loaded, canonical)) << dump(loaded);
    ASSERT_EQ(in.peek(), std::char_traits<char>::eof());

    const fs::path file = path("set-" + std::to_string(round));
    saveFile(set, file);
    ASSERT_TRUE(equal(loadFile(file), canonical));
    const MappedStringSet mapped(file);
    mapped.verify();
    ASSERT_TRUE(equal(mapped.toStringSet(), canonical));
    const std::vector<std::string> probes = probesFor(keys, rng, maxLen);
    expectSameAnswers(mapped, set, probes);
    expectSameAnswers(MappedStringSet::fromImage(bytes), set, probes);

    const FileStats stats = mapped.stats();
    EXPECT_EQ(stats.keys, keys.size());
    EXPECT_EQ(stats.imageBytes, bytes.size());
    std::size_t keyBytes = 0;
    std::size_t longest = 0;
    for (const std::string& k : keys) {
      keyBytes += k.size();
      longest = std::max(longest, k.size());
    }
    EXPECT_EQ(stats.keyBytes, keyBytes);
    EXPECT_EQ(stats.longestKey, longest);
  }
  EXPECT_GT(removalShaped, 0) << "no set of this run had a shape that removals left";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoundTrip, ::testing::Range(1u, 21u));

TEST_F(FileTest, TheEmptySet) {
  const std::string bytes = imageOf(empty());
  EXPECT_EQ(bytes.size(), image::kHeaderSize);
  std::istringstream in(bytes);
  EXPECT_TRUE(identical(load(in), empty()));
  saveFile(fromList({"a"}), path("s"));
  saveFile(remove(fromList({"a"}), "a"), path("s"));  // replaces a set with keys
  EXPECT_TRUE(identical(loadFile(path("s")), empty()));
  const MappedStringSet mapped(path("s"));
  mapped.verify();
  EXPECT_EQ(mapped.size(), 0U);
  EXPECT_TRUE(mapped.begin() == mapped.end());
  EXPECT_FALSE(mapped.contains("a"));
  EXPECT_EQ(countPrefix(mapped, ""), 0U);
  EXPECT_TRUE(prefixRange(mapped, "").empty());
  EXPECT_TRUE(lowerBound(mapped, "") == mapped.end());
  EXPECT_FALSE(longestPrefixOf(mapped, "a").has_value());
  EXPECT_TRUE(identical(mapped.toStringSet(), empty()));

  // A default set maps nothing and answers as empty.
  const MappedStringSet none;
  EXPECT_EQ(none.size(), 0U);
  EXPECT_TRUE(none.begin() == none.end());
  EXPECT_TRUE(identical(none.toStringSet(), empty()));
}

// The layout, byte for byte, of one small set (the example of docs/file-format.md).
TEST(FileFormat, TheBytesOfASmallSet) {
  const std::string bytes = imageOf(fromList({"ab", "abc", "abd", "b"}));
  const std::string body(bytes, image::kHeaderSize);
  // root: head (width 1), 2 entries, label size 0, 4 keys, bytes 'a' 'b', refs (end 9, inner) and
  // (end 9, leaf); then "ab": head (width 1, a key), 2 entries, label size 1, "b", 3 keys, bytes 'c'
  // 'd', refs (end 0, leaf) twice; the leaves "abc", "abd" and "b" have empty labels.
  const std::string expected(
      "\x00\x01\x00\x04"
      "ab\x12\x13"
      "\x04\x01\x01"
      "b\x03"
      "cd\x01\x01",
      17);
  EXPECT_EQ(body, expected);
  const image::Header h = image::readHeader(reinterpret_cast<const unsigned char*>(bytes.data()));
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89STRSET\n"));
  EXPECT_EQ(h.version, 1U);
  EXPECT_EQ(h.size, 81U);
  EXPECT_EQ(h.keys, 4U);
  EXPECT_EQ(h.nodes, 2U);
  EXPECT_EQ(h.keyBytes, 9U);
  EXPECT_EQ(h.longest, 3U);
  EXPECT_EQ(h.height, 2U);
  std::string zeroed = bytes;
  zeroed.replace(image::kChecksumAt, 4, 4, '\0');
  EXPECT_EQ(h.checksum, detail::crc32c(0, zeroed.data(), zeroed.size()));
}

TEST(FileFormat, Crc32cOfTheStandardCheckString) {
  // The check value of CRC-32C: the nine digits.
  EXPECT_EQ(detail::crc32c(0, "123456789", 9), 0xE3069283u);
  // Split anywhere, it continues.
  EXPECT_EQ(detail::crc32c(detail::crc32c(0, "12345", 5), "6789", 4), 0xE3069283u);
  const std::string zeros(32, '\0');
  EXPECT_EQ(detail::crc32c(0, zeros.data(), zeros.size()), 0x8A9136AAu);
}

TEST(FileFormat, WidthsGrowWithTheSubtree) {
  // A long leaf label needs a wide node; its bytes still come back exactly.
  const std::string longKey = "x" + std::string(70000, 'y');
  const StringSet set = fromList({longKey, "xa", "b"});
  const std::string bytes = imageOf(set);
  std::istringstream in(bytes);
  EXPECT_TRUE(equal(load(in), set));
  const MappedStringSet mapped = MappedStringSet::fromImage(bytes);
  EXPECT_TRUE(mapped.contains(longKey));
  EXPECT_FALSE(mapped.contains(longKey + "y"));
  EXPECT_EQ(listed(prefixRange(mapped, "xy")), std::vector<std::string>{longKey});
  EXPECT_EQ(countPrefix(mapped, "x"), 2U);
}

// ---------------------------------------------------------------------------------------------------
// Damaged images

/// The image of {"ab", "abc", "abd", "b"} (see TheBytesOfASmallSet): the root at 64, its bytes at 68,
/// its refs at 70 and 71, the node "ab" at 72 with its label size at 74, count at 76, refs at 79, 80.
std::string smallImage() { return imageOf(fromList({"ab", "abc", "abd", "b"})); }

/// `bytes` with its checksum made right again, so that a check gets past it to the damage.
std::string resealed(std::string bytes) {
  bytes.replace(image::kChecksumAt, 4, 4, '\0');
  const std::uint32_t crc = detail::crc32c(0, bytes.data(), bytes.size());
  image::writeLE(reinterpret_cast<unsigned char*>(bytes.data()) + image::kChecksumAt, crc, 4);
  return bytes;
}

std::string withByte(std::string bytes, std::size_t at, unsigned char value) {
  bytes.replace(at, 1, 1, static_cast<char>(value));
  return bytes;
}

std::string withField(std::string bytes, std::size_t at, std::uint64_t value) {
  image::writeLE(reinterpret_cast<unsigned char*>(bytes.data()) + at, value, 8);
  return bytes;
}

struct Damage {
  const char* name;
  std::function<std::string()> bytes;
  const char* reason;  // a part of the expected reason
  std::optional<std::uint64_t> offset;
  bool openFails;  // the mapped set's O(1) open already sees it
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> kTable = {
      {"wrong magic", [] { return withByte(smallImage(), 1, 'X'); },
       "not a stringset file (wrong magic number)", 0, true},
      {"a text file", [] { return std::string("apple\nbanana\n"); }, "not a stringset file", 0, true},
      {"another version", [] { return resealed(withByte(smallImage(), image::kVersionAt, 2)); },
       "format version 2 (this library reads version 1)", image::kVersionAt, true},
      {"wrong checksum", [] { return withByte(smallImage(), 75, 'c'); }, "wrong checksum", image::kChecksumAt,
       false},
      {"size past the end", [] { return resealed(withField(smallImage(), image::kSizeAt, 82)); },
       "truncated: the header gives 82 bytes, the file has 81", 81, true},
      {"size smaller than the header", [] { return resealed(withField(smallImage(), image::kSizeAt, 10)); },
       "image size of 10 bytes, less than itself", image::kSizeAt, true},
      {"bytes after the image", [] { return resealed(smallImage() + "zz"); },
       "2 bytes past the end of the image", 81, true},
      {"no keys but a root", [] { return resealed(withField(smallImage(), image::kKeysAt, 0)); },
       "counts no keys, yet a root record", image::kKeysAt, true},
      {"keys but no root", [] { return resealed(withField(smallImage().substr(0, 64), image::kSizeAt, 64)); },
       "counts 4 keys, yet no root record", image::kKeysAt, true},
      {"header's key count", [] { return resealed(withField(smallImage(), image::kKeysAt, 5)); },
       "the number of keys as 5, the image has 4", image::kKeysAt, false},
      {"header's node count", [] { return resealed(withField(smallImage(), image::kNodesAt, 1)); },
       "the number of nodes as 1, the image has 2", image::kNodesAt, false},
      {"header's key bytes", [] { return resealed(withField(smallImage(), image::kKeyBytesAt, 8)); },
       "the keys' total bytes as 8, the image has more", image::kKeyBytesAt, false},
      {"header's longest key", [] { return resealed(withField(smallImage(), image::kLongestAt, 300)); },
       "the longest key's bytes as 300, the image has 3", image::kLongestAt, false},
      {"header's height", [] { return resealed(withField(smallImage(), image::kHeightAt, 1u << 30)); },
       "the height as 1073741824, the image has 2", image::kHeightAt, false},
      {"reserved flag bits", [] { return resealed(withByte(smallImage(), 72, 0x0C)); },
       "reserved flag bits set", 72, false},
      {"root's reserved flag bits", [] { return resealed(withByte(smallImage(), 64, 0x80)); },
       "the node at byte 64 has reserved flag bits set", 64, true},
      {"root marked as a key", [] { return resealed(withByte(smallImage(), 64, 0x04)); },
       "the root node is marked as a key", 64, true},
      {"root with a label", [] { return resealed(withByte(smallImage(), 66, 1)); },
       "the root node has a label", 66, true},
      {"bytes out of order", [] { return resealed(withByte(withByte(smallImage(), 68, 'b'), 69, 'a')); },
       "entry 1 of the node at byte 64 is out of byte order", 69, false},
      {"a repeated byte", [] { return resealed(withByte(smallImage(), 78, 'c')); },
       "entry 1 of the node at byte 72 is out of byte order", 78, false},
      {"a ref past the node", [] { return resealed(withByte(smallImage(), 71, 2 * 100 + 1)); },
       "entry 1 of the node at byte 64 has a record outside the node's extent", 71, false},
      {"a ref that points back", [] { return resealed(withByte(smallImage(), 71, 2 * 3 + 1)); },
       "entry 1 of the node at byte 64 has a record outside the node's extent or before the entry before it",
       71, false},
      {"a label longer than its node", [] { return resealed(withByte(smallImage(), 74, 200)); },
       "the node at byte 72 does not fit in its extent of 9 bytes", 72, false},
      {"a count too large", [] { return resealed(withByte(smallImage(), 76, 5)); },
       "the node at byte 72 counts 5 keys, its subtree holds 3", 76, false},
      {"the root's count", [] { return resealed(withByte(smallImage(), 67, 0)); },
       "the node at byte 64 counts 0 keys, its subtree holds 4", 67, false},
      {"entries that leave bytes unused",
       [] {
         // The root's last entry ends a byte short of the root's extent.
         std::string b = smallImage() + "q";
         b = withField(b, image::kSizeAt, 82);
         return resealed(b);
       },
       "the entries of the node at byte 64 leave 1 of its bytes unused", 81, false},
      {"a node of one entry that holds no key",
       [] {
         // {"abc", "b"} with "ab" as a node of one entry: root ('a' -> node "ab", 'b' -> leaf), then
         // the node: no key, label "b", 1 key, byte 'c', a leaf ending at 0.
         std::string b = imageOf(fromList({"abc", "b"})).substr(0, 64);
         b += std::string(
             "\x00\x01\x00\x02"
             "ab\x0e\x0f"
             "\x00\x00\x01"
             "b\x01"
             "c\x01",
             15);
         b = withField(b, image::kSizeAt, b.size());
         b = withField(b, image::kNodesAt, 2);
         b = withField(b, image::kHeightAt, 2);
         return resealed(b);
       },
       "the node at byte 72 holds no key and has one entry (not the canonical shape)", 72, false},
      {"an empty image that claims nodes",
       [] {
         std::string b = imageOf(StringSet());
         for (const std::size_t at :
              {image::kNodesAt, image::kKeyBytesAt, image::kLongestAt, image::kHeightAt})
           b = withField(b, at, 3);
         return resealed(b);
       },
       "the number of nodes as 3, the image has 0", image::kNodesAt, false},
      {"an empty image that claims a height",
       [] { return resealed(withField(imageOf(StringSet()), image::kHeightAt, 1)); },
       "the height as 1, the image has 0", image::kHeightAt, false},
      {"a record wider than its numbers need",
       [] {
         // {"a", "b"}: the root in 2-byte numbers (head 01, fan 01, label size, count, bytes, two refs).
         std::string b = imageOf(fromList({"a", "b"})).substr(0, 64);
         b += std::string(
             "\x01\x01\x00\x00\x02\x00"
             "ab"
             "\x01\x00\x01\x00",
             12);
         b = withField(b, image::kSizeAt, b.size());
         return resealed(b);
       },
       "the node at byte 64 is written in 2-byte numbers where 1-byte ones hold them", 64, false},
  };
  return kTable;
}

/// Runs every query on a damaged set: none may crash, hang or read outside the image (the sanitizer
/// builds watch the last).
void queryEverything(const MappedStringSet& set) {
  std::size_t n = 0;
  for (auto it = set.begin(); it != set.end() && n < 1000; ++it) ++n;
  for (const char* probe : {"", "a", "ab", "abc", "abd", "abz", "b", "ba", "c", "\xff"}) {
    (void)set.contains(probe);
    (void)countPrefix(set, probe);
    for (auto it = lowerBound(set, probe); it != set.end() && n < 2000; ++it) ++n;
    for (const std::string_view key : prefixRange(set, probe)) n += key.size() > 0 ? 1 : 0;
    (void)longestPrefixOf(set, probe);
    // The reads that walk back, count or select.
    const MappedStringSet::Range range = prefixRange(set, probe);
    for (auto it = range.end(); it != range.begin() && n < 3000; ++n) --it;
    for (auto it = upperBound(set, probe); it != set.end() && n < 4000; ++it) ++n;
    n += rank(set, probe);
    n += getPrefixList(set, probe).size();
    for (const std::string_view p : prefixesOf(set, probe)) n += p.size();
  }
  for (auto it = set.end(); it != set.begin() && n < 6000; ++n) --it;
  for (std::size_t i = 0; i < set.size() && i < 100; ++i) {
    try {
      n += nth(set, i).view().size();
    } catch (const std::out_of_range&) {  // counts that do not add up
    }
  }
  (void)(set == set);
  (void)(set == StringSet());
  std::size_t differences = 0;
  diff(set, fromList({"a", "abc"}), [&](std::string_view, DiffSide) { return ++differences < 100; });
  (void)setUnion(set, fromList({"b"}));
}

TEST_F(FileTest, DamagedImagesAreRejectedWithTheirReason) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.name);
    const std::string bytes = d.bytes();
    const fs::path file = path("damaged");
    writeBytes(file, bytes);
    const auto expectFault = [&](const std::function<void()>& run, const std::string& fileName) {
      try {
        run();
        ADD_FAILURE() << "no FormatError";
      } catch (const FormatError& e) {
        EXPECT_NE(e.reason().find(d.reason), std::string::npos) << e.what();
        EXPECT_EQ(e.file(), fileName);
        EXPECT_EQ(e.offset(), d.offset) << e.what();
        std::string what = fileName + ": " + e.reason();
        if (d.offset) what += " at byte " + std::to_string(*d.offset);
        EXPECT_EQ(e.what(), what);
      }
    };
    expectFault([&] { (void)loadFile(file); }, file.string());
    if (std::string(d.name) != "bytes after the image" && std::string(d.name) != "size past the end") {
      // A stream gives its one image, whatever follows; a short one is a different message.
      expectFault(
          [&] {
            std::istringstream in(bytes);
            (void)load(in);
          },
          "<stream>");
    }
    if (d.openFails) {
      expectFault([&] { const MappedStringSet m(file); }, file.string());
      expectFault([&] { (void)MappedStringSet::fromImage(bytes, "bytes"); }, "bytes");
    } else {
      // The O(1) open does not see it; a whole check does, and queries stay safe meanwhile.
      const MappedStringSet m(file);
      expectFault([&] { m.verify(); }, file.string());
      expectFault([&] { (void)m.toStringSet(); }, file.string());
      queryEverything(m);
    }
  }
}

TEST_F(FileTest, TruncatedAtEveryLength) {
  const std::string bytes = smallImage();
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const std::string cut = bytes.substr(0, n);
    const fs::path file = path("cut");
    writeBytes(file, cut);
    const std::string reason =
        n < image::kHeaderSize ? "truncated: " + std::to_string(n) + " bytes, shorter than the 64-byte header"
                               : "truncated: the header gives 81 bytes, the file has " + std::to_string(n);
    for (int how = 0; how < 3; ++how) {
      try {
        if (how == 0) (void)loadFile(file);
        if (how == 1) const MappedStringSet m(file);
        if (how == 2) {
          std::istringstream in(cut);
          (void)load(in);
        }
        ADD_FAILURE() << "no FormatError, way " << how;
      } catch (const FormatError& e) {
        if (how < 2 || n < image::kHeaderSize) {
          EXPECT_EQ(e.reason(), reason);
        } else {
          EXPECT_EQ(e.reason(),
                    "truncated: the header gives 81 bytes, the stream ends after " + std::to_string(n));
        }
        EXPECT_EQ(e.offset(), n);
      }
    }
  }
}

TEST_F(FileTest, FilesThatCannotBeRead) {
  const auto expectSystemError = [](const std::function<void()>& run, std::errc code,
                                    const std::string& what) {
    try {
      run();
      ADD_FAILURE() << "no std::system_error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(code)) << e.what();
      EXPECT_EQ(std::string(e.what()), what);
    }
  };
  const fs::path missing = path("missing");
  expectSystemError([&] { (void)loadFile(missing); }, std::errc::no_such_file_or_directory,
                    "cannot open " + missing.string() + ": No such file or directory");
  expectSystemError([&] { const MappedStringSet m(missing); }, std::errc::no_such_file_or_directory,
                    "cannot open " + missing.string() + ": No such file or directory");
  expectSystemError([&] { (void)loadFile(dir_); }, std::errc::is_a_directory,
                    "cannot read " + dir_.string() + ": Is a directory");
  expectSystemError([&] { const MappedStringSet m(dir_); }, std::errc::is_a_directory,
                    "cannot map " + dir_.string() + ": Is a directory");
  // Not a regular file: a character device is neither mapped nor read.
  try {
    const MappedStringSet m("/dev/null");
    ADD_FAILURE() << "no FormatError";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.reason(), "not a regular file (a character device), so it cannot be mapped");
  }
  try {
    (void)loadFile("/dev/null");
    ADD_FAILURE() << "no FormatError";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.reason(), "not a regular file (a character device), so it cannot be read as a set");
  }
}

/// A stream buffer that fails every read or write.
class FailingBuf : public std::streambuf {
 protected:
  int_type overflow(int_type /*c*/) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* /*s*/, std::streamsize /*n*/) override { return 0; }
  int_type underflow() override { throw std::runtime_error("device gone"); }
};

TEST_F(FileTest, StreamsThatFail) {
  const StringSet set = fromList({"a", "b"});
  FailingBuf buf;
  std::ostream out(&buf);
  EXPECT_THROW(save(set, out), std::ios_base::failure);
  std::istream in(&buf);
  EXPECT_THROW((void)load(in), std::ios_base::failure);
  // A stream that throws itself is passed through.
  std::ostream throwing(&buf);
  throwing.exceptions(std::ios_base::badbit);
  EXPECT_THROW(save(set, throwing), std::ios_base::failure);
  if (::access("/dev/full", W_OK) == 0) {
    std::ofstream full("/dev/full", std::ios::binary);
    EXPECT_THROW(save(fromList({"a"}), full), std::ios_base::failure);
  }
}

TEST_F(FileTest, StreamsHoldOneImageAfterAnother) {
  const StringSet first = fromList({"one", "two"});
  const StringSet second = fromList({"three"});
  std::stringstream both;
  save(first, both);
  save(empty(), both);
  save(second, both);
  both << "tail";
  EXPECT_TRUE(equal(load(both), first));
  EXPECT_TRUE(identical(load(both), empty()));
  EXPECT_TRUE(equal(load(both), second));
  std::string rest;
  both >> rest;
  EXPECT_EQ(rest, "tail");
}

// A stream that claims a huge image holds only what it holds: the loader's memory follows the bytes.
TEST_F(FileTest, AHugeClaimedSizeReadsOnlyWhatIsThere) {
  std::string bytes = resealed(withField(smallImage(), image::kSizeAt, std::uint64_t{1} << 60));
  std::istringstream in(bytes);
  try {
    (void)load(in);
    ADD_FAILURE() << "no FormatError";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.reason(), "truncated: the header gives 1152921504606846976 bytes, the stream ends after 81");
  }
}

// ---------------------------------------------------------------------------------------------------
// Saving to files

TEST_F(FileTest, SaveFileReplacesAtomicallyAndLeavesNoTemporary) {
  const fs::path file = path("set");
  saveFile(fromList({"old", "keys"}), file);
  saveFile(fromList({"new"}), file);
  EXPECT_EQ(keysOf(loadFile(file)), std::vector<std::string>{"new"});
  EXPECT_EQ(entries(), std::vector<std::string>{"set"});
  // A mapping of the old file stays valid while the new one takes its name.
  const MappedStringSet before(file);
  saveFile(fromList({"newer", "still"}), file);
  EXPECT_EQ(std::vector<std::string>(before.begin(), before.end()), std::vector<std::string>{"new"});
  EXPECT_EQ(MappedStringSet(file).size(), 2U);
  // The mode is that of any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(file).permissions()), 0666 & ~mask);
  // A relative name works in the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  saveFile(fromList({"here"}), "relative");
  fs::current_path(cwd);
  EXPECT_EQ(keysOf(loadFile(path("relative"))), std::vector<std::string>{"here"});
}

TEST_F(FileTest, SaveFileFailuresLeaveNothingBehind) {
  const StringSet set = fromList({"a", "b"});
  const auto expectSystemError = [&](const fs::path& target, std::errc code) {
    try {
      saveFile(set, target);
      ADD_FAILURE() << "no std::system_error for " << target;
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(code)) << e.what();
      EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
  };
  expectSystemError(path("no-such-dir") / "set", std::errc::no_such_file_or_directory);
  writeBytes(path("plain"), "x");
  expectSystemError(path("plain") / "set", std::errc::not_a_directory);
  fs::create_directory(path("taken"));
  fs::create_directory(path("taken") / "inside");
  expectSystemError(path("taken"), std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(path("taken") / "inside"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "taken"}));
  if (::geteuid() != 0) {
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    expectSystemError(path("locked") / "set", std::errc::permission_denied);
  }
}

// A full disk, as a file-size limit gives it: the write fails part way, the temporary goes, and the
// file that was under the name stays as it was.
TEST_F(FileTest, SaveFileOnAFullDisk) {
  const fs::path file = path("set");
  saveFile(fromList({"kept"}), file);
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back(numbered("key-", i));
  const StringSet big = fromList(many);

  std::optional<std::system_error> error;
  {
    const oracle::FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    try {
      saveFile(big, file);
    } catch (const std::system_error& e) {
      error = e;
    }
  }
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(std::string(error->what()), "cannot write " + file.string() + ": File too large");
  EXPECT_EQ(entries(), std::vector<std::string>{"set"});
  EXPECT_EQ(keysOf(loadFile(file)), std::vector<std::string>{"kept"});
}

// ---------------------------------------------------------------------------------------------------
// Deep chains, sharing, threads

TEST_F(FileTest, ADeepChainOnASmallStack) {
  constexpr std::size_t kDepth = 20000;
  std::vector<std::string> keys;
  for (std::size_t n = 1; n <= kDepth; ++n) keys.emplace_back(n, 'a');
  const StringSet set = fromList(keys);
  const fs::path file = path("chain");
  testing::runWithSmallStack([&] {
    saveFile(set, file);
    EXPECT_TRUE(equal(loadFile(file), set));
    const MappedStringSet mapped(file);
    mapped.verify();
    EXPECT_EQ(mapped.stats().height, kDepth);
    EXPECT_TRUE(mapped.contains(keys.back()));
    EXPECT_FALSE(mapped.contains(keys.back() + "a"));
    EXPECT_EQ(countPrefix(mapped, std::string(100, 'a')), kDepth - 99);
    std::size_t n = 0;
    for (const std::string_view key : mapped) {
      ++n;
      if (key.size() != n) {
        ADD_FAILURE() << "key " << n << " has " << key.size() << " bytes";
        break;
      }
    }
    EXPECT_EQ(n, kDepth);
    EXPECT_EQ((*lowerBound(mapped, std::string(500, 'a') + "\x01")).size(), 501U);
    EXPECT_TRUE(lowerBound(mapped, std::string(500, 'a') + "b") == mapped.end());
    EXPECT_TRUE(lowerBound(mapped, std::string(kDepth, 'a') + "b") == mapped.end());
    EXPECT_EQ(longestPrefixOf(mapped, std::string(kDepth + 5, 'a'))->size(), kDepth);
    EXPECT_EQ(listed(prefixRange(mapped, std::string(kDepth - 2, 'a'))).size(), 3U);
    EXPECT_TRUE(equal(mapped.toStringSet(), set));
  });
}

TEST_F(FileTest, CopiesShareTheMappingAndOutliveTheOriginal) {
  saveFile(fromList({"x", "xy", "z"}), path("set"));
  std::optional<MappedStringSet> original(std::in_place, path("set"));
  const MappedStringSet copy = *original;
  MappedStringSet::const_iterator it = original->begin();
  MappedStringSet moved = std::move(*original);
  EXPECT_EQ(original->size(), 0U);  // NOLINT(bugprone-use-after-move): a moved-from set is empty
  EXPECT_TRUE(original->begin() == original->end());
  original.reset();
  fs::remove(path("set"));  // the mapping outlives the name
  EXPECT_EQ(*it, "x");
  ++it;
  EXPECT_EQ(*it, "xy");
  const MappedStringSet::const_iterator kept = it++;
  EXPECT_EQ(*kept, "xy");
  EXPECT_EQ(*it, "z");
  EXPECT_TRUE(++it == moved.end());
  EXPECT_TRUE(copy.contains("xy"));
  EXPECT_EQ(copy.name(), path("set").string());
  EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end()), (std::vector<std::string>{"x", "xy", "z"}));
  static_assert(std::forward_iterator<MappedStringSet::const_iterator>);
}

TEST(FormatErrorType, MessageAndParts) {
  const FormatError e("f.sset", "wrong checksum", 12);
  EXPECT_STREQ(e.what(), "f.sset: wrong checksum at byte 12");
  const FormatError copy = e;
  EXPECT_EQ(copy.file(), "f.sset");
  EXPECT_EQ(copy.reason(), "wrong checksum");
  EXPECT_EQ(copy.offset(), 12U);
  EXPECT_STREQ(FormatError("g", "not a regular file").what(), "g: not a regular file");
  static_assert(std::is_base_of_v<std::runtime_error, FormatError>);
}

// Many threads query one mapped set, and copies of it, at once.
TEST(ThreadsFile, OneMappedSetSharedByManyThreads) {
  std::vector<std::string> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(numbered("k", i * 7));
  const std::string bytes = imageOf(fromList(keys));
  const MappedStringSet shared = MappedStringSet::fromImage(bytes);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const MappedStringSet mine = shared;  // copies share the image
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = static_cast<std::size_t>(t); i < keys.size(); i += 8) {
          if (!shared.contains(keys[i]) || !mine.contains(keys[i])) ++failures[static_cast<std::size_t>(t)];
        }
        if (countPrefix(shared, "k1") != countPrefix(mine, "k1")) ++failures[static_cast<std::size_t>(t)];
        std::size_t n = 0;
        for (const std::string_view k : prefixRange(mine, "k2")) n += k.empty() ? 0 : 1;
        if (n != countPrefix(shared, "k2")) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace stringset
