// The reads of a set in memory and of a mapped one, in one typed suite against std::set: iteration
// both ways, bounds, ranks, prefix ranges and lists, prefixes of a text, and equality, diff and the
// set algebra between sets of either kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <ranges>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"

namespace stringset {
namespace {

using Model = std::set<std::string>;

static_assert(std::ranges::bidirectional_range<MappedStringSet>);
static_assert(std::ranges::bidirectional_range<MappedStringSet::Range>);
static_assert(std::ranges::sized_range<MappedStringSet::Range>);
static_assert(std::bidirectional_iterator<MappedStringSet::const_iterator>);
static_assert(std::forward_iterator<MappedStringSet::PrefixesOf::iterator>);

// A small alphabet forces shared prefixes; 0x00 and 0xFF test unsigned byte order.
std::string randomKey(std::mt19937& rng) {
  static constexpr char kAlphabet[] = {'a', 'b', '\0', '\xff'};
  std::string key(1 + rng() % 6, '\0');
  for (char& c : key) c = kAlphabet[rng() % sizeof kAlphabet];
  return key;
}

Model randomModel(std::mt19937& rng, std::size_t n) {
  Model m;
  for (std::size_t i = 0; i < n; ++i) m.insert(randomKey(rng));
  return m;
}

/// A set of one kind, and what keeps a mapped one's bytes alive.
template <typename Set>
struct Made {
  std::string image;
  Set set;
};

struct InMemory {
  using Set = StringSet;
  static Made<Set> make(const Model& m) {
    return {{}, fromList(std::vector<std::string>(m.begin(), m.end()))};
  }
};

struct Mapped {
  using Set = MappedStringSet;
  static Made<Set> make(const Model& m) {
    std::ostringstream out;
    save(fromList(std::vector<std::string>(m.begin(), m.end())), out);
    Made<Set> made{out.str(), {}};
    made.set = MappedStringSet::fromImage(made.image, "test");
    return made;
  }
};

/// Probes that matter: every key, its prefixes, its extensions and its neighbours, and random keys.
std::vector<std::string> probesFor(const Model& m, std::mt19937& rng) {
  std::vector<std::string> probes{"", std::string(1, '\0'), "\xff", "\xff\xff", "c"};
  for (const std::string& k : m) {
    for (std::size_t n = 1; n <= k.size(); ++n) probes.push_back(k.substr(0, n));
    probes.push_back(k + 'a');
    probes.push_back(k + '\xff');
    std::string bumped = k;
    bumped.back() = static_cast<char>(static_cast<unsigned char>(bumped.back()) + 1);
    probes.push_back(bumped);
  }
  for (int i = 0; i < 30; ++i) probes.push_back(randomKey(rng));
  return probes;
}

template <typename R>
std::vector<std::string> forward(const R& r) {
  return {r.begin(), r.end()};
}

template <typename R>
std::vector<std::string> backward(const R& r) {
  std::vector<std::string> out;
  auto it = r.end();
  const auto first = r.begin();
  while (it != first) {
    --it;
    out.emplace_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string> withPrefix(const Model& m, std::string_view p) {
  std::vector<std::string> out;
  for (auto it = m.lower_bound(std::string(p)); it != m.end() && it->starts_with(p); ++it) out.push_back(*it);
  return out;
}

template <typename Kind>
class BothKinds : public ::testing::Test {};

using Kinds = ::testing::Types<InMemory, Mapped>;
TYPED_TEST_SUITE(BothKinds, Kinds);

TYPED_TEST(BothKinds, IterationBothWaysBoundsAndRanks) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const Model m = randomModel(rng, seed * 17 % 150);
    const auto made = TypeParam::make(m);
    const auto& s = made.set;
    const std::vector<std::string> keys(m.begin(), m.end());
    ASSERT_EQ(s.size(), m.size());
    ASSERT_EQ(forward(s), keys);
    ASSERT_EQ(backward(s), keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(nth(s, i).view(), keys[i]);
      ASSERT_EQ(rank(s, keys[i]), i);
    }
    EXPECT_THROW((void)nth(s, keys.size()), std::out_of_range);
    for (const std::string& p : probesFor(m, rng)) {
      SCOPED_TRACE(::testing::PrintToString(p));
      const auto lb = m.lower_bound(p);
      const auto ub = m.upper_bound(p);
      const auto l = lowerBound(s, p);
      const auto u = upperBound(s, p);
      ASSERT_EQ(l == s.end(), lb == m.end());
      ASSERT_EQ(u == s.end(), ub == m.end());
      if (lb != m.end()) {
        ASSERT_EQ(*l, *lb);
      }
      if (ub != m.end()) {
        ASSERT_EQ(*u, *ub);
      }
      ASSERT_EQ(rank(s, p), static_cast<std::size_t>(std::distance(m.begin(), lb)));
      // A bound steps back to the key before it.
      if (lb != m.begin()) {
        auto back = l;
        --back;
        ASSERT_EQ(*back, *std::prev(lb));
      }
    }
  }
}

TYPED_TEST(BothKinds, IteratorsAreEqualExactlyAtTheSamePosition) {
  const Model m{"a", "ab", "abc", "b", "ba", "c"};
  const auto made = TypeParam::make(m);
  const auto& s = made.set;
  std::vector<typename TypeParam::Set::const_iterator> at;
  for (auto it = s.begin(); it != s.end(); ++it) at.push_back(it);
  at.push_back(s.end());
  ASSERT_EQ(at.size(), m.size() + 1);
  for (std::size_t i = 0; i < at.size(); ++i) {
    for (std::size_t j = 0; j < at.size(); ++j) EXPECT_EQ(at[i] == at[j], i == j) << i << " " << j;
  }
  // Positions reached by different walks compare by where they are.
  EXPECT_TRUE(lowerBound(s, "ab") == std::next(s.begin()));
  EXPECT_TRUE(upperBound(s, "c") == s.end());
  EXPECT_FALSE(lowerBound(s, "b") == lowerBound(s, "ba"));
  // A step back from the first key is the end, and the end steps back to the last key again; a
  // step back from a node's own key ("ab", above "abc") lands on the key before the node.
  auto first = s.begin();
  --first;
  EXPECT_TRUE(first == s.end());
  --first;
  EXPECT_EQ(*first, "c");
  auto own = lowerBound(s, "abc");
  --own;
  EXPECT_EQ(*own, "ab");
  --own;
  EXPECT_EQ(*own, "a");
}

// Deep chains (each key one byte longer than the one before, and a branch at every level) walk both
// ways past the iterators' inline room, and the reads that count on the way agree with the model.
TYPED_TEST(BothKinds, DeepChainsWalkBothWays) {
  Model m;
  std::string key;
  for (int depth = 0; depth < 300; ++depth) {
    key += static_cast<char>('a' + depth % 3);
    m.insert(key);
    m.insert(key + "\xff");
  }
  const auto made = TypeParam::make(m);
  const auto& s = made.set;
  const std::vector<std::string> keys(m.begin(), m.end());
  ASSERT_EQ(forward(s), keys);
  ASSERT_EQ(backward(s), keys);
  for (std::size_t i = 0; i < keys.size(); i += 37) {
    ASSERT_EQ(rank(s, keys[i]), i);
    ASSERT_EQ(nth(s, i).view(), keys[i]);
    ASSERT_EQ(countPrefix(s, keys[i]), withPrefix(m, keys[i]).size());
    ASSERT_EQ(*lowerBound(s, keys[i]), keys[i]);
  }
  ASSERT_EQ(longestPrefixOf(s, key + "zzz")->view(), key);
  std::vector<std::string> prefixes;
  for (std::string_view p : prefixesOf(s, key)) prefixes.emplace_back(p);
  EXPECT_EQ(prefixes.size(), 300u);
  EXPECT_EQ(getPrefixList(s, keys[0]).size(), keys.size());
}

TYPED_TEST(BothKinds, PrefixRangesListsAndPrefixesOfAText) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 100);
    const Model m = randomModel(rng, 120);
    const auto made = TypeParam::make(m);
    const auto& s = made.set;
    for (const std::string& p : probesFor(m, rng)) {
      SCOPED_TRACE(::testing::PrintToString(p));
      const std::vector<std::string> want = withPrefix(m, p);
      const auto range = prefixRange(s, p);
      ASSERT_EQ(forward(range), want);
      ASSERT_EQ(backward(range), want);
      ASSERT_EQ(range.size(), want.size());
      ASSERT_EQ(range.empty(), want.empty());
      ASSERT_EQ(countPrefix(s, p), want.size());
      std::vector<std::string> listed;
      for (const Key& k : getPrefixList(s, p)) listed.emplace_back(k.view());
      ASSERT_EQ(listed, want);
      std::vector<std::string> prefixes;
      for (std::size_t n = 1; n <= p.size(); ++n) {
        if (m.count(p.substr(0, n)) != 0) prefixes.push_back(p.substr(0, n));
      }
      std::vector<std::string> got;
      for (const std::string_view k : prefixesOf(s, p)) got.emplace_back(k);
      ASSERT_EQ(got, prefixes);
      const std::optional<Key> longest = longestPrefixOf(s, p);
      ASSERT_EQ(longest.has_value(), !prefixes.empty());
      if (longest) {
        ASSERT_EQ(longest->view(), prefixes.back());
      }
    }
  }
}

/// Every pair of kinds: equality, diff and the three set operations against std::set's.
template <typename A, typename B>
void checkPair(const Model& ma, const Model& mb) {
  const auto a = A::make(ma);
  const auto b = B::make(mb);
  EXPECT_EQ(a.set == b.set, ma == mb);
  std::vector<std::string> reported;
  diff(a.set, b.set, [&](std::string_view k, DiffSide side) {
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "<" + std::string.
    std::string item(1, side == DiffSide::OnlyInA ? '<' : '>');
    item += k;
    reported.push_back(item);
  });
  std::vector<std::string> expected;
  std::vector<std::string> onlyA;
  std::vector<std::string> onlyB;
  std::set_difference(ma.begin(), ma.end(), mb.begin(), mb.end(), std::back_inserter(onlyA));
  std::set_difference(mb.begin(), mb.end(), ma.begin(), ma.end(), std::back_inserter(onlyB));
  std::vector<std::pair<std::string, char>> merged;
  for (const std::string& k : onlyA) merged.emplace_back(k, '<');
  for (const std::string& k : onlyB) merged.emplace_back(k, '>');
  std::sort(merged.begin(), merged.end());
  for (const auto& [k, side] : merged) expected.push_back(side + k);
  EXPECT_EQ(reported, expected);

  const auto asModel = [](const StringSet& s) { return Model(s.begin(), s.end()); };
  Model u;
  Model i;
  Model d;
  std::set_union(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(u, u.end()));
  std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(i, i.end()));
  std::set_difference(ma.begin(), ma.end(), mb.begin(), mb.end(), std::inserter(d, d.end()));
  EXPECT_EQ(asModel(setUnion(a.set, b.set)), u);
  EXPECT_EQ(asModel(setIntersection(a.set, b.set)), i);
  EXPECT_EQ(asModel(setDifference(a.set, b.set)), d);
}

TEST(BothKindsTogether, EqualityDiffAndAlgebraAcrossKinds) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed + 200);
    const Model ma = randomModel(rng, rng() % 80);
    Model mb = seed % 3 == 0 ? ma : randomModel(rng, rng() % 80);
    if (seed % 4 == 1) {
      mb = ma;
      mb.insert("zz");
    }
    checkPair<Mapped, Mapped>(ma, mb);
    checkPair<Mapped, InMemory>(ma, mb);
    checkPair<InMemory, Mapped>(ma, mb);
  }
  // A visit that returns false stops the walk.
  const auto a = Mapped::make({"a", "b", "c"});
  const StringSet b = fromList({"x"});
  std::size_t calls = 0;
  diff(a.set, b, [&](std::string_view, DiffSide) { return ++calls < 2; });
  EXPECT_EQ(calls, 2U);
}

}  // namespace
}  // namespace stringset
