// Worked examples and edge cases of building, membership, listing and removal, checked through the
// shape dump, identities and answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"

namespace stringset {
namespace {

using namespace std::string_literals;

std::vector<std::string> strings(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  for (const Key& k : keys) out.emplace_back(k.view());
  return out;
}

StringSet byInserts(const std::vector<std::string>& keys) {
  StringSet s;
  for (const std::string& k : keys) s = insert(s, k);
  return s;
}

// --- Shapes -------------------------------------------------------------------------------------------

struct ShapeCase {
  const char* name;
  std::vector<std::string> keys;
  std::string dump;
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, FromListAndEveryInsertOrderBuildTheOneShape) {
  const ShapeCase& c = GetParam();
  const StringSet built = fromList(c.keys);
  EXPECT_EQ(dump(built), c.dump);
  EXPECT_EQ(detail::checkInvariants(built), "");

  std::vector<std::string> order = c.keys;
  std::sort(order.begin(), order.end());
  do {
    const StringSet copied = byInserts(order);
    StringSet moved;
    for (const std::string& k : order) moved = insert(std::move(moved), k);
    EXPECT_EQ(dump(copied), c.dump);
    EXPECT_EQ(dump(moved), c.dump);
    EXPECT_TRUE(equal(copied, built));
    EXPECT_TRUE(equal(moved, built));
  } while (std::next_permutation(order.begin(), order.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Examples, Shapes,
    ::testing::Values(
        ShapeCase{"empty", {}, "Node{}"}, ShapeCase{"onlyEmptyKeys", {"", ""}, "Node{}"},
        ShapeCase{"single", {"abc"}, R"(Node{"abc" -> Leaf})"},
        ShapeCase{"branch", {"abc", "abde"}, R"(Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf}})"},
        ShapeCase{"chain", {"a", "ab", "abc"}, R"(Node{"a" -> KeyNode{"ab" -> KeyNode{"abc" -> Leaf}}})"},
        ShapeCase{
            "mixed",
            {"abc", "ab", "ade", "abcde", "x"},
            R"(Node{"a" -> Node{"ab" -> KeyNode{"abc" -> KeyNode{"abcde" -> Leaf}}, "ade" -> Leaf}, "x" -> Leaf})"},
        ShapeCase{"prefixOfLeaf", {"abc", "ab"}, R"(Node{"ab" -> KeyNode{"abc" -> Leaf}})"},
        ShapeCase{"siblings", {"abc", "abd"}, R"(Node{"ab" -> Node{"abc" -> Leaf, "abd" -> Leaf}})"},
        ShapeCase{"nodeBecomesKeyNode",
                  {"abc", "abd", "ab"},
                  R"(Node{"ab" -> KeyNode{"abc" -> Leaf, "abd" -> Leaf}})"},
        ShapeCase{"leafBecomesKeyNode", {"abc", "abcd"}, R"(Node{"abc" -> KeyNode{"abcd" -> Leaf}})"},
        ShapeCase{"duplicates", {"abc", "abc", "", "abc"}, R"(Node{"abc" -> Leaf})"},
        ShapeCase{"rootOrder", {"m", "a", "z"}, R"(Node{"a" -> Leaf, "m" -> Leaf, "z" -> Leaf})"},
        ShapeCase{"listing",
                  {"abc", "abde", "abx", "abxx"},
                  R"(Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf, "abx" -> KeyNode{"abxx" -> Leaf}}})"},
        // Bytes compare unsigned: 0x80 and 0xFF sort after letters, 0x00 before them.
        ShapeCase{"highBytes",
                  {"a\x80"s, "ab", "a\xff"s, "a\x00"s},
                  R"(Node{"a" -> Node{"a\x00" -> Leaf, "ab" -> Leaf, "a\x80" -> Leaf, "a\xff" -> Leaf}})"},
        ShapeCase{"escapes", {"q\"\\\n"}, R"(Node{"q\"\\\x0a" -> Leaf})"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Membership -----------------------------------------------------------------------------------------

TEST(Exists, AnswersOnlyForStoredKeys) {
  const StringSet s = fromList({"abc", "abde"});
  struct Case {
    std::string key;
    bool member;
  };
  const Case cases[] = {{"abc", true},   {"abde", true},  {"a", false},     {"ab", false},
                        {"abcd", false}, {"abce", false}, {"x", false},     {"", false},
                        {"abd", false},  {"abdf", false}, {"abdex", false}, {"abc\x00"s, false}};
  for (const Case& c : cases) EXPECT_EQ(exists(s, c.key), c.member) << c.key;
  for (const Case& c : cases) EXPECT_FALSE(exists(empty(), c.key)) << c.key;
}

TEST(Exists, EmbeddedZeroBytesAreOrdinaryBytes) {
  const StringSet s = fromList({"a\x00"s, "a\x00\x00"s});
  EXPECT_TRUE(exists(s, "a\x00"s));
  EXPECT_TRUE(exists(s, "a\x00\x00"s));
  EXPECT_FALSE(exists(s, "a"));
  EXPECT_FALSE(exists(s, "a\x00\x01"s));
}

// --- Prefix listing -------------------------------------------------------------------------------------

TEST(GetPrefixList, ListsInByteOrderKeyBeforeExtensions) {
  const StringSet p = fromList({"abc", "abde", "abx", "abxx"});
  const std::vector<std::string> all = {"abc", "abde", "abx", "abxx"};
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"", all},         {"a", all},         {"ab", all},        {"abc", {"abc"}}, {"abx", {"abx", "abxx"}},
      {"abd", {"abde"}}, {"abde", {"abde"}}, {"abxx", {"abxx"}}, {"x", {}},        {"abcc", {}},
      {"abxxy", {}},     {"abdx", {}},       {"abe", {}},        {"b", {}},        {"abdef", {}},
      {"ac", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(strings(getPrefixList(p, c.prefix)), c.keys) << c.prefix;
  for (const Case& c : cases) EXPECT_TRUE(getPrefixList(empty(), c.prefix).empty()) << c.prefix;
}

TEST(GetPrefixList, UnsignedOrderAndSharedBytes) {
  const StringSet s = fromList({"b", "a\xff"s, "a", "a\x7f"s, "a\x80"s, "a\x00"s});
  EXPECT_EQ(strings(getPrefixList(s, "")),
            (std::vector<std::string>{"a", "a\x00"s, "a\x7f", "a\x80", "a\xff", "b"}));
  // Listed keys outlive the set they came from.
  std::vector<Key> keys = getPrefixList(fromList({"only", "once"}), "o");
  ASSERT_EQ(keys.size(), 2U);
  EXPECT_EQ(keys[0], "once");
  EXPECT_EQ(keys[1], "only");
}

// --- Removal --------------------------------------------------------------------------------------------

class Removal : public ::testing::Test {
 protected:
  const StringSet p = fromList({"abc", "abde", "abx", "abxx"});
  const std::string before = dump(p);
};

TEST_F(Removal, StoredKeysLeaveTheRestAndTheArgument) {
  struct Case {
    std::string key;
    std::string dump;
  };
  const Case cases[] = {
      {"abde", R"(Node{"ab" -> Node{"abc" -> Leaf, "abx" -> KeyNode{"abxx" -> Leaf}}})"},
      {"abx", R"(Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf, "abx" -> Node{"abxx" -> Leaf}}})"},
      {"abxx", R"(Node{"ab" -> Node{"abc" -> Leaf, "abde" -> Leaf, "abx" -> Leaf}})"},
      {"abc", R"(Node{"ab" -> Node{"abde" -> Leaf, "abx" -> KeyNode{"abxx" -> Leaf}}})"},
  };
  for (const Case& c : cases) {
    const StringSet r = remove(p, c.key);
    EXPECT_EQ(dump(r), c.dump) << c.key;
    EXPECT_EQ(dump(remove(StringSet(p), c.key)), c.dump) << c.key;
    EXPECT_FALSE(exists(r, c.key));
    EXPECT_EQ(detail::checkInvariants(r), "");
    EXPECT_EQ(dump(p), before);
  }
}

TEST_F(Removal, AbsentKeysGiveBackTheVerySet) {
  for (const std::string key : {"ab", "abcd", "abd", "ade", "abe", "x", "", "a", "abxxx", "abdf"}) {
    EXPECT_TRUE(identical(remove(p, key), p)) << key;
    StringSet moved = p;
    EXPECT_TRUE(identical(remove(std::move(moved), key), p)) << key;
    EXPECT_TRUE(identical(remove(empty(), key), empty())) << key;
  }
}

TEST(Remove, LastKeyGivesTheSharedEmptySet) {
  const StringSet one = fromList({"abc"});
  EXPECT_TRUE(identical(remove(one, "abc"), empty()));
  EXPECT_TRUE(identical(remove(fromList({"abc"}), "abc"), empty()));

  // A chain of single-entry Nodes disappears up to the root.
  const StringSet two = remove(fromList({"abc", "abd"}), "abc");
  EXPECT_EQ(dump(two), R"(Node{"ab" -> Node{"abd" -> Leaf}})");
  EXPECT_TRUE(identical(remove(two, "abd"), empty()));

  StringSet all = fromList({"abc", "ab", "ade", "abcde", "x"});
  for (const char* k : {"abcde", "x", "abc", "ade", "ab"}) all = remove(std::move(all), k);
  EXPECT_TRUE(identical(all, empty()));
}

TEST(Remove, NodesAreNotMergedSoShapesDiffer) {
  const StringSet removed = remove(fromList({"abc", "abd"}), "abc");
  const StringSet built = fromList({"abd"});
  EXPECT_EQ(strings(getPrefixList(removed, "")), strings(getPrefixList(built, "")));
  EXPECT_TRUE(exists(removed, "abd"));
  EXPECT_FALSE(equal(removed, built));
}

TEST(Remove, KeyNodeLosingItsOnlyEntryBecomesLeaf) {
  const StringSet r = remove(fromList({"a", "ab", "abc"}), "abc");
  EXPECT_EQ(dump(r), R"(Node{"a" -> KeyNode{"ab" -> Leaf}})");
  EXPECT_TRUE(exists(r, "ab"));
  const StringSet r2 = remove(fromList({"a", "ab", "abc"}), "a");
  EXPECT_EQ(dump(r2), R"(Node{"a" -> Node{"ab" -> KeyNode{"abc" -> Leaf}}})");
  EXPECT_TRUE(exists(r2, "ab"));
  EXPECT_TRUE(exists(r2, "abc"));
  // Inserting the key again makes the Node a KeyNode once more.
  EXPECT_EQ(dump(insert(r2, "a")), R"(Node{"a" -> KeyNode{"ab" -> KeyNode{"abc" -> Leaf}}})");
}

// The consuming remove changes the nodes that only it holds in place. Where a level is changed in
// place and its child came back in place too, the levels above keep their children and only their
// counts change; where the child was copied (it is shared with another version), the level takes the
// copy. Each key of a three-level set, removed with each mix of held and shared levels.
TEST(Remove, ConsumingFormWithLevelsHeldAndShared) {
  std::vector<std::string> keys;
  for (const char* a : {"a", "b", "c"}) {
    keys.emplace_back(a);
    for (const char* b : {"a", "b", "c"}) {
      if (std::string(a) + b != "ca") keys.push_back(std::string(a) + b);
      for (const char* c : {"a", "bb", "ccc"}) keys.push_back(std::string(a) + b + c);
    }
  }
  enum class Held { All, RootOnly, PathToKey };
  for (const Held held : {Held::All, Held::RootOnly, Held::PathToKey}) {
    for (const std::string& key : keys) {
      const StringSet kept = fromList(keys);
      const std::string keptShape = dump(kept);
      StringSet s;
      switch (held) {
        case Held::All:
          s = fromList(keys);
          break;
        case Held::RootOnly:
          s = insert(kept, "~");
          break;  // a new root over shared children
        case Held::PathToKey:
          s = insert(kept, key + "~");
          break;  // new nodes down to the key
      }
      std::vector<std::string> expected = strings(getPrefixList(s, ""));
      expected.erase(std::find(expected.begin(), expected.end(), key));

      s = remove(std::move(s), key);
      const std::string where = key + " held " + std::to_string(static_cast<int>(held));
      EXPECT_EQ(strings(getPrefixList(s, "")), expected) << where;
      EXPECT_EQ(s.size(), expected.size()) << where;
      EXPECT_EQ(countPrefix(s, key.substr(0, 1)),
                std::count_if(expected.begin(), expected.end(),
                              [&](const std::string& k) { return k[0] == key[0]; }))
          << where;
      EXPECT_EQ(detail::checkInvariants(s), "") << where;
      EXPECT_EQ(dump(kept), keptShape) << where;
    }
  }
}

// --- Identities and equality ----------------------------------------------------------------------------

TEST(Identity, NoOpsGiveBackTheirArgument) {
  const StringSet s = fromList({"abc"});
  EXPECT_TRUE(identical(insert(s, ""), s));
  StringSet moved = s;
  EXPECT_TRUE(identical(insert(std::move(moved), ""), s));
  EXPECT_TRUE(identical(fromList({""}), empty()));
  EXPECT_TRUE(identical(fromList(std::vector<std::string>{}), empty()));
  EXPECT_TRUE(identical(StringSet(), empty()));
  EXPECT_TRUE(identical(insert(empty(), ""), empty()));
}

TEST(Identity, InsertingAStoredKeyRebuildsTheWalk) {
  const StringSet s = fromList({"abc", "abd"});
  const StringSet again = insert(s, "abc");
  EXPECT_FALSE(identical(again, s));
  EXPECT_TRUE(equal(again, s));
}

TEST(Equal, ComparesShapes) {
  EXPECT_TRUE(equal(fromList({"abc", "abd"}), fromList({"abd", "abc"})));
  EXPECT_TRUE(equal(empty(), remove(fromList({"q"}), "q")));
  EXPECT_FALSE(equal(empty(), fromList({"a"})));
  EXPECT_FALSE(equal(fromList({"abc"}), fromList({"abd"})));
  EXPECT_FALSE(equal(fromList({"abc"}), fromList({"abc", "ab"})));
  // A removal may also leave exactly the shape a fresh build has.
  EXPECT_TRUE(equal(fromList({"ab", "abc"}), remove(fromList({"ab", "abc", "abd"}), "abd")));
  // The same keys below differently placed branch points.
  EXPECT_FALSE(equal(remove(fromList({"abc", "abd", "ax"}), "ax"), fromList({"abc", "abd"})));
}

TEST(Persistence, OldVersionsAnswerAsBefore) {
  std::vector<StringSet> versions{empty()};
  const std::vector<std::string> keys = {"abc", "ab", "ade", "abcde", "x", "abcd"};
  for (const std::string& k : keys) versions.push_back(insert(versions.back(), k));
  for (std::size_t v = 0; v < versions.size(); ++v) {
    for (std::size_t k = 0; k < keys.size(); ++k) EXPECT_EQ(exists(versions[v], keys[k]), k < v);
  }
  const std::string last = dump(versions.back());
  const StringSet smaller = remove(versions.back(), "ab");
  EXPECT_EQ(dump(versions.back()), last);
  EXPECT_FALSE(exists(smaller, "ab"));
  EXPECT_TRUE(exists(versions.back(), "ab"));
}

TEST(Key, IsAValue) {
  const Key k("ab\x00"s);
  EXPECT_EQ(k.size(), 3U);
  EXPECT_EQ(k, "ab\x00"s);
  EXPECT_EQ(std::string_view(k), "ab\x00"s);
  Key copy = k;
  Key moved = std::move(copy);
  EXPECT_EQ(moved, k.view());
  EXPECT_TRUE(Key() == "");
  std::vector<Key> many(3, k);
  many.push_back(Key("z"));
  many.erase(many.begin());
  EXPECT_EQ(many.back(), "z");
}

// An input range that yields each word three times over, as a new std::string each time.
struct Tripled {
  const std::vector<std::string>* words;
  struct iterator {
    using difference_type = std::ptrdiff_t;
    using value_type = std::string;
    const std::string* at;
    std::string operator*() const { return *at + *at + *at; }
    iterator& operator++() {
      ++at;
      return *this;
    }
    void operator++(int) { ++at; }
    bool operator==(const iterator&) const = default;
  };
  [[nodiscard]] iterator begin() const { return {words->data()}; }
  [[nodiscard]] iterator end() const { return {words->data() + words->size()}; }
};

TEST(FromList, AnyOrderOfManyKeysGivesTheInsertedShape) {
  // Enough keys that the sort partitions, with long shared runs so that it reads deep into the keys,
  // duplicates, and keys that are prefixes of others.
  std::vector<std::string> keys;
  unsigned x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    std::string k = (x >> 8) % 3 == 0 ? std::string(20, 'p') : std::string((x >> 12) % 11, 'q');
    for (unsigned n = (x >> 16) % 6; n > 0; --n) k += "ab\x00\xff"[(x >> (n + 3)) % 4];
    keys.push_back(k);
  }
  StringSet inserted;
  for (const std::string& k : keys) inserted = insert(std::move(inserted), k);
  const std::string shape = dump(inserted);

  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> reversed(sorted.rbegin(), sorted.rend());
  std::vector<std::string> organPipe;  // ascending then descending: a classic bad case for pivots
  for (std::size_t i = 0; i < sorted.size(); i += 2) organPipe.push_back(sorted[i]);
  for (std::size_t i = sorted.size() - 1 - sorted.size() % 2; i < sorted.size(); i -= 2)
    organPipe.push_back(sorted[i]);
  for (const auto* order : {&keys, &sorted, &reversed, &organPipe}) {
    const StringSet built = fromList(*order);
    EXPECT_EQ(dump(built), shape);
    EXPECT_EQ(detail::checkInvariants(built), "");
  }
}

// A list that is in order by its first eight bytes, but not further in, still needs the sort; one in
// order all the way needs none. Each list gives the shape its keys give when inserted.
TEST(FromList, OrderPastTheFirstEightBytesCounts) {
  const std::vector<std::vector<std::string>> lists = {
      {"abcdefgh2", "abcdefgh1"},
      {"abcdefgh", "abcdefghij", "abcdefghi"},
      {"abcdefghijklmnop2", "abcdefghijklmnop1", "abcdefghijklmnop"},
      {"abcdefgh\xff"s, "abcdefgh\x01"s, "abcdefgh"},
      {"abcdefg", "abcdefgh", "abcdefghi", "abcdefghij"},           // sorted, across the boundary
      {"a", "abcdefgh1", "abcdefgh2", "abcdefgh2", "b"},            // sorted, with a duplicate
      {"abcdefgh1", "abcdefgh1x", "abcdefgh10", "abcdefgh1\x00"s},  // a zero byte sorts first
  };
  for (const auto& list : lists) {
    const StringSet built = fromList(list);
    const StringSet inserted = byInserts(list);
    EXPECT_EQ(dump(built), dump(inserted)) << list[0] << " .. " << list.back();
    EXPECT_EQ(detail::checkInvariants(built), "") << list[0];
  }
}

TEST(FromList, TakesAnyRangeOfStrings) {
  const std::vector<std::string> words = {"b", "a", "c"};
  EXPECT_TRUE(equal(fromList(words), fromList({"a", "b", "c"})));
  // A single-pass range whose elements are temporaries: each key is copied as it is read.
  EXPECT_EQ(strings(getPrefixList(fromList(Tripled{&words}), "")),
            (std::vector<std::string>{"aaa", "bbb", "ccc"}));
}

}  // namespace
}  // namespace stringset
