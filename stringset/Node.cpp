// Strings and nodes: allocation, reference counting, destruction and the node edits that insertion,
// removal and the set operations are made of. The handles over them are in Handles.cpp.
#include "stringset/detail/Node.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Assert.hpp"
#include "stringset/detail/Bytes.hpp"

namespace stringset {
namespace detail {

// The root of the empty set: no entries, no room, never counted (its count is never read).
NodeRep gEmptyNode{.refs{1},
                   .size = 0,
                   .kind = Kind::Node,
                   .borrows = false,
                   .capMinus1 = 0,
                   .str = nullptr,
                   .depth = 0,
                   .count = 0};

void assertFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "%s:%d: stringset: broken precondition: %s\n", file, line, condition);
  std::abort();
}

// A node takes the rest of its block as spare room, at no cost; `trailer` bytes follow the slots.
std::size_t roomFor(std::size_t entries, std::size_t trailer) {
  const std::size_t block = usableSize(NodeRep::blockSize(entries) + trailer);
  std::size_t room = entries;
  while (room < 256 && NodeRep::blockSize(room + 1) + trailer <= block) ++room;
  return room;
}

StrRep* newStr(std::string_view bytes) {
  const bool isLong = bytes.size() >= kLongSize;
  const std::size_t header = sizeof(StrRep) + (isLong ? sizeof(std::size_t) : 0);
  if (bytes.size() > static_cast<std::size_t>(-1) - header) throw std::bad_alloc();
  auto* s = static_cast<StrRep*>(allocBlock(strBlockSize(bytes.size())));
  new (&s->refs) std::atomic<std::uint32_t>(1);
  if (isLong) {
    s->shortSize = kLongSize;
    const std::size_t n = bytes.size();
    std::memcpy(reinterpret_cast<char*>(s) + sizeof(StrRep), &n, sizeof n);
  } else {
    s->shortSize = static_cast<std::uint32_t>(bytes.size());
  }
  if (!bytes.empty()) std::memcpy(reinterpret_cast<char*>(s) + header, bytes.data(), bytes.size());
  return s;
}

NodeRep* allocNode(Kind kind, StrRep* str, std::size_t depth, std::size_t capacity, bool borrows) {
  const std::size_t trailer = borrows ? sizeof(Borrowed) : 0;
  const std::size_t room = roomFor(capacity, trailer);
  auto* n = static_cast<NodeRep*>(allocBlock(NodeRep::blockSize(room) + trailer));
  std::memset(n->bytes(), 0, NodeRep::bytesRoom(room));  // the search may load the padding past the bytes
  new (&n->refs) std::atomic<std::uint32_t>(1);
  n->size = 0;
  n->kind = kind;
  n->borrows = borrows;
  n->capMinus1 = static_cast<std::uint8_t>(room - 1);
  n->str = str;
  n->depth = depth;
  n->count = kind == Kind::KeyNode ? 1 : 0;
  return n;
}

NodeRep* makeNode(Kind kind, StrRep* str, std::size_t depth, const Slot* slots, std::size_t n) {
  STRINGSET_ASSERT(n <= 256 && (n > 0 || str == nullptr));
  NodeRep* node = allocNode(kind, str, depth, n == 0 ? 1 : n);
  for (std::size_t i = 0; i < n; ++i) {
    STRINGSET_ASSERT(i == 0 || static_cast<std::uint8_t>(slotPath(slots[i - 1])[depth]) <
                                   static_cast<std::uint8_t>(slotPath(slots[i])[depth]));
    node->slots()[i] = slots[i];
    node->bytes()[i] = static_cast<std::uint8_t>(strData(slotStr(slots[i]))[depth]);
    node->count += slotCount(slots[i]);
  }
  node->size = static_cast<std::uint16_t>(n);
  return node;
}

void destroyNode(NodeRep* node) noexcept {
  // The dead nodes form a list through `nextDead`, so freeing a subtree of any depth takes no stack.
  node->nextDead = nullptr;
  NodeRep* pending = node;
  const auto release = [&pending](Slot s) noexcept {
    if (isLeaf(s)) {
      releaseStr(leafStr(s));
      return;
    }
    NodeRep* child = slotNode(s);
    if (countDown(child->refs)) {
      child->nextDead = pending;
      pending = child;
    }
  };
  while (pending != nullptr) {
    NodeRep* cur = pending;
    pending = cur->nextDead;
    const Slot* slots = cur->slots();
    std::size_t block = NodeRep::blockSize(cur->capacity());
    if (cur->borrows) {
      block += sizeof(Borrowed);
      const Borrowed& b = borrowedOf(cur);
      if (b.base != nullptr) {
        // The node holds only the children of its own entries; its base holds the rest, and the
        // string.
        for (std::size_t o = 0; o < b.owned; ++o) release(slots[b.index[o]]);
        release(nodeSlot(b.base));
        freeBlock(cur, block);
        continue;
      }
    }
    releaseStr(cur->str);
    prefetchCounts(slots, cur->size);
    for (std::size_t i = 0; i < cur->size; ++i) release(slots[i]);
    freeBlock(cur, block);
  }
}

void settleBorrowed(NodeRep* node) noexcept {
  Borrowed& b = borrowedOf(node);
  STRINGSET_ASSERT(b.base != nullptr && uniquelyHeld(node));
  bool own[256] = {};
  for (std::size_t o = 0; o < b.owned; ++o) own[b.index[o]] = true;
  const Slot* slots = node->slots();
  prefetchCounts(slots, node->size);
  for (std::size_t i = 0; i < node->size; ++i) {
    if (!own[i]) retainSlot(slots[i]);
  }
  retainStr(node->str);
  const Slot base = nodeSlot(std::exchange(b.base, nullptr));
  b.owned = 0;
  releaseSlot(base);
}

std::size_t commonPrefix(std::string_view a, std::string_view b) noexcept { return sharedPrefix(a, b); }

namespace {

// A fresh node of `node`'s variant, string and depth with room for `entries` entries; the string is
// shared with `node`.
NodeRep* cloneHeader(const NodeRep* node, Kind kind, std::size_t entries) {
  retainStr(node->str);
  try {
    return allocNode(kind, node->str, node->depth, entries);
  } catch (...) {
    releaseStr(node->str);
    throw;
  }
}

// Copies entries [from, to) of `src` to position `at` of `dst`, taking a reference to each child.
void copyEntries(const NodeRep* src, std::size_t from, std::size_t to, NodeRep* dst,
                 std::size_t at) noexcept {
  if (from == to) return;  // the empty root has no entry storage at all
  const Slot* s = src->slots();
  std::memcpy(dst->slots() + at, s + from, (to - from) * sizeof(Slot));
  std::memcpy(dst->bytes() + at, src->bytes() + from, to - from);
  prefetchCounts(s + from, to - from);
  for (std::size_t i = from; i < to; ++i) retainSlot(s[i]);
}

// A copy of `node` (of at least kBorrowFrom entries) whose entry `k` the caller is about to replace,
// borrowing its other children: from `node`, or from `node`'s base when `node` borrows too, holding
// then the children of `node`'s own entries as well. Null when that would make the copy hold more
// children itself than its record has room for: the caller then copies in full. The slot at `k` is
// left as `node`'s, unreferenced; the count is the caller's to set.
NodeRep* borrowingCopy(const NodeRep* node, std::size_t k) {
  const std::size_t n = node->size;
  const NodeRep* base = node;
  Borrowed rec{};
  if (const NodeRep* b = baseOf(node); b != nullptr) {
    base = b;
    rec = borrowedOf(node);
  }
  const std::uint8_t* held = rec.index;
  const std::size_t heldCount = rec.owned;
  if (std::find(held, held + heldCount, k) == held + heldCount) {
    if (rec.owned == borrowHeld(n)) return nullptr;
    rec.index[rec.owned++] = static_cast<std::uint8_t>(k);
  }
  NodeRep* copy = allocNode(node->kind, node->str, node->depth, n, true);
  copy->size = static_cast<std::uint16_t>(n);
  std::memcpy(copy->bytes(), node->bytes(), n);
  std::memcpy(copy->slots(), node->slots(), n * sizeof(Slot));
  // Nothing can fail from here on. The base holds the string.
  retainNode(base);
  for (std::size_t o = 0; o < heldCount; ++o) {
    if (held[o] != k) retainSlot(node->slots()[held[o]]);
  }
  rec.base = base;
  borrowedOf(copy) = rec;
  return copy;
}

}  // namespace

NodeRep* withSlot(const NodeRep* node, std::size_t k, Owned&& child) {
  STRINGSET_ASSERT(k < node->size && child.get() != 0);
  NodeRep* copy = node->size >= kBorrowFrom ? borrowingCopy(node, k) : nullptr;
  if (copy == nullptr) {
    copy = cloneHeader(node, node->kind, node->size);
    copyEntries(node, 0, k, copy, 0);
    copyEntries(node, k + 1, node->size, copy, k + 1);
  }
  const Slot s = child.release();
  copy->slots()[k] = s;
  copy->bytes()[k] = node->bytes()[k];
  copy->size = node->size;
  copy->count = node->count - slotCount(node->slots()[k]) + slotCount(s);
  return copy;
}

NodeRep* setSlot(NodeRep* node, std::size_t k, Slot child) noexcept {
  STRINGSET_ASSERT(k < node->size && child != 0 && uniquelyHeld(node));
  const Slot old = node->slots()[k];
  if (old != child) {
    node->count = node->count - slotCount(old) + slotCount(child);
    node->slots()[k] = child;
    releaseSlot(old);
  }
  return node;
}

NodeRep* withInserted(const NodeRep* node, std::size_t k, std::uint8_t byte, Owned&& child) {
  const std::size_t n = node->size;
  STRINGSET_ASSERT(k <= n && n < 256);
  STRINGSET_ASSERT((k == 0 || node->bytes()[k - 1] < byte) && (k == n || byte < node->bytes()[k]));
  NodeRep* bigger = cloneHeader(node, node->kind, n + 1);
  copyEntries(node, 0, k, bigger, 0);
  copyEntries(node, k, n, bigger, k + 1);
  const Slot s = child.release();
  bigger->slots()[k] = s;
  bigger->bytes()[k] = byte;
  bigger->size = static_cast<std::uint16_t>(n + 1);
  bigger->count = node->count + slotCount(s);
  return bigger;
}

NodeRep* insertEntry(NodeRep* node, std::size_t k, std::uint8_t byte, Owned&& child) {
  const std::size_t n = node->size;
  STRINGSET_ASSERT(k <= n && n < 256 && uniquelyHeld(node));
  STRINGSET_ASSERT((k == 0 || node->bytes()[k - 1] < byte) && (k == n || byte < node->bytes()[k]));
  NodeRep* target = node;
  if (n == node->capacity()) {
    // Grow by half again, so that building a set in place copies each node O(1) times on average.
    target = allocNode(node->kind, node->str, node->depth, std::min<std::size_t>(256, n + 1 + n / 2));
    std::memcpy(target->slots(), node->slots(), n * sizeof(Slot));
    std::memcpy(target->bytes(), node->bytes(), n);
    target->count = node->count;  // the old block keeps its count for the level above
    // The old block keeps nothing; the caller's release of it frees just the block.
    node->size = 0;
    node->str = nullptr;
  }
  Slot* slots = target->slots();
  std::uint8_t* bytes = target->bytes();
  std::memmove(slots + k + 1, slots + k, (n - k) * sizeof(Slot));
  std::memmove(bytes + k + 1, bytes + k, n - k);
  const Slot s = child.release();
  slots[k] = s;
  bytes[k] = byte;
  target->size = static_cast<std::uint16_t>(n + 1);
  target->count += slotCount(s);
  return target;
}

NodeRep* withoutEntry(const NodeRep* node, std::size_t k) {
  const std::size_t n = node->size;
  STRINGSET_ASSERT(k < n && n >= 2);
  NodeRep* copy = cloneHeader(node, node->kind, n - 1);
  copyEntries(node, 0, k, copy, 0);
  copyEntries(node, k + 1, n, copy, k);
  copy->size = static_cast<std::uint16_t>(n - 1);
  copy->count = node->count - slotCount(node->slots()[k]);
  return copy;
}

NodeRep* eraseEntry(NodeRep* node, std::size_t k) noexcept {
  const std::size_t n = node->size;
  STRINGSET_ASSERT(k < n && n >= 2 && uniquelyHeld(node));
  Slot* slots = node->slots();
  std::uint8_t* bytes = node->bytes();
  const Slot dropped = slots[k];
  std::memmove(slots + k, slots + k + 1, (n - k - 1) * sizeof(Slot));
  std::memmove(bytes + k, bytes + k + 1, n - k - 1);
  node->size = static_cast<std::uint16_t>(n - 1);
  node->count -= slotCount(dropped);
  releaseSlot(dropped);
  return node;
}

NodeRep* withKind(const NodeRep* node, Kind kind) {
  STRINGSET_ASSERT(node != &gEmptyNode && node->str != nullptr);
  NodeRep* copy = cloneHeader(node, kind, node->size);
  copyEntries(node, 0, node->size, copy, 0);
  copy->size = node->size;
  copy->count = node->count - (node->kind == Kind::KeyNode ? 1 : 0) + (kind == Kind::KeyNode ? 1 : 0);
  return copy;
}

NodeRep* setKind(NodeRep* node, Kind kind) noexcept {
  STRINGSET_ASSERT(node != &gEmptyNode && uniquelyHeld(node));
  ownChildren(node);
  if (node->kind != kind) node->count = kind == Kind::KeyNode ? node->count + 1 : node->count - 1;
  node->kind = kind;
  return node;
}

namespace {

// What takes the place of `node` once its one entry goes: nothing for a Node, a leaf of its own key
// for a KeyNode.
Outcome withoutLastEntry(const NodeRep* node) {
  if (node->kind == Kind::Node) return {true, 0};
  return {false, leafOfPath(node)};
}

}  // namespace

Outcome withDropped(const NodeRep* node, std::size_t k) {
  if (node->size > 1) return {false, nodeSlot(withoutEntry(node, k))};
  return withoutLastEntry(node);
}

Outcome dropEntry(NodeRep* node, std::size_t k) {
  if (node->size > 1) return {false, nodeSlot(eraseEntry(node, k))};
  return withoutLastEntry(node);
}

Slot leafOfPath(const NodeRep* node) {
  // A leaf's string is exactly its key; the node's may be a longer key that it shares.
  if (strSize(node->str) == node->depth) {
    retainStr(node->str);
    return leafSlot(node->str);
  }
  return leafSlot(newStr(std::string_view(strData(node->str), node->depth)));
}

Outcome rebuildWalk(NodeRep* root, WalkStack& walk, Outcome out, long delta) {
  for (std::size_t level = walk.size(); level-- > 0;) {
    const WalkStep& step = walk[level];
    if (out.emptied) {
      out = step.inPlace ? dropEntry(step.node, step.index) : withDropped(step.node, step.index);
      continue;
    }
    if (step.inPlace && step.node->slots()[step.index] == out.slot) {
      // In-place levels all lie above the copied ones, so every level from here up keeps its child.
      for (std::size_t up = level + 1; up-- > 0;) {
        walk[up].node->count += static_cast<std::size_t>(delta);  // modular: a negative delta subtracts
      }
      return {false, nodeSlot(root)};
    }
    NodeRep* node = step.inPlace ? setSlot(step.node, step.index, out.slot)
                                 : withSlot(step.node, step.index, Owned(out.slot));
    out = {false, nodeSlot(node)};
  }
  return out;
}

}  // namespace detail
}  // namespace stringset
