// The prefix-listing group: what `getPrefixList` lists on the set of "abc", "abde", "abx", "abxx", and
// in which order.
#include <array>
#include <string_view>

#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {

namespace {

constexpr std::array<std::string_view, 4> kAllFour = {"abc", "abde", "abx", "abxx"};
constexpr std::array<std::string_view, 1> kOnlyAbc = {"abc"};
constexpr std::array<std::string_view, 2> kAbxAndAbxx = {"abx", "abxx"};

}  // namespace

bool sameList(std::span<const std::string_view> expected, std::span<const Key> actual) noexcept {
  std::size_t i = 0;
  for (;; ++i) {
    const bool expectedEnded = i == expected.size();
    const bool actualEnded = i == actual.size();
    if (expectedEnded || actualEnded) {
      return expectedEnded && actualEnded;
    }
    if (expected[i] != actual[i].view()) {
      return false;
    }
  }
}

void getPrefixListTests(const RunContext& run) {
  const StringSet p = fromList({"abc", "abde", "abx", "abxx"});
  run.check("a matches", sameList(kAllFour, getPrefixList(p, "a")));
  run.check("x matches", getPrefixList(p, "x").empty());
  run.check("ab matches", sameList(kAllFour, getPrefixList(p, "ab")));
  run.check("abc matches", sameList(kOnlyAbc, getPrefixList(p, "abc")));
  run.check("abcc matches", getPrefixList(p, "abcc").empty());
  // A prefix that is itself a key comes before the keys that extend it.
  run.check("abx matches", sameList(kAbxAndAbxx, getPrefixList(p, "abx")));
  run.writeOut("StringSet.getPrefixList passed all tests\n");
}

}  // namespace stringset::selfcheck
