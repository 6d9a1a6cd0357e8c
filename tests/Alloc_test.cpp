// The blocks of nodes and strings. The pool is tested directly, so that every build runs it (the
// sanitizer builds allocate the library's blocks with malloc); the tests of sets cover the pool as the
// library uses it in a pooled build. The Threads suite runs under ThreadSanitizer.
#include "stringset/detail/Alloc.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"

namespace stringset {
namespace {

namespace pool = detail::pool;

// A block of the pool filled with a byte of its own, so that any other use of its bytes shows.
struct Filled {
  unsigned char* p;
  std::size_t size;
  unsigned char fill;
};

Filled fillNew(std::size_t size, unsigned char fill) {
  auto* p = static_cast<unsigned char*>(pool::allocate(size));
  std::memset(p, fill, size);
  return {p, size, fill};
}

// True when the block still holds its fill; frees it.
bool checkAndFree(const Filled& b) {
  bool intact = true;
  for (std::size_t i = 0; i < b.size; ++i) intact = intact && b.p[i] == b.fill;
  pool::deallocate(b.p, b.size);
  return intact;
}

// Sizes across the classes, their edges, and past the largest class (those go to malloc).
constexpr std::size_t kSizes[] = {1,  7,   8,   9,   15,  16,  17,  24,  25,  40,  63,  64,
                                  65, 100, 255, 256, 257, 504, 511, 512, 513, 600, 4096};

TEST(Alloc, ClassesCoverEachSizeWithEightByteSteps) {
  for (std::size_t bytes = 1; bytes <= pool::kMaxBlock; ++bytes) {
    SCOPED_TRACE(bytes);
    const std::size_t c = pool::classSize(bytes);
    EXPECT_GE(c, bytes);
    EXPECT_GE(c, pool::kMinBlock);
    EXPECT_EQ(c % pool::kGrain, 0u);
    EXPECT_LT(c - bytes, bytes <= pool::kMinBlock ? pool::kMinBlock : pool::kGrain);
    EXPECT_EQ(pool::classSize(c), c);  // a class's own size lands in it
  }
}

TEST(Alloc, UsableSizeIsRoomOfTheSameBlock) {
  for (const std::size_t bytes : kSizes) {
    SCOPED_TRACE(bytes);
    const std::size_t room = detail::usableSize(bytes);
    EXPECT_GE(room, bytes);
    EXPECT_EQ(detail::usableSize(room), room);
    if (detail::pooledBlocks() && bytes <= pool::kMaxBlock) {
      EXPECT_EQ(room, pool::classSize(bytes));
    }
    // Asked for with the room as its size, and freed with it.
    void* p = detail::allocBlock(room);
    std::memset(p, 0x5a, room);
    detail::freeBlock(p, room);
  }
}

TEST(Alloc, BlocksAreAlignedAndDisjointWhileReused) {
  std::mt19937 rng(5);
  std::vector<Filled> live;
  unsigned char fill = 0;
  // Rounds of allocating and freeing in random order, so that blocks are reused through the
  // thread's stacks, its spare batches and the shared lists.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 3000; ++i) {
      const std::size_t size = kSizes[rng() % std::size(kSizes)];
      live.push_back(fillNew(size, ++fill));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(live.back().p) % alignof(void*), 0u);
    }
    std::shuffle(live.begin(), live.end(), rng);
    const std::size_t keep = live.size() / 3;
    for (std::size_t i = keep; i < live.size(); ++i) ASSERT_TRUE(checkAndFree(live[i])) << "round " << round;
    live.resize(keep);
  }
  for (const Filled& b : live) EXPECT_TRUE(checkAndFree(b));
}

TEST(Alloc, FreeBytesCountsEachBlockAtItsClassSize) {
  for (const std::size_t bytes : {std::size_t{9}, std::size_t{24}, std::size_t{300}}) {
    SCOPED_TRACE(bytes);
    // One block through the thread's cache first, so that the next comes off it and no chunk is cut.
    pool::deallocate(pool::allocate(bytes), bytes);
    const std::size_t before = pool::freeBytes();
    void* p = pool::allocate(bytes);
    EXPECT_EQ(before - pool::freeBytes(), pool::classSize(bytes));
    pool::deallocate(p, bytes);
    EXPECT_EQ(pool::freeBytes(), before);
  }
}

// --- Threads

// Blocks handed from thread to thread.
class Handoff {
 public:
  void put(const Filled& b) {
    const std::lock_guard lock(mutex_);
    blocks_.push_back(b);
  }
  bool take(Filled& b) {
    const std::lock_guard lock(mutex_);
    if (blocks_.empty()) return false;
    b = blocks_.back();
    blocks_.pop_back();
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Filled> blocks_;
};

// Allocates `count` blocks of random sizes, hands every other one on, frees blocks that other threads
// handed on, and leaves `keep` of its own in the hand-off when it exits.
void churn(Handoff& handoff, unsigned seed, int count, int keep, int& broken) {
  std::mt19937 rng(seed);
  std::vector<Filled> mine;
  for (int i = 0; i < count; ++i) {
    const Filled b = fillNew(kSizes[rng() % std::size(kSizes)], static_cast<unsigned char>(rng()));
    if (i % 2 == 0) {
      handoff.put(b);
    } else {
      mine.push_back(b);
    }
    Filled other;
    if (rng() % 3 != 0 && handoff.take(other) && !checkAndFree(other)) ++broken;
    if (mine.size() > 64) {
      if (!checkAndFree(mine.front())) ++broken;
      mine.erase(mine.begin());
    }
  }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (static_cast<int>(i) < keep) {
      handoff.put(mine[i]);
    } else if (!checkAndFree(mine[i])) {
      ++broken;
    }
  }
}

TEST(ThreadsAlloc, BlocksHandedOnAndFreedOnOtherThreads) {
  Handoff handoff;
  std::vector<int> broken(12, 0);
  // Two waves: the second frees blocks that the first wave's threads allocated and left behind when
  // they exited, and their caches went back to the shared lists.
  for (int wave = 0; wave < 2; ++wave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      const int id = wave * 6 + t;
      threads.emplace_back([&handoff, &broken, id] {
        churn(handoff, static_cast<unsigned>(id) + 1, 4000, 40, broken[static_cast<std::size_t>(id)]);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  Filled b;
  int left = 0;
  while (handoff.take(b)) {
    if (!checkAndFree(b)) ++left;
  }
  for (std::size_t id = 0; id < broken.size(); ++id) EXPECT_EQ(broken[id], 0) << "thread " << id;
  EXPECT_EQ(left, 0);
}

TEST(ThreadsAlloc, ExitingThreadGivesItsCacheBack) {
  std::size_t atEnd = 0;
  std::thread th([&atEnd] {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(pool::allocate(40));
    for (void* p : blocks) pool::deallocate(p, 40);
    atEnd = pool::freeBytes();  // the thread's cache holds blocks now
  });
  th.join();
  // The blocks moved to the shared lists: still free, none lost.
  EXPECT_EQ(pool::freeBytes(), atEnd);
}

// The pool's books balance: every byte of its chunks is in a live block or counted free (the heap
// figures of the benchmarks rest on it). Threads take batches of every class, cut through several
// chunks, move full batches to the shared lists and back, exit holding blocks in their caches and
// leave blocks that other threads free.
TEST(ThreadsAlloc, EveryByteOfThePoolIsInUseOrFree) {
  const auto inUse = [] { return pool::heldBytes() - pool::freeBytes(); };
  const std::size_t before = inUse();
  std::vector<Filled> left;
  std::size_t leftBytes = 0;
  for (unsigned wave = 0; wave < 3; ++wave) {
    std::vector<std::vector<Filled>> kept(4);
    std::vector<int> broken(kept.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kept.size(); ++t) {
      threads.emplace_back([&kept, &broken, t, wave] {
        std::mt19937 rng(static_cast<unsigned>(100 * wave + t));
        std::vector<Filled>& mine = kept[t];
        // About 750 KB of blocks a thread, a dozen chunks' worth.
        for (int i = 0; i < 3000; ++i) {
          mine.push_back(fillNew(1 + rng() % pool::kMaxBlock, static_cast<unsigned char>(rng())));
          if (rng() % 4 == 0) {
            const std::size_t j = rng() % mine.size();
            std::swap(mine[j], mine.back());
            if (!checkAndFree(mine.back())) ++broken[t];
            mine.pop_back();
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    for (const int n : broken) EXPECT_EQ(n, 0) << "wave " << wave;
    for (std::vector<Filled>& mine : kept) {
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (i % 2 == 0) {
          ASSERT_TRUE(checkAndFree(mine[i])) << "wave " << wave;
        } else {
          left.push_back(mine[i]);
          leftBytes += pool::classSize(mine[i].size);
        }
      }
    }
    EXPECT_EQ(inUse() - before, leftBytes) << "wave " << wave;
  }
  for (const Filled& b : left) EXPECT_TRUE(checkAndFree(b));
  EXPECT_EQ(inUse(), before);
}

// Blocks that a thread_local object frees when its thread exits, after the thread's cache has gone
// back (it was made before the thread first used the pool, so it is destroyed after), and one more
// allocated and freed then.
struct LateFree {
  std::vector<Filled> blocks;
  int* broken = nullptr;
  ~LateFree() {
    for (const Filled& b : blocks) {
      if (!checkAndFree(b)) ++*broken;
    }
    const Filled late = fillNew(48, 0x77);
    if (!checkAndFree(late)) ++*broken;
  }
};

TEST(ThreadsAlloc, BlocksFreedAfterTheThreadsCacheWentBack) {
  int broken = 0;
  std::thread th([&broken] {
    thread_local LateFree late;
    late.broken = &broken;
    for (int i = 0; i < 300; ++i) late.blocks.push_back(fillNew(kSizes[i % std::size(kSizes)], 0x33));
  });
  th.join();
  EXPECT_EQ(broken, 0);
}

TEST(ThreadsAlloc, SetsOutliveTheThreadsThatBuiltThem) {
  std::vector<std::string> keys;
  for (int i = 0; i < 2000; ++i) keys.push_back("key" + std::to_string(i * 7919 % 10007));
  std::vector<StringSet> sets(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < sets.size(); ++t) {
    threads.emplace_back([&, t] {
      StringSet s;
      for (std::size_t i = t % 2; i < keys.size(); i += 2) s = insert(std::move(s), keys[i]);
      sets[t] = s;
    });
  }
  for (std::thread& th : threads) th.join();
  // Each set is now read and dropped by a thread that did not build it.
  threads.clear();
  std::vector<int> found(sets.size(), 0);
  for (std::size_t t = 0; t < sets.size(); ++t) {
    threads.emplace_back([&, t] {
      StringSet s = std::move(sets[(t + 1) % sets.size()]);
      for (const std::string& k : keys) found[t] += exists(s, k) ? 1 : 0;
      s = remove(std::move(s), keys[0]);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const int n : found) EXPECT_EQ(n, 1000);
}

// A set and pool blocks that live until static destruction, after the main thread's cache has gone
// back: the program must still free them (and allocate) cleanly at exit.
struct AtExit {
  StringSet set;
  std::vector<Filled> blocks;
  ~AtExit() {
    if (blocks.empty()) return;  // the test did not run in this process
    set = insert(std::move(set), "one more key, allocated during static destruction");
    set = StringSet();
    for (const Filled& b : blocks) {
      if (!checkAndFree(b)) std::abort();
    }
  }
} gAtExit;

TEST(Alloc, BlocksAndSetsLiveOnIntoStaticDestruction) {
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) keys.push_back(std::to_string(i * 31));
  gAtExit.set = fromList(keys);
  for (int i = 0; i < 100; ++i) gAtExit.blocks.push_back(fillNew(kSizes[i % std::size(kSizes)], 0x44));
  EXPECT_EQ(gAtExit.set.size(), 500u);
}

}  // namespace
}  // namespace stringset
