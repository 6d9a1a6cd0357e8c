// Set values shared between threads: reading, copying, deriving and destroying the same and related
// values at once. Run under ThreadSanitizer to see the reference counts hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {
namespace {

// Keys of 1..7 letters from 'a' to `last`: up to 'e', nodes of a few entries; up to 'z', wide ones,
// which copies borrow from.
std::vector<std::string> someKeys(std::size_t count, unsigned seed, char last) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> letter('a', last);
  std::uniform_int_distribution<int> len(1, 7);
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string k(static_cast<std::size_t>(len(rng)), 'a');
    for (char& c : k) c = static_cast<char>(letter(rng));
    keys.push_back(k);
  }
  return keys;
}

class Threads : public ::testing::TestWithParam<char> {};

TEST_P(Threads, SharedVersionsReadCopiedDerivedAndDropped) {
  const std::vector<std::string> keys = someKeys(400, 7, GetParam());
  // Related versions: each shares most of its nodes with the one before.
  std::vector<StringSet> versions{fromList(keys)};
  for (std::size_t i = 0; i < 16; ++i) versions.push_back(remove(versions.back(), keys[i]));
  std::vector<std::string> shapes;
  for (const StringSet& v : versions) shapes.push_back(dump(v));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::uniform_int_distribution<std::size_t> pickVersion(0, versions.size() - 1);
      std::uniform_int_distribution<std::size_t> pickKey(0, keys.size() - 1);
      for (int round = 0; round < 300; ++round) {
        StringSet mine = versions[pickVersion(rng)];  // a shared root: never changed in place
        const std::string& key = keys[pickKey(rng)];
        StringSet added = insert(std::move(mine), key);
        StringSet copy = added;
        StringSet gone = remove(std::move(copy), key);
        if (!exists(added, key) || exists(gone, key)) failures.fetch_add(1);
        std::vector<Key> listed = getPrefixList(added, key.substr(0, 1));
        if (listed.empty() || listed.front().view() > key) failures.fetch_add(1);
        // Keys listed here outlive the sets; they are dropped with `listed` at the end of the round.
        gone = StringSet();
        added = remove(added, key);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // No thread changed a shared version.
  for (std::size_t i = 0; i < versions.size(); ++i) EXPECT_EQ(dump(versions[i]), shapes[i]);
}

TEST_P(Threads, LastReferencesDroppedConcurrently) {
  const std::vector<std::string> keys = someKeys(300, 11, GetParam());
  for (int round = 0; round < 20; ++round) {
    std::vector<StringSet> copies;
    {
      const StringSet base = fromList(keys);
      for (int i = 0; i < 8; ++i)
        copies.push_back(i % 2 == 0 ? base : insert(base, keys[static_cast<std::size_t>(i)] + "!"));
    }
    std::vector<Key> listed = getPrefixList(copies[0], "");
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      threads.emplace_back([set = std::move(copies[i]),
                            part = std::vector<Key>(listed.begin() + static_cast<long>(i),
                                                    listed.begin() + static_cast<long>(i) + 5)]() mutable {
        // Each thread drops its set and its keys; whichever thread is last frees the shared nodes.
        set = StringSet();
        part.clear();
      });
    }
    listed.clear();
    for (std::thread& th : threads) th.join();
  }
}

// Copies taken and dropped by many threads at once, of a set built before any of them started: every
// count must come back to what it was, the root's and each of its children's. A change of a count lost to
// another thread's leaves a node held too often (caught here) or freed while still in use.
TEST_P(Threads, CountsComeBackAfterConcurrentCopies) {
  const std::vector<std::string> keys = someKeys(300, 13, GetParam());
  const StringSet set = fromList(keys);
  const detail::NodeRep* root = detail::Access::root(set);
  ASSERT_TRUE(detail::uniquelyHeld(root));
  std::vector<std::uint32_t> before;
  for (std::size_t i = 0; i < root->size; ++i) before.push_back(detail::slotRefs(root->slots()[i]).load());
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t round = 0; round < 2000; ++round) {
        const StringSet copy = set;  // the root's count
        // A copy of the root counts its children, or borrows from it.
        const StringSet other = insert(copy, keys[(round * 8 + t) % keys.size()] + "!");
        const StringSet fewer = remove(other, keys[(round * 7 + t) % keys.size()]);
        (void)fewer;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(detail::uniquelyHeld(root));
  for (std::size_t i = 0; i < root->size; ++i) {
    const detail::Slot s = root->slots()[i];
    EXPECT_EQ(detail::slotRefs(s).load(), before[i]) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Letters, Threads, ::testing::Values('e', 'z'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string("UpTo_") + info.param;
                         });

}  // namespace
}  // namespace stringset
