// The blocks of nodes and strings: the pool of size classes, and the choice between it and malloc
// (see detail/Alloc.hpp).
#include "stringset/detail/Alloc.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "stringset/detail/Assert.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace stringset::detail {

namespace {

std::atomic<BlockFailureHook> gBlockFailureHook{nullptr};

// True when the tests' hook says this allocation fails.
bool failsNow() noexcept {
  const BlockFailureHook hook = gBlockFailureHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook();
}

void* mallocBlock(std::size_t bytes) {
  void* p = std::malloc(bytes);  // NOLINT(cppcoreguidelines-no-malloc): nodes and strings are raw blocks
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// malloc hands out blocks in steps of 16 bytes with an 8-byte header.
constexpr std::size_t mallocRoom(std::size_t bytes) noexcept {
  return ((bytes + 8 + 15) & ~std::size_t{15}) - 8;
}

}  // namespace

namespace pool {
namespace {

constexpr std::size_t kClasses = kMaxBlock / kGrain + 1;  // indexed by size / kGrain; 0 and 1 unused
constexpr std::size_t kChunkHeader = 16;                  // a ChunkHeader, and blocks kept 16-aligned

constexpr std::size_t classIndex(std::size_t bytes) noexcept { return classSize(bytes) / kGrain; }

// Blocks per batch: about 4 KiB of them, between 8 and 128. A thread holds at most two batches of a
// class: the blocks it is using up or filling, and one full spare.
constexpr std::array<std::uint32_t, kClasses> kBatch = [] {
  std::array<std::uint32_t, kClasses> batch{};
  for (std::size_t c = kMinBlock / kGrain; c < kClasses; ++c) {
    batch[c] = static_cast<std::uint32_t>(std::clamp<std::size_t>(4096 / (c * kGrain), 8, 128));
  }
  return batch;
}();

// A free block: the next free block of its stack and, for the first block of a batch on the shared
// lists, the next batch.
struct FreeBlock {
  FreeBlock* next;
  FreeBlock* nextBatch;
};

// The start of each chunk: the chunk taken before it. Never read: it keeps every chunk reachable
// from gShared, as leak checkers want.
struct ChunkHeader {
  char* previous;  // cppcheck-suppress unusedStructMember
};

struct Stack {
  FreeBlock* head;
  std::uint32_t count;
};

// One class of a thread's cache. Only its thread changes it; `room` and `spare` are atomic so that
// freeBytes may read them from another thread.
struct ClassCache {
  FreeBlock* active = nullptr;             // the free blocks being used up or filled
  std::atomic<std::uint32_t> room{0};      // blocks that `active` takes before it holds a batch
  std::atomic<FreeBlock*> spare{nullptr};  // null or one full batch
};

// A thread that has not used the pool yet has every `room` at 0 and every `active` empty, so that its
// first allocation and its first free both take the slow path, which registers it. A thread whose
// cache has gone back (it is exiting) is the same, and its slow paths go to the shared lists.
enum class State : std::uint8_t { kFresh, kLive, kDead };

struct ThreadCache {
  std::array<ClassCache, kClasses> classes{};
  ThreadCache* prev = nullptr;  // the live caches, for freeBytes: changed under the shared mutex
  ThreadCache* next = nullptr;
  State state = State::kFresh;
};

// Trivially destructible, so it stays usable while the thread's other thread_local objects are
// destroyed; GiveBack below empties it at thread exit.
constinit thread_local ThreadCache tCache;

struct SharedClass {
  FreeBlock* batches = nullptr;  // full batches, linked through their first blocks' nextBatch
  std::size_t batchCount = 0;
  FreeBlock* loose = nullptr;  // fewer blocks than a batch
  std::uint32_t looseCount = 0;
};

struct Shared {
  std::mutex mutex;
  std::array<SharedClass, kClasses> classes{};
  char* cut = nullptr;  // the rest of the current chunk, not yet cut into blocks
  char* cutEnd = nullptr;
  char* chunks = nullptr;  // every chunk, linked through its header, so that they stay reachable
  std::size_t chunkCount = 0;
  std::size_t unused = 0;  // bytes at the ends of chunks too short for a block
  ThreadCache* threads = nullptr;
};

// The shared lists: constant-initialised, so usable before any dynamic initialisation, and never
// destroyed, so that sets freed during static destruction and threads that exit after main has
// returned still give their blocks back.
union SharedStorage {
  constexpr SharedStorage() : value() {}
  SharedStorage(const SharedStorage&) = delete;
  SharedStorage& operator=(const SharedStorage&) = delete;
  ~SharedStorage() {}  // NOLINT(modernize-use-equals-default): the member is never destroyed
  Shared value;
};
constinit SharedStorage gShared;

// --- The shared lists; every function here runs under the shared mutex.

void pushBatch(SharedClass& sc, FreeBlock* batch) noexcept {
  batch->nextBatch = sc.batches;
  sc.batches = batch;
  ++sc.batchCount;
}

void pushLoose(SharedClass& sc, std::size_t c, FreeBlock* block) noexcept {
  block->next = sc.loose;
  sc.loose = block;
  if (++sc.looseCount == kBatch[c]) {
    pushBatch(sc, sc.loose);
    sc.loose = nullptr;
    sc.looseCount = 0;
  }
}

// Cuts up to a batch of class `c` from the current chunk, taking a new chunk when the rest is too
// small for one block (the few bytes left over are not used). Throws std::bad_alloc, having changed
// nothing.
Stack cutBatch(Shared& sh, std::size_t c) {
  const std::size_t size = c * kGrain;
  if (static_cast<std::size_t>(sh.cutEnd - sh.cut) < size) {
    auto* chunk = static_cast<char*>(std::malloc(kChunkBytes));  // NOLINT(cppcoreguidelines-no-malloc)
    if (chunk == nullptr) throw std::bad_alloc();
    new (chunk) ChunkHeader{sh.chunks};
    sh.chunks = chunk;
    ++sh.chunkCount;
    sh.unused += static_cast<std::size_t>(sh.cutEnd - sh.cut);
    sh.cut = chunk + kChunkHeader;
    sh.cutEnd = chunk + kChunkBytes;
  }
  const auto count = static_cast<std::uint32_t>(
      std::min<std::size_t>(kBatch[c], static_cast<std::size_t>(sh.cutEnd - sh.cut) / size));
  FreeBlock* head = nullptr;
  for (std::uint32_t i = count; i-- > 0;) head = new (sh.cut + i * size) FreeBlock{head, nullptr};
  sh.cut += count * size;
  return {head, count};
}

// A batch of class `c`: a full one from the shared lists, else the loose blocks, else new ones.
Stack takeBatch(Shared& sh, std::size_t c) {
  SharedClass& sc = sh.classes[c];
  if (FreeBlock* batch = sc.batches) {
    sc.batches = batch->nextBatch;
    --sc.batchCount;
    return {batch, kBatch[c]};
  }
  if (sc.loose != nullptr) {
    const Stack loose{sc.loose, sc.looseCount};
    sc.loose = nullptr;
    sc.looseCount = 0;
    return loose;
  }
  return cutBatch(sh, c);
}

// --- A thread's cache.

void giveBack(ThreadCache& t) noexcept;

// Gives the thread's cache back when the thread exits. Registered on the thread's first use of the
// pool; the main thread's runs before static destruction.
struct GiveBack {
  GiveBack() = default;
  GiveBack(const GiveBack&) = delete;
  GiveBack& operator=(const GiveBack&) = delete;
  ~GiveBack() { giveBack(tCache); }
};

void registerThread(ThreadCache& t) noexcept {
  [[maybe_unused]] thread_local GiveBack atExit;
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  for (std::size_t c = 0; c < kClasses; ++c) t.classes[c].room.store(kBatch[c], std::memory_order_relaxed);
  t.next = sh.threads;
  if (sh.threads != nullptr) sh.threads->prev = &t;
  sh.threads = &t;
  t.state = State::kLive;
}

void giveBack(ThreadCache& t) noexcept {
  if (t.state != State::kLive) {
    t.state = State::kDead;
    return;
  }
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  for (std::size_t c = 0; c < kClasses; ++c) {
    ClassCache& cc = t.classes[c];
    SharedClass& sc = sh.classes[c];
    if (FreeBlock* spare = cc.spare.load(std::memory_order_relaxed)) pushBatch(sc, spare);
    for (FreeBlock* b = cc.active; b != nullptr;) {
      FreeBlock* next = b->next;
      pushLoose(sc, c, b);
      b = next;
    }
    cc.active = nullptr;
    cc.spare.store(nullptr, std::memory_order_relaxed);
    cc.room.store(0, std::memory_order_relaxed);
  }
  (t.prev != nullptr ? t.prev->next : sh.threads) = t.next;
  if (t.next != nullptr) t.next->prev = t.prev;
  t.state = State::kDead;
}

// A block for a thread whose cache has gone back: straight from the shared lists.
void* takeShared(std::size_t c) {
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  SharedClass& sc = sh.classes[c];
  if (sc.loose == nullptr) {
    const Stack batch = takeBatch(sh, c);
    sc.loose = batch.head;
    sc.looseCount = batch.count;
  }
  FreeBlock* b = sc.loose;
  sc.loose = b->next;
  --sc.looseCount;
  return b;
}

void giveShared(FreeBlock* block, std::size_t c) noexcept {
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  pushLoose(sh.classes[c], c, block);
}

// The slow path of an allocation: the thread's cache of class `c` is empty.
[[gnu::noinline]] void* refill(std::size_t c) {
  ThreadCache& t = tCache;
  if (t.state != State::kLive) {
    if (t.state == State::kDead) return takeShared(c);
    registerThread(t);
  }
  ClassCache& cc = t.classes[c];
  Stack batch{cc.spare.load(std::memory_order_relaxed), kBatch[c]};
  if (batch.head != nullptr) {
    cc.spare.store(nullptr, std::memory_order_relaxed);
  } else {
    Shared& sh = gShared.value;
    const std::lock_guard lock(sh.mutex);
    batch = takeBatch(sh, c);
  }
  FreeBlock* b = batch.head;
  cc.active = b->next;
  cc.room.store(kBatch[c] - (batch.count - 1), std::memory_order_relaxed);
  return b;
}

// The slow path of a free: the thread's cache of class `c` holds a batch already (or the thread is
// not registered).
[[gnu::noinline]] void release(FreeBlock* block, std::size_t c) noexcept {
  ThreadCache& t = tCache;
  if (t.state != State::kLive) {
    if (t.state == State::kDead) {
      giveShared(block, c);
      return;
    }
    registerThread(t);
  }
  ClassCache& cc = t.classes[c];
  if (cc.room.load(std::memory_order_relaxed) == 0) {
    // The full batch becomes the spare; an older spare goes to the shared lists.
    if (FreeBlock* spare = cc.spare.load(std::memory_order_relaxed)) {
      Shared& sh = gShared.value;
      const std::lock_guard lock(sh.mutex);
      pushBatch(sh.classes[c], spare);
    }
    cc.spare.store(cc.active, std::memory_order_relaxed);
    cc.active = nullptr;
    cc.room.store(kBatch[c], std::memory_order_relaxed);
  }
  block->next = cc.active;
  cc.active = block;
  cc.room.store(cc.room.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

}  // namespace

void* allocate(std::size_t bytes) {
  if (bytes > kMaxBlock) return mallocBlock(bytes);
  const std::size_t c = classIndex(bytes);
  ClassCache& cc = tCache.classes[c];
  if (FreeBlock* b = cc.active) [[likely]] {
    cc.active = b->next;
    cc.room.store(cc.room.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return b;
  }
  return refill(c);
}

void deallocate(void* block, std::size_t bytes) noexcept {
  if (bytes > kMaxBlock) {
    std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
    return;
  }
  const std::size_t c = classIndex(bytes);
  ClassCache& cc = tCache.classes[c];
  const std::uint32_t room = cc.room.load(std::memory_order_relaxed);
  if (room != 0) [[likely]] {
    cc.active = new (block) FreeBlock{cc.active, nullptr};
    cc.room.store(room - 1, std::memory_order_relaxed);
    return;
  }
  release(new (block) FreeBlock{nullptr, nullptr}, c);
}

std::size_t freeBytes() noexcept {
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  std::size_t bytes = static_cast<std::size_t>(sh.cutEnd - sh.cut) + sh.unused;
  for (std::size_t c = kMinBlock / kGrain; c < kClasses; ++c) {
    const SharedClass& sc = sh.classes[c];
    std::size_t blocks = sc.batchCount * kBatch[c] + sc.looseCount;
    for (const ThreadCache* t = sh.threads; t != nullptr; t = t->next) {
      const ClassCache& cc = t->classes[c];
      blocks += kBatch[c] - cc.room.load(std::memory_order_relaxed);
      if (cc.spare.load(std::memory_order_relaxed) != nullptr) blocks += kBatch[c];
    }
    bytes += blocks * c * kGrain;
  }
  return bytes;
}

std::size_t heldBytes() noexcept {
  Shared& sh = gShared.value;
  const std::lock_guard lock(sh.mutex);
  return sh.chunkCount * (kChunkBytes - kChunkHeader);
}

}  // namespace pool

// Plain malloc unless the build asks for the pool (STRINGSET_POOL): sources compiled without the
// project's build files get malloc, which every leak checker and failure-injection tool can see.
// STRINGSET_PLAIN_MALLOC forces malloc even where STRINGSET_POOL is set (the fault-injection copy).
#if !defined(STRINGSET_POOL) || defined(STRINGSET_PLAIN_MALLOC)

namespace {

// A pooled build finds a block's class from the size it is freed with, so the checks make sure that
// it is the size the block was allocated with. malloc's count of a block's bytes is exact under the
// sanitizers and valgrind; glibc's may be well above it (a free chunk too small to split is handed
// out whole), so there the check only makes sure the block is no smaller than the size it is freed with.
[[maybe_unused]] bool freedWithItsSize(void* block, std::size_t bytes) noexcept {
#if defined(__GLIBC__)
  static const bool exact = [] {
    void* probe = std::malloc(1);  // NOLINT(cppcoreguidelines-no-malloc)
    const bool one = probe != nullptr && malloc_usable_size(probe) == 1;
    std::free(probe);  // NOLINT(cppcoreguidelines-no-malloc)
    return one;
  }();
  const std::size_t usable = malloc_usable_size(block);
  return exact ? usable == bytes : usable >= bytes;
#else
  (void)block;
  (void)bytes;
  return true;
#endif
}

}  // namespace

void* allocBlock(std::size_t bytes) {
  if (failsNow()) throw std::bad_alloc();
  return mallocBlock(bytes);
}
void freeBlock(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
  STRINGSET_ASSERT(freedWithItsSize(block, bytes));
  std::free(block);  // NOLINT(cppcoreguidelines-no-malloc)
}
std::size_t usableSize(std::size_t bytes) noexcept { return mallocRoom(bytes); }
bool pooledBlocks() noexcept { return false; }

#else

void* allocBlock(std::size_t bytes) {
  if (failsNow()) throw std::bad_alloc();
  return pool::allocate(bytes);
}
void freeBlock(void* block, std::size_t bytes) noexcept { pool::deallocate(block, bytes); }
std::size_t usableSize(std::size_t bytes) noexcept {
  return bytes <= pool::kMaxBlock ? pool::classSize(bytes) : mallocRoom(bytes);
}
bool pooledBlocks() noexcept { return true; }

#endif

void setBlockFailureHook(BlockFailureHook hook) noexcept {
  gBlockFailureHook.store(hook, std::memory_order_relaxed);
}

}  // namespace stringset::detail
