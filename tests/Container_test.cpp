// The set as a container: iteration both ways, size, bounds, counts, rank and selection, prefix
// ranges and the prefixes of a text, each checked against std::set over many live versions, among
// them versions shaped by removals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <random>
#include <ranges>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SmallStack.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"
#include "tests/oracle/Inputs.hpp"

namespace stringset {
namespace {

using Model = std::set<std::string>;

static_assert(std::ranges::bidirectional_range<const StringSet> && std::ranges::sized_range<const StringSet>);
static_assert(std::ranges::bidirectional_range<PrefixRange> && std::ranges::view<PrefixRange>);
static_assert(std::ranges::forward_range<PrefixesOf>);
static_assert(std::equality_comparable<Key> && std::totally_ordered<Key>);
static_assert(std::totally_ordered_with<Key, std::string_view>);

// Bytes that matter for unsigned order: 0x00, 0x7F, 0x80, 0xFF, and three letters so that keys share
// prefixes.
constexpr std::string_view kAlphabet("abc\x00\x7f\x80\xff", 7);
constexpr oracle::KeyDraw kKeys{kAlphabet, 1, 6};
using oracle::randomKey;

struct Version {
  StringSet set;
  Model model;
};

// Versions built by inserts, by fromList, and shaped by removals, all alive at once.
std::vector<Version> versions(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Version> out{{empty(), {}}};
  for (int round = 0; round < 60; ++round) {
    // Mostly from one of the latest versions, so that sets grow; sometimes from any.
    Version next = rng() % 4 == 0 ? out[rng() % out.size()]
                                  : out[out.size() - 1 - rng() % std::min<std::size_t>(out.size(), 3)];
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      // A few removals: the version keeps the shape they leave.
      for (std::size_t n = 1 + rng() % 5; n > 0 && !next.model.empty(); --n) {
        const auto it = std::next(next.model.begin(), static_cast<long>(rng() % next.model.size()));
        next.set = remove(next.set, *it);
        next.model.erase(it);
      }
    } else {
      for (std::size_t n = 1 + rng() % 40; n > 0; --n) {
        const std::string k = randomKey(rng, kKeys);
        next.set = insert(next.set, k);
        next.model.insert(k);
      }
    }
    if (op == 3) next.set = fromList(std::vector<std::string>(next.model.begin(), next.model.end()));
    out.push_back(std::move(next));
  }
  // Not vacuous: some versions are large, and some lost keys.
  const auto largest = std::ranges::max(out, {}, [](const Version& v) { return v.model.size(); });
  EXPECT_GT(largest.model.size(), 150u);
  return out;
}

// Keys to ask about: the stored ones, their prefixes and extensions, and others.
std::vector<std::string> probes(const Model& model, std::mt19937& rng) {
  std::vector<std::string> out{"", std::string(1, '\x00'), "\xff\xff\xff\xff\xff\xff\xff"};
  for (const std::string& k : model) {
    out.push_back(k);
    out.push_back(k.substr(0, k.size() - 1));
    out.push_back(k + '\x00');
    out.push_back(k + '\xff');
    std::string bumped = k;
    bumped.back() = static_cast<char>(bumped.back() + 1);
    out.push_back(bumped);
  }
  for (int i = 0; i < 40; ++i) out.push_back(randomKey(rng, {kAlphabet, 1, 8}));
  return out;
}

std::vector<std::string> listed(const auto& range) {
  std::vector<std::string> out;
  for (const std::string_view k : range) out.emplace_back(k);
  return out;
}

class Container : public ::testing::TestWithParam<unsigned> {};

TEST_P(Container, IteratesInOrderBothWays) {
  for (const Version& v : versions(GetParam())) {
    ASSERT_EQ(detail::checkInvariants(v.set), "");
    EXPECT_EQ(v.set.size(), v.model.size());
    EXPECT_EQ(size(v.set), v.model.size());
    EXPECT_EQ(v.set.empty(), v.model.empty());
    EXPECT_EQ(listed(v.set), std::vector<std::string>(v.model.begin(), v.model.end()));
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::distance(v.set)), v.model.size());
    std::vector<std::string> backwards;
    for (auto it = v.set.end(); it != v.set.begin();) backwards.emplace_back(*--it);
    EXPECT_EQ(backwards, std::vector<std::string>(v.model.rbegin(), v.model.rend()));
    for (const std::string& k : v.model) EXPECT_TRUE(v.set.contains(k));
  }
}

TEST_P(Container, BoundsRankAndSelectionMatchTheModel) {
  std::mt19937 rng(GetParam() + 100);
  for (const Version& v : versions(GetParam())) {
    for (const std::string& probe : probes(v.model, rng)) {
      SCOPED_TRACE(::testing::PrintToString(probe));
      const auto check = [&](StringSet::const_iterator it, Model::const_iterator want) {
        ASSERT_EQ(it == v.set.end(), want == v.model.end());
        if (want != v.model.end()) {
          EXPECT_EQ(*it, *want);
        }
        // Seeking on from a bound works like any bidirectional iterator.
        auto forward = it;
        auto wantForward = want;
        for (int step = 0; step < 3 && wantForward != v.model.end(); ++step) {
          ++forward;
          ++wantForward;
          ASSERT_EQ(forward == v.set.end(), wantForward == v.model.end());
          if (wantForward != v.model.end()) {
            EXPECT_EQ(*forward, *wantForward);
          }
        }
        for (int step = 0; step < 3 && want != v.model.begin(); ++step) {
          --it;
          --want;
          EXPECT_EQ(*it, *want);
        }
      };
      check(lowerBound(v.set, probe), v.model.lower_bound(probe));
      check(upperBound(v.set, probe), v.model.upper_bound(probe));
      EXPECT_EQ(rank(v.set, probe),
                static_cast<std::size_t>(std::distance(v.model.begin(), v.model.lower_bound(probe))));
    }
    std::size_t i = 0;
    for (const std::string& k : v.model) EXPECT_EQ(nth(v.set, i++).view(), k);
    EXPECT_THROW(nth(v.set, v.model.size()), std::out_of_range);
  }
}

TEST_P(Container, PrefixCountsRangesAndListingsAgree) {
  std::mt19937 rng(GetParam() + 200);
  for (const Version& v : versions(GetParam())) {
    for (const std::string& prefix : probes(v.model, rng)) {
      SCOPED_TRACE(::testing::PrintToString(prefix));
      std::vector<std::string> want;
      for (const std::string& k : v.model) {
        if (k.starts_with(prefix)) want.push_back(k);
      }
      EXPECT_EQ(countPrefix(v.set, prefix), want.size());
      const PrefixRange range = prefixRange(v.set, prefix);
      EXPECT_EQ(range.size(), want.size());
      EXPECT_EQ(listed(range), want);
      std::vector<std::string> backwards;
      for (auto it = range.end(); it != range.begin();) backwards.emplace_back(*--it);
      std::reverse(backwards.begin(), backwards.end());
      EXPECT_EQ(backwards, want);
      std::vector<std::string> fromList;
      for (const Key& k : getPrefixList(v.set, prefix)) fromList.emplace_back(k.view());
      EXPECT_EQ(fromList, want);
    }
  }
}

TEST_P(Container, PrefixesOfATextShortestFirst) {
  std::mt19937 rng(GetParam() + 300);
  for (const Version& v : versions(GetParam())) {
    for (const std::string& text : probes(v.model, rng)) {
      SCOPED_TRACE(::testing::PrintToString(text));
      std::vector<std::string> want;
      for (std::size_t n = 1; n <= text.size(); ++n) {
        if (v.model.count(text.substr(0, n)) != 0) want.push_back(text.substr(0, n));
      }
      EXPECT_EQ(listed(prefixesOf(v.set, text)), want);
      const std::optional<Key> longest = longestPrefixOf(v.set, text);
      ASSERT_EQ(longest.has_value(), !want.empty());
      if (longest) {
        EXPECT_EQ(longest->view(), want.back());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Container, ::testing::Values(1u, 2u, 3u, 4u));

TEST(Container, EmptySetAndEmptyKeys) {
  const StringSet none;
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(lowerBound(none, "a"), none.end());
  EXPECT_EQ(countPrefix(none, ""), 0u);
  EXPECT_TRUE(prefixRange(none, "").empty());
  EXPECT_EQ(rank(none, "x"), 0u);
  EXPECT_FALSE(longestPrefixOf(none, "abc").has_value());
  const StringSet s = fromList({"a", "ab"});
  EXPECT_FALSE(s.contains(""));
  EXPECT_EQ(*lowerBound(s, ""), "a");
  EXPECT_EQ(countPrefix(s, ""), 2u);
  EXPECT_EQ(rank(s, ""), 0u);
  EXPECT_TRUE(prefixesOf(s, "").begin() == prefixesOf(s, "").end());
}

TEST(Container, KeysCompareAsUnsignedBytesAndHashAsTheirBytes) {
  const std::vector<std::string> ordered{"a", std::string("a\x00", 2), "a\x7f", "a\x80", "a\xff", "b"};
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const Key x(ordered[i]);
    const Key y(ordered[i + 1]);
    EXPECT_LT(x, y);
    EXPECT_GT(y, x);
    EXPECT_LT(x, std::string_view(ordered[i + 1]));
    EXPECT_NE(x, y);
  }
  const Key k("abc");
  EXPECT_EQ(k, Key("abc"));
  EXPECT_EQ(k, std::string_view("abc"));
  EXPECT_EQ(std::hash<Key>{}(k), std::hash<std::string_view>{}("abc"));
  std::ostringstream out;
  out << Key(std::string_view("x\0y", 3));
  EXPECT_EQ(out.str(), std::string("x\0y", 3));
  // The listing's keys work with the standard algorithms.
  const StringSet s = fromList({"pear", "apple", "fig"});
  const std::vector<Key> keys = getPrefixList(s, "");
  EXPECT_NE(std::ranges::find(keys, Key("fig")), keys.end());
  EXPECT_TRUE(std::ranges::is_sorted(keys));
}

// "a", "aa", ... one trie level per key.
TEST(Container, DeepChainOnASmallStack) {
  stringset::testing::runWithSmallStack([] {
    constexpr std::size_t kDepth = 20000;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i <= kDepth; ++i) keys.emplace_back(i, 'a');
    const StringSet s = fromList(keys);
    std::size_t n = 0;
    for (const std::string_view k : s) EXPECT_EQ(k.size(), ++n);
    EXPECT_EQ(n, kDepth);
    auto last = s.end();
    EXPECT_EQ((*--last).size(), kDepth);
    const std::string half(kDepth / 2, 'a');
    EXPECT_EQ(lowerBound(s, half + "b"),
              s.end());  // after every key: 'b' > 'a', and each shorter key is a prefix
    EXPECT_EQ((*lowerBound(s, half)).size(), kDepth / 2);
    EXPECT_EQ((*upperBound(s, half)).size(), kDepth / 2 + 1);
    EXPECT_EQ(countPrefix(s, half), kDepth / 2 + 1);
    EXPECT_EQ(rank(s, half), kDepth / 2 - 1);
    EXPECT_EQ(nth(s, kDepth - 1).size(), kDepth);
    EXPECT_EQ(std::ranges::distance(prefixesOf(s, std::string(kDepth + 5, 'a'))), static_cast<long>(kDepth));
    EXPECT_EQ(longestPrefixOf(s, std::string(kDepth + 5, 'a'))->size(), kDepth);
    const PrefixRange r = prefixRange(s, half);
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::distance(r)), kDepth / 2 + 1);
  });
}

TEST(ThreadsContainer, SeveralThreadsIterateAndCountOneSet) {
  std::mt19937 rng(5);
  Model model;
  for (int i = 0; i < 2000; ++i) model.insert(randomKey(rng, kKeys));
  const StringSet s = fromList(std::vector<std::string>(model.begin(), model.end()));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::size_t n = 0;
        for (const std::string_view k : s) n += k.empty() ? 0 : 1;
        if (n != model.size() || countPrefix(s, "a") != prefixRange(s, "a").size()) failures.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace stringset
