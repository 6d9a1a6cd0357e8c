// Copies of wide nodes borrow their children from the node they were copied from. What may go wrong:
// a borrowed child taken for one that only the copy holds (and changed in place under the version it
// was borrowed from), a base freed while a copy still reads it, or a child freed twice or never.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace {

using detail::Access;
using detail::baseOf;

// Keys under 40 first letters, two to three keys under each, so the root has 40 entries and every
// entry leads to a small node.
std::vector<std::string> wideKeys() {
  std::vector<std::string> keys;
  for (char c = 'A'; c < 'A' + 40; ++c) {
    for (const char* tail : {"a", "b", "bc"}) keys.push_back(std::string(1, c) + tail);
  }
  return keys;
}

std::vector<std::string> listOf(const StringSet& s) {
  std::vector<std::string> out;
  for (const std::string_view k : s) out.emplace_back(k);
  return out;
}

class Borrow : public ::testing::Test {
 protected:
  const StringSet base_ = fromList(wideKeys());
  const std::string shape_ = dump(base_);
};

TEST_F(Borrow, ACopiedWideRootBorrowsFromTheOriginal) {
  const StringSet copy = insert(base_, "Cz");
  ASSERT_EQ(baseOf(Access::root(copy)), Access::root(base_));
  EXPECT_EQ(detail::checkInvariants(copy), "");
  EXPECT_EQ(copy.size(), base_.size() + 1);
  EXPECT_TRUE(exists(copy, "Cz"));
  EXPECT_FALSE(exists(base_, "Cz"));
  EXPECT_EQ(dump(base_), shape_);
  // A copy of a copy borrows from the same base, holding the entries both changed.
  const StringSet again = remove(copy, "Ea");
  ASSERT_EQ(baseOf(Access::root(again)), Access::root(base_));
  EXPECT_EQ(detail::checkInvariants(again), "");
  EXPECT_EQ(listOf(again), listOf(remove(insert(base_, "Cz"), "Ea")));
}

TEST_F(Borrow, ManyChangesToOneRootStayCorrectPastTheRecordsRoom) {
  // Each version changes one more entry of the root than the one before; past the record's room the
  // copy holds every child itself, and the next ones borrow from it.
  std::vector<StringSet> versions{base_};
  std::vector<std::string> added;
  for (char c = 'A'; c < 'A' + 30; ++c) {
    added.push_back(std::string(1, c) + "zz");
    versions.push_back(insert(versions.back(), added.back()));
  }
  for (std::size_t v = 0; v < versions.size(); ++v) {
    SCOPED_TRACE(v);
    ASSERT_EQ(detail::checkInvariants(versions[v]), "");
    const StringSet expected = insertAll(base_, std::vector<std::string>(added.begin(), added.begin() + v));
    ASSERT_EQ(listOf(versions[v]), listOf(expected));
    ASSERT_EQ(dump(versions[v]), dump(expected));
  }
  EXPECT_EQ(dump(base_), shape_);
  // Dropped from the oldest on, each drop leaves the later versions whole.
  for (std::size_t v = 0; v + 1 < versions.size(); ++v) {
    versions[v] = StringSet();
    ASSERT_EQ(detail::checkInvariants(versions.back()), "");
  }
  EXPECT_EQ(versions.back().size(), base_.size() + added.size());
}

// A copy that borrows, then changed in place once its original is gone or while it lives: the
// children it borrowed belong to the original too and must be copied, never changed in place.
struct InPlaceCase {
  const char* name;
  bool keepOriginal;
  bool removeNext;  // the in-place edit is a removal (else an insertion)
};

class BorrowInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(BorrowInPlace, ABorrowedChildIsNeverChangedUnderItsOtherOwner) {
  const InPlaceCase& c = GetParam();
  StringSet original = fromList(wideKeys());
  const std::string shape = dump(original);
  // The copy changes entry 'Z' and borrows 'B' (a node only the original's root holds).
  StringSet copy = insert(original, "Zq");
  ASSERT_NE(baseOf(Access::root(copy)), nullptr);
  StringSet keep = c.keepOriginal ? original : StringSet();
  if (!c.keepOriginal) original = StringSet();
  // The copy alone holds its root now: the edit goes in place, down into the borrowed entry 'B'.
  StringSet edited = c.removeNext ? remove(std::move(copy), "Bbc") : insert(std::move(copy), "Bbd");
  EXPECT_EQ(detail::checkInvariants(edited), "");
  EXPECT_TRUE(exists(edited, "Zq"));
  EXPECT_EQ(exists(edited, "Bbc"), !c.removeNext);
  EXPECT_EQ(exists(edited, "Bbd"), !c.removeNext);
  if (c.keepOriginal) {
    EXPECT_EQ(dump(keep), shape);
    EXPECT_TRUE(exists(keep, "Bbc"));
    EXPECT_FALSE(exists(keep, "Bbd"));
  }
  // Further edits in place on the settled copy, then the original dropped last.
  for (char t = 'a'; t <= 'z'; ++t) edited = insert(std::move(edited), std::string("Y") + t + "x");
  EXPECT_EQ(detail::checkInvariants(edited), "");
  // 120 keys, "Zq", one key taken or added, 26 more.
  EXPECT_EQ(edited.size(), std::size_t{146} + (c.removeNext ? 0 : 2));
  keep = StringSet();
  EXPECT_EQ(detail::checkInvariants(edited), "");
  EXPECT_TRUE(exists(edited, "Yqx"));
}

INSTANTIATE_TEST_SUITE_P(Cases, BorrowInPlace,
                         ::testing::Values(InPlaceCase{"InsertOriginalKept", true, false},
                                           InPlaceCase{"InsertOriginalGone", false, false},
                                           InPlaceCase{"RemoveOriginalKept", true, true},
                                           InPlaceCase{"RemoveOriginalGone", false, true}),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) { return info.param.name; });

TEST_F(Borrow, ChainsOfCopiesAtEveryLevelDroppedInAnyOrder) {
  // Two wide levels: 20 first letters, each over 20 second letters, each over a few keys. Versions
  // branch from one another, so copies borrow from bases that other versions also hold.
  std::vector<std::string> keys;
  for (char a = 'a'; a < 'a' + 20; ++a) {
    for (char b = 'A'; b < 'A' + 20; ++b) keys.push_back({a, b, 'x'});
  }
  std::vector<StringSet> versions{fromList(keys)};
  std::vector<std::vector<std::string>> contents{listOf(versions[0])};
  for (std::size_t i = 0; i < 60; ++i) {
    const std::size_t from = (i * 7) % versions.size();
    const std::string& key = keys[(i * 37) % keys.size()];
    StringSet next = i % 3 == 0 ? remove(versions[from], key) : insert(versions[from], key + "y");
    versions.push_back(std::move(next));
    contents.push_back(listOf(versions.back()));
  }
  // Drop every third version, then check the rest against what they held.
  for (std::size_t v = 0; v < versions.size(); v += 3) versions[v] = StringSet();
  for (std::size_t v = 0; v < versions.size(); ++v) {
    if (v % 3 == 0) continue;
    SCOPED_TRACE(v);
    ASSERT_EQ(detail::checkInvariants(versions[v]), "");
    ASSERT_EQ(listOf(versions[v]), contents[v]);
  }
  // Consume the survivors in place, from the newest back.
  for (std::size_t v = versions.size(); v-- > 0;) {
    if (v % 3 == 0) continue;
    StringSet edited = insert(std::move(versions[v]), "zzz");
    ASSERT_EQ(detail::checkInvariants(edited), "");
    for (std::size_t w = 0; w < v; ++w) {
      if (w % 3 != 0) {
        ASSERT_EQ(listOf(versions[w]), contents[w]) << w;
      }
    }
  }
}

}  // namespace
}  // namespace stringset
