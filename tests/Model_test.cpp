// Randomized model test: many live versions, each mirrored by its keys and by the shape the operations
// must give; operations are applied to older versions too, and the version a step writes is checked
// against both after every step (removals included), every version every hundred steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"
#include "stringset/detail/Node.hpp"
#include "tests/oracle/Inputs.hpp"
#include "tests/oracle/KeyModel.hpp"
#include "tests/oracle/ReferenceTrie.hpp"

namespace stringset {
namespace {

// A small alphabet forces shared prefixes; 0x00, 0x7F, 0x80 and 0xFF test unsigned byte order.
constexpr std::string_view kSmallAlphabet("ab\x00\x7f\x80\xff", 6);
// A wide one, with short keys, gives nodes of dozens of entries, which copies borrow from.
constexpr std::string_view kWideAlphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\x00\x7f\x80\xff", 40);

using oracle::KeyDraw;
using oracle::randomKey;

std::vector<std::string> modelList(const oracle::KeyModel& model, const std::string& prefix) {
  const auto keys = model.withPrefix(prefix);
  return {keys.begin(), keys.end()};
}

std::vector<std::string> listOf(const StringSet& s, const std::string& prefix) {
  return oracle::strings(getPrefixList(s, prefix));
}

struct Version {
  StringSet set;
  oracle::KeyModel model;
  oracle::ReferenceTrie shape;
  bool insertsOnly = true;  // built by fromList and insert alone, so it has the canonical shape
};

void checkVersion(const Version& v, std::mt19937& rng, const KeyDraw& draw) {
  ASSERT_EQ(detail::checkInvariants(v.set), "");
  ASSERT_EQ(dump(v.set), v.shape.dump());
  for (const std::string& k : v.model.keys()) ASSERT_TRUE(exists(v.set, k)) << testing::PrintToString(k);
  for (int i = 0; i < 20; ++i) {
    const std::string probe = randomKey(rng, {draw.alphabet, 0, draw.maxLen + 1});
    ASSERT_EQ(exists(v.set, probe), v.model.contains(probe)) << testing::PrintToString(probe);
    const std::string prefix = randomKey(rng, {draw.alphabet, 0, 3});
    ASSERT_EQ(listOf(v.set, prefix), modelList(v.model, prefix)) << testing::PrintToString(prefix);
  }
  ASSERT_EQ(listOf(v.set, ""), modelList(v.model, ""));
  if (v.model.empty()) {
    ASSERT_TRUE(equal(v.set, empty()));
  }
  if (v.insertsOnly) {
    std::vector<std::string> keys(v.model.keys().begin(), v.model.keys().end());
    std::shuffle(keys.begin(), keys.end(), rng);
    ASSERT_TRUE(equal(fromList(keys), v.set));
    ASSERT_EQ(dump(fromList(keys)), dump(v.set));
  }
}

// A seed; seeds from 100 on draw keys from the wide alphabet.
class Model : public ::testing::TestWithParam<unsigned> {};

TEST_P(Model, EveryVersionMatchesItsModel) {
  std::mt19937 rng(GetParam());
  const KeyDraw draw = GetParam() >= 100 ? KeyDraw{kWideAlphabet, 0, 2 + GetParam() % 2}
                                         : KeyDraw{kSmallAlphabet, 0, 2 + GetParam() % 5};
  std::vector<Version> versions(8);
  std::size_t inserted = 0;
  std::size_t removed = 0;
  std::size_t listed = 0;
  std::size_t borrowing = 0;  // steps that wrote a version whose root borrows its entries
  for (int step = 0; step < 1500; ++step) {
    std::uniform_int_distribution<std::size_t> slot(0, versions.size() - 1);
    const std::size_t from = slot(rng);
    const std::size_t to = slot(rng);
    Version next = versions[from];
    // Half the keys are drawn from the version itself, so that removals mostly hit.
    std::string key = randomKey(rng, draw);
    if (!next.model.empty() && rng() % 2 == 0) {
      key = next.model.keys()[std::uniform_int_distribution<std::size_t>(0, next.model.size() - 1)(rng)];
    }
    const std::string before = dump(versions[from].set);
    const int op = std::uniform_int_distribution<int>(0, 9)(rng);
    if (op < 4) {
      next.set = op % 2 == 0 ? insert(next.set, key) : insert(std::move(next.set), key);
      next.model.insert(key);
      next.shape = next.shape.inserted(key);
      ++inserted;
    } else if (op < 8) {
      const bool present = next.model.erase(key);
      next.shape = next.shape.removed(key);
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
      // From the wide alphabet, enough keys that the root is wide from the start.
      const std::size_t batch = draw.alphabet.size() > detail::kBorrowFrom ? 60 : 5;
      for (std::size_t i = 0; i < batch; ++i) keys.push_back(randomKey(rng, draw));
      next = Version{fromList(keys), oracle::KeyModel(keys), {}, true};
      for (const std::string& k : keys) next.shape = next.shape.inserted(k);
    } else {
      // Compare two versions: equal shapes imply equal contents; inserts-only versions with equal
      // contents have equal shapes.
      const Version& other = versions[to];
      const bool same = equal(next.set, other.set);
      ASSERT_EQ(same, next.shape.dump() == other.shape.dump());
      if (same) {
        ASSERT_EQ(modelList(next.model, ""), modelList(other.model, ""));
      }
      if (next.insertsOnly && other.insertsOnly) {
        ASSERT_EQ(same, next.model == other.model);
      }
      listed += getPrefixList(next.set, "").size();
    }
    // The source version never changes.
    ASSERT_EQ(dump(versions[from].set), before);
    if (detail::baseOf(detail::Access::root(next.set)) != nullptr) ++borrowing;
    versions[to] = std::move(next);
    checkVersion(versions[to], rng, draw);
    if (step % 100 == 0) {
      for (const Version& v : versions) checkVersion(v, rng, draw);
    }
  }
  // The run really exercised what it claims to.
  EXPECT_GT(inserted, 300U);
  EXPECT_GT(removed, 100U);
  EXPECT_GT(listed, 0U);
  if (draw.alphabet.size() > detail::kBorrowFrom) {
    EXPECT_GT(borrowing, 100U);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Model, ::testing::Range(1u, 13u));
INSTANTIATE_TEST_SUITE_P(WideSeeds, Model, ::testing::Range(100u, 106u));

}  // namespace
}  // namespace stringset
