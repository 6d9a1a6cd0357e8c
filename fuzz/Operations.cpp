// The operations of the fuzz target, one function each (their operands are in Operations.hpp).
#include "fuzz/Operations.hpp"

#include <algorithm>
#include <new>
#include <string>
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
    run.expect(before.printsAs(dump(next.set)), "inserting the empty key or a stored key changed the shape");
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
    checkRemoval(run, next, sizeBefore, [&] { return before.printsAs(dump(next.set)); });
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
  const std::size_t count = run.input().next() % 8;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) keys.push_back(run.readKey());
  Version next;
  for (const std::string& k : keys) next.shape = next.shape.inserted(k);
  next.keys = oracle::KeyModel(keys);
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
    run.expect(from.shape.printsAs(dump(from.set)), [&] {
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
