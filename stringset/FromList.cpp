// Building a set from a list: `fromList`. The keys are copied into one buffer, sorted eight bytes at a
// time, and handed in order to the canonical builder, which makes each node once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Builder.hpp"
#include "stringset/detail/Bytes.hpp"
#include "stringset/detail/Node.hpp"
#include "stringset/detail/SlotSink.hpp"

namespace stringset {
namespace detail {

// A key in the sort: where its bytes are, and eight of them cached for the comparisons.
struct SortItem {
  unsigned long long word;  // eight bytes of the key from the sort's current depth, big-endian
  std::size_t offset;       // of the key's bytes in the builder's buffer
  std::size_t size;
};

struct ListBuilder::Storage {
  std::string bytes;  // every key added, back to back
  std::vector<SortItem> items;
};

namespace {

// Eight bytes of `key` from `depth` on, big-endian, zero-padded past its end.
unsigned long long wordAt(std::string_view key, std::size_t depth) noexcept {
  if (depth >= key.size()) return 0;
  unsigned char buf[8] = {};
  std::memcpy(buf, key.data() + depth, std::min<std::size_t>(8, key.size() - depth));
  unsigned long long w;
  std::memcpy(&w, buf, 8);
#if defined(__GNUC__) || defined(__clang__)
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
#else
  w = 0;
  for (const unsigned char c : buf) w = (w << 8) | c;
#endif
  return w;
}

// How many keys ahead the loops over sorted keys fetch their bytes.
constexpr std::size_t kAhead = 8;

}  // namespace

ListBuilder::ListBuilder() : storage_(std::make_unique<Storage>()) {}

ListBuilder::~ListBuilder() = default;

void ListBuilder::add(std::string_view key) {
  if (key.empty()) return;
  storage_->items.push_back({wordAt(key, 0), storage_->bytes.size(), key.size()});
  storage_->bytes.append(key);
}

namespace {

// Sorts keys by unsigned bytes with a three-way radix quicksort over eight bytes at a time: each pass
// compares the cached words of a range, and only the range whose words tie reads further into its
// keys. Keys that share long prefixes are thus read once per eight bytes, not once per comparison.
class KeySort {
 public:
  using Item = SortItem;
  KeySort(std::vector<Item>& items, const char* bytes) noexcept : items_(items), bytes_(bytes) {}

  void run() {
    // Lists that come sorted (a common case) need one pass.
    if (std::is_sorted(items_.begin(), items_.end(),
                       [&](const Item& p, const Item& q) { return less(p, q, 0); })) {
      return;
    }
    todo_.push_back({0, items_.size(), 0, budgetFor(items_.size())});
    while (!todo_.empty()) {
      const Range r = todo_.back();
      todo_.pop_back();
      Item* a = items_.data();
      if (r.hi - r.lo < 24) {
        for (std::size_t i = r.lo + 1; i < r.hi; ++i) {
          for (std::size_t j = i; j > r.lo && less(a[j], a[j - 1], r.depth); --j) std::swap(a[j], a[j - 1]);
        }
      } else if (r.budget == 0) {
        // Unlucky pivots, by chance or by design of the input: finish in O(n log n) comparisons.
        std::sort(a + r.lo, a + r.hi, [&](const Item& p, const Item& q) { return less(p, q, r.depth); });
      } else {
        partition(r);
      }
    }
  }

 private:
  struct Range {
    std::size_t lo;
    std::size_t hi;
    std::size_t depth;
    int budget;  // partitions left at this depth before the range is handed to std::sort
  };

  static int budgetFor(std::size_t n) noexcept { return 2 * static_cast<int>(std::bit_width(n)); }

  // Orders two items whose keys agree on their first `depth` bytes; their words are loaded at `depth`.
  bool less(const Item& a, const Item& b, std::size_t depth) const noexcept {
    if (a.word != b.word) return a.word < b.word;
    const std::size_t next = depth + 8;
    if (a.size <= next || b.size <= next) return a.size < b.size;  // one is a prefix of the other
    const std::size_t m = std::min(a.size, b.size);
    const int c = std::memcmp(bytes_ + a.offset + next, bytes_ + b.offset + next, m - next);
    return c != 0 ? c < 0 : a.size < b.size;
  }

  // The median of three medians of three words.
  unsigned long long pivotOf(const Range& r) const noexcept {
    const Item* a = items_.data();
    const auto median = [a](std::size_t i, std::size_t j, std::size_t k) {
      const unsigned long long x = a[i].word;
      const unsigned long long y = a[j].word;
      const unsigned long long z = a[k].word;
      return std::max(std::min(x, y), std::min(std::max(x, y), z));
    };
    const std::size_t step = (r.hi - r.lo) / 8;
    const std::size_t mid = r.lo + (r.hi - r.lo) / 2;
    const unsigned long long m1 = median(r.lo, r.lo + step, r.lo + 2 * step);
    const unsigned long long m2 = median(mid - step, mid, mid + step);
    const unsigned long long m3 = median(r.hi - 1 - 2 * step, r.hi - 1 - step, r.hi - 1);
    return std::max(std::min(m1, m2), std::min(std::max(m1, m2), m3));
  }

  // One pass into <, = and > parts by the words; the = part goes on eight bytes further.
  void partition(const Range& r) {
    Item* a = items_.data();
    const unsigned long long pivot = pivotOf(r);
    std::size_t lt = r.lo;
    std::size_t gt = r.hi;
    for (std::size_t i = r.lo; i < gt;) {
      if (a[i].word < pivot) {
        std::swap(a[i++], a[lt++]);
      } else if (a[i].word > pivot) {
        std::swap(a[i], a[--gt]);
      } else {
        ++i;
      }
    }
    todo_.push_back({r.lo, lt, r.depth, r.budget - 1});
    todo_.push_back({gt, r.hi, r.depth, r.budget - 1});
    // In the = part, keys that end within these eight bytes are prefixes of the others: they come
    // first, shortest first. The rest go on eight bytes further.
    const std::size_t next = r.depth + 8;
    std::size_t ended = lt;
    for (std::size_t i = lt; i < gt; ++i) {
      if (a[i].size <= next) std::swap(a[i], a[ended++]);
    }
    std::sort(a + lt, a + ended, [](const Item& p, const Item& q) { return p.size < q.size; });
    if (gt - ended > 1) {
      for (std::size_t i = ended; i < gt; ++i) {
        if (i + kAhead < gt) prefetch(bytes_ + a[i + kAhead].offset + next);
        a[i].word = wordAt({bytes_ + a[i].offset, a[i].size}, next);
      }
      todo_.push_back({ended, gt, next, budgetFor(gt - ended)});
    }
  }

  std::vector<Item>& items_;
  const char* bytes_;
  std::vector<Range> todo_;
};

}  // namespace

StringSet ListBuilder::build() {
  auto& items = storage_->items;
  const char* bytes = storage_->bytes.data();
  KeySort(items, bytes).run();
  SlotSink sink;
  CanonicalBuilder<SlotSink> trie(sink);
  std::string_view prev;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The keys' bytes lie in the order they were added: fetched a few keys ahead, their misses overlap.
    if (i + kAhead < items.size()) prefetch(bytes + items[i + kAhead].offset);
    const SortItem& item = items[i];
    const std::string_view key(bytes + item.offset, item.size);
    const std::size_t shared = sharedPrefix(prev, key);
    if (shared == key.size() && shared == prev.size()) continue;  // a key given twice
    trie.add(key, shared);
    prev = key;
  }
  NodeRep* root = trie.finish();
  items.clear();
  storage_->bytes.clear();
  return Access::adopt(root);
}

}  // namespace detail

StringSet fromList(std::initializer_list<std::string_view> keys) {
  detail::ListBuilder builder;
  for (const std::string_view key : keys) builder.add(key);
  return builder.build();
}

}  // namespace stringset
