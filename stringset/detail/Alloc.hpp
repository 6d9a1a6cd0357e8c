// The blocks that nodes and strings live in. Internal: include only from the library and its tests.
//
// Every node and every string is one block, and its size is known whenever it is freed (a node's from
// its capacity, a string's from its length), so blocks carry no header. Blocks of up to kMaxBlock
// bytes come from a pool of size classes eight bytes apart; larger ones come from malloc.
//
// The pool. Each thread keeps, per class, a stack of free blocks and at most one spare batch; blocks
// move between a thread and the shared lists a whole batch at a time, under one mutex, so threads
// never contend for a single block. A block may be freed on any thread: it joins that thread's cache
// (no block belongs to a thread). A thread's cache goes back to the shared lists when the thread
// exits. Memory comes from malloc in chunks of kChunkBytes that are never given back; the shared
// lists live in a heap object that is never destroyed, so sets may still be freed during static
// destruction and by threads that exit after main has returned.
//
// Built without STRINGSET_POOL (the default, and what sources compiled without the project's build
// files give; the sanitizer, valgrind and fault-injection builds need it, so that those tools see
// every block and every misuse of one), allocBlock and freeBlock are malloc and free: malloc keeps the blocks
// of one build next to each other, which walks and listings read faster than blocks sorted into size classes.
// The pool is compiled either way, and its tests run it in every build.
#pragma once

#include <cstddef>

namespace stringset::detail {

/// A block of at least `bytes` bytes (bytes >= 1), aligned for a pointer. Throws std::bad_alloc,
/// having changed nothing. O(1): from the pool, a pop off the thread's cache (a batch from the shared
/// lists, under their mutex, once per batch); above kMaxBlock bytes, or built without
/// STRINGSET_POOL, a call of malloc.
void* allocBlock(std::size_t bytes);

/// Gives back a block that allocBlock(`bytes`) returned, on any thread, with the same `bytes`. O(1).
void freeBlock(void* block, std::size_t bytes) noexcept;

/// The room in the block that allocBlock(`bytes`) hands out: a caller may ask for any size from
/// `bytes` to this one and get the same block, so a node takes the rest as spare entries. O(1).
std::size_t usableSize(std::size_t bytes) noexcept;

/// False when the library was built without STRINGSET_POOL, so that every block is malloc's.
bool pooledBlocks() noexcept;

/// Called by allocBlock before it allocates, when set: a true answer makes allocBlock throw
/// std::bad_alloc, as if memory had run out. For the tests of what running out of memory leaves.
using BlockFailureHook = bool (*)() noexcept;

/// Sets the hook (null: none, the default). Costs allocBlock one relaxed atomic load while unset.
void setBlockFailureHook(BlockFailureHook hook) noexcept;

/// The pool itself, whichever way allocBlock goes: used by allocBlock in a pooled build, and by its
/// tests in every build.
namespace pool {

inline constexpr std::size_t kGrain = 8;      // classes are this far apart
inline constexpr std::size_t kMinBlock = 16;  // a free block holds two links
inline constexpr std::size_t kMaxBlock = 512;
inline constexpr std::size_t kChunkBytes = std::size_t{64} * 1024;

/// The size of the class that a block of `bytes` bytes (1..kMaxBlock) comes from.
constexpr std::size_t classSize(std::size_t bytes) noexcept {
  return bytes <= kMinBlock ? kMinBlock : (bytes + kGrain - 1) / kGrain * kGrain;
}

/// As allocBlock and freeBlock, always from the pool (above kMaxBlock bytes, malloc and free).
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;

/// Bytes that the pool holds from malloc without a block in use on them: the free blocks of every
/// thread's cache and of the shared lists, the uncut rest of the current chunk, and the few bytes too
/// short for a block left at the ends of earlier chunks. Subtracted from what malloc reports, it
/// leaves the bytes of the blocks in use (and the pool's few hundred bytes of lists and chunk
/// headers). O(classes x threads), under the shared mutex; a snapshot while other threads run.
std::size_t freeBytes() noexcept;

/// Bytes of the chunks that the pool has taken from malloc, less their headers: those of the blocks
/// in use and freeBytes(), exactly, whenever no other thread is allocating or freeing. O(1), under the
/// shared mutex.
std::size_t heldBytes() noexcept;

}  // namespace pool

}  // namespace stringset::detail
