// Randomized model test: many live versions, each mirrored by a std::set; operations are applied to
// older versions too, and every version is checked against its model after every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"

namespace stringset {
namespace {

// A small alphabet forces shared prefixes; 0x00, 0x7F, 0x80 and 0xFF test unsigned byte order.
constexpr char kAlphabet[] = {'a', 'b', '\x00', '\x7f', '\x80', '\xff'};

std::string randomKey(std::mt19937& rng, std::size_t maxLen) {
  std::uniform_int_distribution<std::size_t> len(0, maxLen);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
  std::string key(len(rng), '\0');
  for (char& c : key) c = kAlphabet[pick(rng)];
  return key;
}

std::vector<std::string> modelList(const std::set<std::string>& model, const std::string& prefix) {
  std::vector<std::string> out;
  // std::string compares through char_traits<char>, which orders bytes as unsigned char.
  for (auto it = model.lower_bound(prefix); it != model.end() && it->starts_with(prefix); ++it)
    out.push_back(*it);
  return out;
}

std::vector<std::string> listOf(const StringSet& s, const std::string& prefix) {
  std::vector<std::string> out;
  for (const Key& k : getPrefixList(s, prefix)) out.emplace_back(k.view());
  return out;
}

struct Version {
  StringSet set;
  std::set<std::string> model;
  bool insertsOnly = true;  // built by fromList and insert alone, so it has the canonical shape
};

void checkVersion(const Version& v, std::mt19937& rng, std::size_t maxLen) {
  ASSERT_EQ(detail::checkInvariants(v.set), "");
  for (const std::string& k : v.model) ASSERT_TRUE(exists(v.set, k)) << testing::PrintToString(k);
  for (int i = 0; i < 20; ++i) {
    const std::string probe = randomKey(rng, maxLen + 1);
    ASSERT_EQ(exists(v.set, probe), v.model.count(probe) == 1) << testing::PrintToString(probe);
    const std::string prefix = randomKey(rng, 3);
    ASSERT_EQ(listOf(v.set, prefix), modelList(v.model, prefix)) << testing::PrintToString(prefix);
  }
  ASSERT_EQ(listOf(v.set, ""), modelList(v.model, ""));
  if (v.model.empty()) {
    ASSERT_TRUE(equal(v.set, empty()));
  }
  if (v.insertsOnly) {
    std::vector<std::string> keys(v.model.begin(), v.model.end());
    std::shuffle(keys.begin(), keys.end(), rng);
    ASSERT_TRUE(equal(fromList(keys), v.set));
    ASSERT_EQ(dump(fromList(keys)), dump(v.set));
  }
}

class Model : public ::testing::TestWithParam<unsigned> {};

TEST_P(Model, EveryVersionMatchesItsModel) {
  std::mt19937 rng(GetParam());
  const std::size_t maxLen = 2 + GetParam() % 5;
  std::vector<Version> versions(8);
  std::size_t inserted = 0;
  std::size_t removed = 0;
  std::size_t listed = 0;
  for (int step = 0; step < 1500; ++step) {
    std::uniform_int_distribution<std::size_t> slot(0, versions.size() - 1);
    const std::size_t from = slot(rng);
    const std::size_t to = slot(rng);
    Version next = versions[from];
    // Half the keys are drawn from the version itself, so that removals mostly hit.
    std::string key = randomKey(rng, maxLen);
    if (!next.model.empty() && rng() % 2 == 0) {
      key = *std::next(next.model.begin(), static_cast<long>(std::uniform_int_distribution<std::size_t>(
                                               0, next.model.size() - 1)(rng)));
    }
    const std::string before = dump(versions[from].set);
    const int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (op < 4) {
      next.set = op % 2 == 0 ? insert(next.set, key) : insert(std::move(next.set), key);
      if (!key.empty()) next.model.insert(key);
      ++inserted;
    } else if (op < 8) {
      const bool present = next.model.erase(key) == 1;
      const StringSet old = next.set;
      next.set = op % 2 == 0 ? remove(next.set, key) : remove(std::move(next.set), key);
      if (!present) {
        ASSERT_TRUE(identical(next.set, old)) << testing::PrintToString(key);
      }
      if (present && next.model.empty()) {
        ASSERT_TRUE(identical(next.set, empty()));
      }
      if (present) {
        next.insertsOnly = false;
        ++removed;
      }
    } else if (op == 8) {
      std::vector<std::string> keys;
      for (int i = 0; i < 5; ++i) keys.push_back(randomKey(rng, maxLen));
      next = Version{fromList(keys), std::set<std::string>(keys.begin(), keys.end()), true};
      next.model.erase("");
    } else {
      // Compare two versions: equal shapes imply equal contents; inserts-only versions with equal
      // contents have equal shapes.
      const Version& other = versions[to];
      const bool same = equal(next.set, other.set);
      if (same) {
        ASSERT_EQ(next.model, other.model);
      }
      if (next.insertsOnly && other.insertsOnly) {
        ASSERT_EQ(same, next.model == other.model);
      }
      listed += getPrefixList(next.set, "").size();
    }
    // The source version never changes.
    ASSERT_EQ(dump(versions[from].set), before);
    versions[to] = std::move(next);
    checkVersion(versions[to], rng, maxLen);
    if (step % 100 == 0) {
      for (const Version& v : versions) checkVersion(v, rng, maxLen);
    }
  }
  // The run really exercised what it claims to.
  EXPECT_GT(inserted, 300U);
  EXPECT_GT(removed, 100U);
  EXPECT_GT(listed, 0U);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Model, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace stringset
