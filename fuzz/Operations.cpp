// The operations of the fuzz target, one function each (their operands are in Operations.hpp).
#include "fuzz/Operations.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/FailingMalloc.hpp"
#include "fuzz/Run.hpp"
#include "tests/oracle/Text.hpp"

namespace stringset::fuzz {

namespace {

using oracle::escaped;
using oracle::listText;

// A version with the keys and shape of `from` and no set yet; `from`'s set keeps its count of owners,
// so a consuming operation on it can still work in place.
Version expectation(const Version& from) {
  Version v;
  v.keys = from.keys;
  v.shape = from.shape;
  v.insertsOnly = from.insertsOnly;
  return v;
}

// A miss gives back the set it was given (`unchanged`), the last key gives `empty()` itself.
template <typename Unchanged>
void checkRemoval(Run& run, const Version& next, std::size_t sizeBefore, Unchanged unchanged) {
  if (next.keys.size() == sizeBefore) {
    run.expect(unchanged(), "removing a key that is not stored did not give back the same set");
    return;
  }
  run.noteEffect();
  if (next.keys.empty()) {
    run.expect(identical(next.set, empty()), "removing the last key did not give empty()");
  }
}

// A list of keys: a count (next % 8), then that many keys of the source.
std::vector<std::string> readKeys(Run& run) {
  const std::size_t count = run.input().next() % 8;
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back(run.readKey());
  return keys;
}

// The keys and shape that fromList of `keys` must give.
Version listed(const std::vector<std::string>& keys) {
  Version v;
  for (const std::string& k : keys) v.shape = v.shape.inserted(k);
  v.keys = oracle::KeyModel(keys);
  return v;
}

// A single-pass range of keys that is read through a non-const reference (as std::views::istream is),
// and at most once. The iterator is at namespace scope: clang 14 cannot default-construct a class
// nested in an incomplete one.
class ReadOnceIterator {
 public:
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  ReadOnceIterator() = default;
  explicit ReadOnceIterator(const std::vector<std::string>* keys) : keys_(keys) {}
  const std::string& operator*() const { return (*keys_)[next_]; }
  ReadOnceIterator& operator++() {
    ++next_;
    return *this;
  }
  void operator++(int) { ++next_; }
  bool operator==(std::default_sentinel_t /*end*/) const { return next_ == keys_->size(); }

 private:
  const std::vector<std::string>* keys_ = nullptr;
  std::size_t next_ = 0;
};

class ReadOnce {
 public:
  explicit ReadOnce(const std::vector<std::string>& keys) : keys_(&keys) {}
  ReadOnceIterator begin() {
    if (begun_) {  // the library promises to read a range of keys once
      std::fputs("stringset fuzz: insertAll or removeAll read a single-pass range twice\n", stderr);
      std::abort();
    }
    begun_ = true;
    return ReadOnceIterator(keys_);
  }
  static std::default_sentinel_t end() { return {}; }

 private:
  const std::vector<std::string>* keys_;
  bool begun_ = false;
};
static_assert(std::ranges::input_range<ReadOnce> && !std::ranges::range<const ReadOnce>);

// Calls `f` with `keys` as one of the ranges that insertAll and removeAll take: with the flag and at
// most three keys an initializer list, otherwise by the count a vector of strings (read through a
// const reference), a vector of views (an rvalue) or a single-pass range (not const-iterable).
template <typename F>
StringSet withKeyRange(const Run& run, const std::vector<std::string>& keys, F f) {
  if (run.flag() && keys.size() <= 3) {
    switch (keys.size()) {
      case 0:
        return f(std::initializer_list<std::string_view>{});
      case 1:
        return f(std::initializer_list<std::string_view>{keys[0]});
      case 2:
        return f(std::initializer_list<std::string_view>{keys[0], keys[1]});
      default:
        return f(std::initializer_list<std::string_view>{keys[0], keys[1], keys[2]});
    }
  }
  switch (keys.size() % 3) {
    case 0:
      return f(keys);
    case 1:
      return f(std::vector<std::string_view>(keys.begin(), keys.end()));
    default:
      return f(ReadOnce(keys));
  }
}

enum class Combine : std::uint8_t { Union, Intersection, Difference };

constexpr std::string_view combineName(Combine how) {
  switch (how) {
    case Combine::Union:
      return "setUnion";
    case Combine::Intersection:
      return "setIntersection";
    case Combine::Difference:
      return "setDifference";
  }
  return "?";
}

// The keys of `a` combined with those of `b`.
oracle::KeyModel combinedKeys(const oracle::KeyModel& a, const oracle::KeyModel& b, Combine how) {
  std::vector<std::string> out;
  const auto x = a.keys();
  const auto y = b.keys();
  out.reserve(how == Combine::Union ? x.size() + y.size() : x.size());
  switch (how) {
    case Combine::Union:
      std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
      break;
    case Combine::Intersection:
      std::set_intersection(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
      break;
    case Combine::Difference:
      std::set_difference(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(out));
      break;
  }
  return oracle::KeyModel::fromSorted(std::move(out));
}

// Checks `result`, the set operation `how` of `a` and `b`, and makes its version: its keys, its
// identity with an input (the first one first) or with empty(), its invariants and its shape. A new
// set that is none of those counts as an effect. `what` names the call in failures.
Version combined(Run& run, const Version& a, const Version& b, Combine how, StringSet result,
                 std::string_view what) {
  Version next;
  next.keys = combinedKeys(a.keys, b.keys, how);
  const bool fromB = how != Combine::Difference;
  next.shape = oracle::ReferenceTrie::combined(a.shape, b.shape, next.keys.keys(), fromB);
  next.set = std::move(result);
  const auto named = [&](const std::string& text) { return std::string(what) + ": " + text; };
  if (next.keys == a.keys) {
    run.expect(identical(next.set, a.set),
               [&] { return named("the result has the first input's keys but is not it"); });
    next.insertsOnly = a.insertsOnly;
  } else if (fromB && next.keys == b.keys) {
    run.expect(identical(next.set, b.set),
               [&] { return named("the result has the second input's keys but is not it"); });
    next.insertsOnly = b.insertsOnly;
  } else if (next.keys.empty()) {
    run.expect(identical(next.set, empty()), [&] { return named("an empty result is not empty()"); });
  } else {
    next.insertsOnly = a.insertsOnly && b.insertsOnly;
    run.noteEffect();
  }
  run.expect(next.set.size() == next.keys.size(), [&] {
    return named("size() is " + std::to_string(next.set.size()) + ", the keys are " +
                 std::to_string(next.keys.size()));
  });
  run.checkShape(next, what);
  return next;
}

// The version of insertAll (`removing` false) or removeAll of `keys` on `from`, as a set operation with
// fromList of the keys; `result` is what the call gave. The list's own set is never handed back (it
// is a temporary of the call), so a result with its keys is checked by its shape alone.
Version batched(Run& run, const Version& from, const std::vector<std::string>& keys, bool removing,
                StringSet result) {
  Version list = listed(keys);
  list.set = result;  // stands for the temporary: the identity checks pass for it
  return combined(run, from, list, removing ? Combine::Difference : Combine::Union, std::move(result),
                  removing ? "removeAll" : "insertAll");
}

StringSet combine(const StringSet& a, const StringSet& b, Combine how) {
  switch (how) {
    case Combine::Union:
      return setUnion(a, b);
    case Combine::Intersection:
      return setIntersection(a, b);
    case Combine::Difference:
      break;
  }
  return setDifference(a, b);
}

StringSet batch(const Run& run, const StringSet& set, const std::vector<std::string>& keys, bool removing) {
  return withKeyRange(run, keys, [&](auto&& range) {
    if (removing) return removeAll(set, std::forward<decltype(range)>(range));
    return insertAll(set, std::forward<decltype(range)>(range));
  });
}

// A set operation between src and the version named by the step's slot byte, stored in dst.
void performCombine(Run& run, Combine how) {
  const std::size_t other = run.readSlot();
  const Version& a = run.source();
  const Version& b = run.version(other);
  StringSet result = combine(a.set, b.set, how);
  Version next = combined(run, a, b, how, std::move(result), combineName(how));
  run.touch(run.src());
  run.touch(other);
  run.store(run.dst(), std::move(next));
}

// insertAll or removeAll of a list of keys on src, stored in dst.
void performBatch(Run& run, bool removing) {
  const std::vector<std::string> keys = readKeys(run);
  const Version& from = run.source();
  StringSet result = batch(run, from.set, keys, removing);
  Version next = batched(run, from, keys, removing, std::move(result));
  run.touch(run.src());
  run.store(run.dst(), std::move(next));
}

// The text that LongestPrefixOf and PrefixesOf ask about: a key, then tail % 4 symbols.
std::string readText(Run& run) {
  std::string text = run.readKey();
  const std::uint8_t tail = run.input().next();
  for (unsigned i = 0; i < tail % 4U; ++i) text += alpha(static_cast<std::uint8_t>(tail >> (2U + i)));
  run.nameKey(text);
  return text;
}

// The stored keys that `text` begins with, shortest first: one pass down the text, narrowing the run
// of sorted keys that begin with its first n bytes (a key of exactly those bytes comes first in it).
std::vector<std::string_view> storedPrefixes(const oracle::KeyModel& keys, std::string_view text) {
  std::vector<std::string_view> out;
  const auto all = keys.keys();
  auto lo = all.begin();
  auto hi = all.end();
  for (std::size_t n = 0; n < text.size() && lo != hi; ++n) {
    if (lo->size() == n) ++lo;  // text[0, n) itself, counted at the step before
    const auto byte = static_cast<unsigned char>(text[n]);
    const auto at = [n](const std::string& k) { return static_cast<unsigned char>(k[n]); };
    lo = std::partition_point(lo, hi, [&](const std::string& k) { return at(k) < byte; });
    hi = std::partition_point(lo, hi, [&](const std::string& k) { return at(k) == byte; });
    if (lo != hi && lo->size() == n + 1) out.push_back(text.substr(0, n + 1));
  }
  return out;
}

}  // namespace

template <>
void perform<Op::Insert>(Run& run) {
  const Version& from = run.source();
  const std::string& key = run.readKey();
  Version next = expectation(from);
  expectInserted(next, key);
  next.set = insert(from.set, key);
  if (key.empty()) run.expect(identical(next.set, from.set), "inserting the empty key made a new set");
  if (from.keys.contains(key))
    run.expect(equal(next.set, from.set), "inserting a stored key changed the shape");
  if (next.keys.size() > from.keys.size()) run.noteEffect();
  run.touch(run.src());
  run.store(run.dst(), std::move(next));
}

// In place (src == dst) or with the flag, the source is consumed and left empty; otherwise a copy of
// it is, so its nodes are shared and must not change.
template <>
void perform<Op::InsertMove>(Run& run) {
  const std::string& key = run.readKey();
  Version& from = run.source();
  const oracle::ReferenceTrie before = from.shape;
  const std::size_t sizeBefore = from.keys.size();
  Version next;
  if (run.src() == run.dst() || run.flag()) {
    next = std::move(from);
    run.store(run.src(), Version{});
    expectInserted(next, key);
    next.set = insert(std::move(next.set), key);
  } else {
    next = expectation(from);
    expectInserted(next, key);
    StringSet copy = from.set;
    next.set = insert(std::move(copy), key);
    if (key.empty()) run.expect(identical(next.set, from.set), "inserting the empty key made a new set");
    run.touch(run.src());
  }
  if (next.keys.size() > sizeBefore) {
    run.noteEffect();
  } else {
    run.expect(hasShape(next.set, before), "inserting the empty key or a stored key changed the shape");
  }
  run.store(run.dst(), std::move(next));
}

template <>
void perform<Op::Remove>(Run& run) {
  const Version& from = run.source();
  const std::string& key = run.readKey();
  Version next = expectation(from);
  expectRemoved(next, key);
  next.set = remove(from.set, key);
  checkRemoval(run, next, from.keys.size(), [&] { return identical(next.set, from.set); });
  run.touch(run.src());
  run.store(run.dst(), std::move(next));
}

// As for InsertMove.
template <>
void perform<Op::RemoveMove>(Run& run) {
  const std::string& key = run.readKey();
  Version& from = run.source();
  const oracle::ReferenceTrie before = from.shape;
  const std::size_t sizeBefore = from.keys.size();
  Version next;
  if (run.src() == run.dst() || run.flag()) {
    next = std::move(from);
    run.store(run.src(), Version{});
    expectRemoved(next, key);
    next.set = remove(std::move(next.set), key);
    checkRemoval(run, next, sizeBefore, [&] { return hasShape(next.set, before); });
  } else {
    next = expectation(from);
    expectRemoved(next, key);
    StringSet copy = from.set;
    next.set = remove(std::move(copy), key);
    checkRemoval(run, next, sizeBefore, [&] { return identical(next.set, from.set); });
    run.touch(run.src());
  }
  run.store(run.dst(), std::move(next));
}

template <>
void perform<Op::Exists>(Run& run) {
  const Version& v = run.source();
  const std::string key = run.readKey();
  std::vector<std::string> probes = {key, key + alpha(run.input().next())};
  if (!key.empty()) probes.push_back(key.substr(0, key.size() - 1));
  for (const std::string& k : probes) {
    const bool stored = v.keys.contains(k);
    run.expect(exists(v.set, k) == stored,
               [&] { return "exists(" + escaped(k) + ") disagrees with the model"; });
    if (stored) run.noteEffect();
  }
}

template <>
void perform<Op::Prefix>(Run& run) {
  const Version& v = run.source();
  const std::string& key = run.readKey();
  const std::vector<Key> got = getPrefixList(v.set, key);
  run.expect(oracle::sameKeys(got, v.keys.withPrefix(key)), [&] {
    return "getPrefixList gave " + listText(oracle::strings(got)) + ", expected " +
           listText(v.keys.withPrefix(key));
  });
  if (!got.empty()) run.noteEffect();
}

template <>
void perform<Op::FromList>(Run& run) {
  const std::vector<std::string> keys = readKeys(run);
  const std::size_t count = keys.size();
  Version next = listed(keys);
  if (run.flag() && count <= 3) {
    switch (count) {
      case 0:
        next.set = fromList({});
        break;
      case 1:
        next.set = fromList({keys[0]});
        break;
      case 2:
        next.set = fromList({keys[0], keys[1]});
        break;
      default:
        next.set = fromList({keys[0], keys[1], keys[2]});
        break;
    }
  } else if (count % 2 == 0) {
    next.set = fromList(keys);
  } else {
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    next.set = fromList(views);
  }
  if (next.keys.empty()) {
    run.expect(identical(next.set, empty()), "fromList of no key is not empty()");
  } else {
    run.noteEffect();
  }
  run.store(run.dst(), std::move(next));
}

template <>
void perform<Op::Equal>(Run& run) {
  const Version& a = run.source();
  const Version& b = run.version(run.dst());
  const bool ab = equal(a.set, b.set);
  run.expect(ab == equal(b.set, a.set), "equal is not symmetric");
  const std::string& shapeA = a.shape.dump();
  const std::string& shapeB = b.shape.dump();
  run.expect(ab == (shapeA == shapeB), [&] {
    return std::string("equal gave ") + (ab ? "true" : "false") + " for " + shapeA + " and " + shapeB;
  });
  if (identical(a.set, b.set)) run.expect(ab, "equal is false for the very same set");
  if (a.keys != b.keys) run.expect(!ab, "equal is true for sets with different keys");
  if (a.insertsOnly && b.insertsOnly)
    run.expect(ab == (a.keys == b.keys), "canonical sets with the same keys differ");
  if (ab) run.noteEffect();
}

template <>
void perform<Op::Assign>(Run& run) {
  run.store(run.dst(), run.source());
}

template <>
void perform<Op::Drain>(Run& run) {
  const Version& from = run.source();
  std::vector<std::string> order(from.keys.keys().begin(), from.keys.keys().end());
  const std::size_t count = run.input().next() % (order.size() + 1);
  const std::uint8_t turn = run.input().next();
  if (!order.empty()) {
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(turn % order.size()), order.end());
  }
  Version cur = from;
  for (std::size_t i = 0; i < count; ++i) {
    run.nameKey(order[i]);
    const std::size_t sizeBefore = cur.keys.size();
    expectRemoved(cur, order[i]);
    cur.set = i % 2 == 0 ? remove(cur.set, order[i]) : remove(std::move(cur.set), order[i]);
    run.expect(cur.keys.size() + 1 == sizeBefore, "drain picked a key twice");
    run.checkShape(cur, "draining");
    run.noteEffect();
  }
  if (cur.keys.empty()) run.expect(identical(cur.set, empty()), "a drained set is not empty()");
  run.touch(run.src());
  run.store(run.dst(), std::move(cur));
}

// Runs one operation with an allocation failing part way. A failure must leave every version as it
// was (the checks after the step compare them with their models); the source of an in-place form
// too, since in-place changes are made only once nothing is left to allocate.
template <>
void perform<Op::Failing>(Run& run) {
  const std::uint8_t form = run.input().next() % 5;
  const int countdown = run.input().next() % 24 + 1;
  Version& from = run.source();
  const std::string& key = run.readKey();
  const std::string extended = key + 'z';
  const bool inPlace = form == 1 || form == 3;
  run.touch(run.src());
  StringSet result;
  try {
    const FailingAllocations failing(countdown);
    switch (form) {
      case 0:
        result = insert(from.set, key);
        break;
      case 1:
        result = insert(std::move(from.set), key);
        break;
      case 2:
        result = remove(from.set, key);
        break;
      case 3:
        result = remove(std::move(from.set), key);
        break;
      default:
        result = fromList({std::string_view(key), std::string_view(extended)});
        break;
    }
  } catch (const std::bad_alloc&) {
    run.noteEffect();
    run.expect(hasShape(from.set, from.shape), [&] {
      return "after a failed allocation the source reads " + dump(from.set) + ", was " + from.shape.dump();
    });
    return;
  }
  // The operation went through: what it must have given, from the source's keys and shape (which an
  // in-place form leaves to the result).
  Version next;
  if (form < 4) {
    next = inPlace ? std::move(from) : expectation(from);
    if (form < 2) {
      expectInserted(next, key);
    } else {
      expectRemoved(next, key);
    }
  } else {
    next.shape = next.shape.inserted(key).inserted(extended);
    next.keys = oracle::KeyModel(std::vector<std::string_view>{key, extended});
  }
  next.set = std::move(result);
  if (inPlace) run.store(run.src(), Version{});
  run.store(run.dst(), std::move(next));
}

template <>
void perform<Op::Iterate>(Run& run) {
  const Version& v = run.source();
  const auto keys = v.keys.keys();
  const std::size_t n = keys.size();
  const std::size_t at = run.input().next() % (n + 1);
  run.expect(v.set.size() == n && v.set.empty() == (n == 0), [&] {
    return "size() is " + std::to_string(v.set.size()) + ", the keys are " + std::to_string(n);
  });
  const auto mismatch = [&](std::size_t i, std::string_view got) {
    return "iteration gave " + escaped(got) + " at " + std::to_string(i) + ", expected " + escaped(keys[i]);
  };
  StringSet::const_iterator mark;  // position `at`, a copy taken on the walk
  if (!run.flag()) {
    auto it = v.set.begin();
    std::size_t i = 0;
    for (; i < n && it != v.set.end(); ++i) {
      run.expect(*it == keys[i], [&] { return mismatch(i, *it); });
      if (i == at) mark = it;
      if (i % 2 == 0) {
        ++it;
      } else {
        const auto old = it++;
        run.expect(*old == keys[i], "it++ did not return the old position");
      }
    }
    run.expect(i == n && it == v.set.end(), "the forward walk did not end after the last key");
    if (at == n) mark = it;
  } else {
    auto it = v.set.end();
    for (std::size_t i = n; i > 0; --i) {
      if (i % 2 == 0) {
        --it;
      } else {
        const auto old = it--;
        run.expect(i == n || *old == keys[i], "it-- did not return the old position");
      }
      run.expect(*it == keys[i - 1], [&] { return mismatch(i - 1, *it); });
      if (i - 1 == at) mark = it;
    }
    run.expect(it == v.set.begin(), "the backward walk did not end at begin()");
    if (at == n) mark = v.set.end();
  }
  // One key back and forward again, from a copy of the position the walk passed.
  if (at > 0) {
    auto back = mark;
    --back;
    run.expect(*back == keys[at - 1],
               [&] { return "a step back from position " + std::to_string(at) + " gave " + escaped(*back); });
    ++back;
    run.expect(back == mark, "a step back and forward again is not the same position");
  }
  if (at < n) {
    auto forward = mark;
    ++forward;
    run.expect(at + 1 < n ? forward != v.set.end() && *forward == keys[at + 1] : forward == v.set.end(),
               [&] { return "a step forward from position " + std::to_string(at) + " went wrong"; });
  }
  if (n > 0) run.noteEffect();
}

template <>
void perform<Op::Bounds>(Run& run) {
  const Version& v = run.source();
  const std::string& key = run.readKey();
  const auto keys = v.keys.keys();
  const std::size_t n = keys.size();
  const std::size_t lower = v.keys.lowerBound(key);
  const std::size_t upper = lower + (v.keys.contains(key) ? 1 : 0);
  // `it` must be at position `pos` (n: end()), and so must its neighbours be.
  const auto checkAt = [&](StringSet::const_iterator it, std::size_t pos, const char* what) {
    const auto at = [&](const StringSet::const_iterator& i, std::size_t p) {
      return p == n ? i == v.set.end() : i != v.set.end() && *i == keys[p];
    };
    run.expect(at(it, pos), [&] { return std::string(what) + " is not at position " + std::to_string(pos); });
    if (pos > 0) {
      auto back = it;
      --back;
      run.expect(at(back, pos - 1), [&] { return std::string("the key before ") + what + " is wrong"; });
    }
    if (pos < n) {
      ++it;
      run.expect(at(it, pos + 1), [&] { return std::string("the key after ") + what + " is wrong"; });
    }
  };
  checkAt(lowerBound(v.set, key), lower, "lowerBound");
  checkAt(upperBound(v.set, key), upper, "upperBound");
  if (lower < n) run.noteEffect();
}

template <>
void perform<Op::CountPrefix>(Run& run) {
  const Version& v = run.source();
  const std::string& key = run.readKey();
  for (const std::string_view prefix :
       {std::string_view(key), std::string_view(key).substr(0, key.size() - (key.empty() ? 0 : 1))}) {
    const std::size_t got = countPrefix(v.set, prefix);
    const std::size_t want = v.keys.withPrefix(prefix).size();
    run.expect(got == want, [&] {
      return "countPrefix(" + escaped(prefix) + ") is " + std::to_string(got) + ", expected " +
             std::to_string(want);
    });
    if (got > 0) run.noteEffect();
  }
}

template <>
void perform<Op::PrefixRange>(Run& run) {
  const Version& v = run.source();
  const std::string& key = run.readKey();
  const auto want = v.keys.withPrefix(key);
  const PrefixRange range = prefixRange(v.set, key);
  run.expect(range.size() == want.size() && range.empty() == want.empty() && bool(range) == !want.empty(),
             [&] {
               return "prefixRange has size " + std::to_string(range.size()) + ", expected " +
                      std::to_string(want.size());
             });
  if (want.empty()) {
    run.expect(range.begin() == range.end(), "an empty prefixRange has keys");
    return;
  }
  const auto mismatch = [&](std::size_t i, std::string_view got) {
    return "prefixRange gave " + escaped(got) + " at " + std::to_string(i) + ", expected " + escaped(want[i]);
  };
  if (!run.flag()) {
    std::size_t i = 0;
    for (const std::string_view got : range) {
      run.expect(i < want.size() && got == want[i], [&] { return mismatch(i, got); });
      ++i;
    }
    run.expect(i == want.size(), "prefixRange ended early");
  } else {
    auto it = range.end();
    for (std::size_t i = want.size(); i > 0; --i) {
      --it;
      run.expect(*it == want[i - 1], [&] { return mismatch(i - 1, *it); });
    }
    run.expect(it == range.begin(), "prefixRange walked back did not end at its begin()");
  }
  // Its end is the position of the first key after the range in the whole set.
  const auto keys = v.keys.keys();
  const std::size_t after = static_cast<std::size_t>(want.data() - keys.data()) + want.size();
  const StringSet::const_iterator last = range.end();
  const StringSet::const_iterator setEnd = v.set.end();
  run.expect(after == keys.size() ? last == setEnd : last != setEnd && *last == keys[after],
             "the end of prefixRange is not the key after it");
  run.noteEffect();
}

template <>
void perform<Op::LongestPrefixOf>(Run& run) {
  const Version& v = run.source();
  const std::string text = readText(run);
  const std::vector<std::string_view> want = storedPrefixes(v.keys, text);
  const std::optional<Key> got = longestPrefixOf(v.set, text);
  run.expect(got.has_value() == !want.empty() && (!got || got->view() == want.back()), [&] {
    return "longestPrefixOf gave " + (got ? escaped(got->view()) : std::string("none")) + ", expected " +
           (want.empty() ? std::string("none") : escaped(want.back()));
  });
  if (got) run.noteEffect();
}

template <>
void perform<Op::PrefixesOf>(Run& run) {
  const Version& v = run.source();
  const std::string text = readText(run);
  const std::vector<std::string_view> want = storedPrefixes(v.keys, text);
  const PrefixesOf got = prefixesOf(v.set, text);
  std::size_t i = 0;
  for (auto it = got.begin(); it != got.end(); ++i) {
    run.expect(i < want.size() && *it == want[i], [&] {
      return "prefixesOf gave " + escaped(*it) + " at " + std::to_string(i) + ", expected " +
             (i < want.size() ? escaped(want[i]) : std::string("no more"));
    });
    if (i % 2 == 0) {
      ++it;
    } else {
      const auto old = it++;
      run.expect(*old == want[i], "it++ did not return the old position");
    }
  }
  run.expect(i == want.size(), [&] {
    return "prefixesOf gave " + std::to_string(i) + " keys, expected " + std::to_string(want.size());
  });
  if (!want.empty()) run.noteEffect();
}

template <>
void perform<Op::Rank>(Run& run) {
  const Version& v = run.source();
  const std::string& key = run.readKey();
  const std::size_t got = rank(v.set, key);
  const std::size_t want = v.keys.lowerBound(key);
  run.expect(got == want,
             [&] { return "rank is " + std::to_string(got) + ", expected " + std::to_string(want); });
  if (got > 0) run.noteEffect();
}

template <>
void perform<Op::Nth>(Run& run) {
  const Version& v = run.source();
  const std::size_t n = v.keys.size();
  const std::uint8_t byte = run.input().next();
  const std::size_t index = run.flag() ? n + byte : byte % (n + 1);
  if (index >= n) {
    bool threw = false;
    try {
      (void)nth(v.set, index);
    } catch (const std::out_of_range&) {
      threw = true;
    }
    run.expect(threw, [&] {
      return "nth(" + std::to_string(index) + ") of " + std::to_string(n) + " keys did not throw";
    });
    return;
  }
  const Key got = nth(v.set, index);
  run.expect(got.view() == v.keys.keys()[index], [&] {
    return "nth(" + std::to_string(index) + ") gave " + escaped(got.view()) + ", expected " +
           escaped(v.keys.keys()[index]);
  });
  run.expect(rank(v.set, got.view()) == index, "the rank of nth(i) is not i");
  run.noteEffect();
}

template <>
void perform<Op::EqualKeys>(Run& run) {
  const Version& a = run.source();
  const Version& b = run.version(run.dst());
  const bool same = a.keys == b.keys;
  const bool ab = a.set == b.set;
  run.expect(ab == same,
             [&] { return std::string("a == b gave ") + (ab ? "true" : "false") + " against the keys"; });
  run.expect((b.set == a.set) == same, "== is not symmetric");
  run.expect(!equal(a.set, b.set) || ab, "sets of one shape are not == by contents");
  if (same && !identical(a.set, b.set)) run.noteEffect();
}

template <>
void perform<Op::Diff>(Run& run) {
  const Version& a = run.source();
  const Version& b = run.version(run.dst());
  const std::uint8_t stop = run.input().next();
  // The model: every key of one and not the other, in order, with its side.
  std::vector<std::pair<std::string_view, DiffSide>> want;
  const auto x = a.keys.keys();
  const auto y = b.keys.keys();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() || j < y.size()) {
    if (j == y.size() || (i < x.size() && x[i] < y[j])) {
      want.emplace_back(x[i++], DiffSide::OnlyInA);
    } else if (i == x.size() || y[j] < x[i]) {
      want.emplace_back(y[j++], DiffSide::OnlyInB);
    } else {
      ++i;
      ++j;
    }
  }
  const std::size_t limit = run.flag() && !want.empty() ? stop % want.size() + 1 : want.size();
  std::vector<std::pair<std::string, DiffSide>> got;
  if (run.flag()) {
    diff(a.set, b.set, [&](std::string_view key, DiffSide side) {
      got.emplace_back(key, side);
      return got.size() < limit;
    });
  } else {
    diff(a.set, b.set, [&](std::string_view key, DiffSide side) { got.emplace_back(key, side); });
  }
  const bool ok = got.size() == limit &&
                  std::equal(got.begin(), got.end(), want.begin(), [](const auto& g, const auto& w) {
                    return g.first == w.first && g.second == w.second;
                  });
  run.expect(ok, [&] {
    std::string text = "diff reported";
    for (const auto& [key, side] : got)
      text += std::string(side == DiffSide::OnlyInA ? " -" : " +") + escaped(key);
    text += "; expected";
    for (std::size_t k = 0; k < limit; ++k)
      text += std::string(want[k].second == DiffSide::OnlyInA ? " -" : " +") + escaped(want[k].first);
    return text;
  });
  if (!got.empty()) run.noteEffect();
}

template <>
void perform<Op::Union>(Run& run) {
  performCombine(run, Combine::Union);
}

template <>
void perform<Op::Intersection>(Run& run) {
  performCombine(run, Combine::Intersection);
}

template <>
void perform<Op::Difference>(Run& run) {
  performCombine(run, Combine::Difference);
}

template <>
void perform<Op::InsertAll>(Run& run) {
  performBatch(run, false);
}

template <>
void perform<Op::RemoveAll>(Run& run) {
  performBatch(run, true);
}

// One of the five set operations with an allocation failing part way: on std::bad_alloc both inputs
// must be as they were (the checks after the step read them again, against their models).
template <>
void perform<Op::FailingCombine>(Run& run) {
  const std::uint8_t form = run.input().next() % 5;
  const int countdown = run.input().next() % 24 + 1;
  const std::size_t other = run.readSlot();
  const std::vector<std::string> keys = form >= 3 ? readKeys(run) : std::vector<std::string>{};
  const Version& a = run.source();
  const Version& b = run.version(other);
  const auto how = static_cast<Combine>(std::min<std::uint8_t>(form, 2));
  run.touch(run.src());
  run.touch(other);
  StringSet result;
  try {
    const FailingAllocations failing(countdown);
    result = form < 3 ? combine(a.set, b.set, how) : batch(run, a.set, keys, form == 4);
  } catch (const std::bad_alloc&) {
    run.noteEffect();
    for (const Version* input : {&a, &b}) run.checkShape(*input, "after a failed allocation, an input");
    return;
  }
  if (form < 3) {
    run.store(run.dst(), combined(run, a, b, how, std::move(result), combineName(how)));
  } else {
    run.store(run.dst(), batched(run, a, keys, form == 4, std::move(result)));
  }
}

namespace {

using Performer = void (*)(Run&);

template <std::size_t... I>
constexpr std::array<Performer, sizeof...(I)> performers(std::index_sequence<I...> /*ops*/) {
  return {&perform<static_cast<Op>(I)>...};
}

constexpr std::array<Performer, kOpCount> kPerformers = performers(std::make_index_sequence<kOpCount>{});

}  // namespace

void perform(Op op, Run& run) { kPerformers[static_cast<std::size_t>(op)](run); }

}  // namespace stringset::fuzz
