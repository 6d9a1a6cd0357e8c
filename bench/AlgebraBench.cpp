// Benchmarks of versions meeting: diff of two versions a few keys apart, union, intersection and
// difference of two unrelated halves, batch inserts, and a union with a small set; StringSet beside
// std::set and absl::btree_set. Neither peer has a diff or set algebra of its own: they get the
// standard algorithms (std::set_symmetric_difference, std::set_union, ...) over their ordered walks,
// which read both sets whole. The hash sets, marisa and Judy have no ordered walk to merge (Judy and
// marisa can be walked in order, but have no set operations either) and are left out. Names follow
// the main suite: "<operation>/<data set>/<structure>".
#include <absl/container/btree_set.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Data.hpp"
#include "stringset/StringSet.hpp"

namespace stringset::bench {
namespace {

const DataSpec kWords{"words", Source::Words, 0};
const DataSpec kPaths{"paths", Source::Paths, 0};

using StdSet = std::set<std::string>;
using BtreeSet = absl::btree_set<std::string>;

template <typename Set>
constexpr bool kIsStringSet = std::is_same_v<Set, StringSet>;

template <typename Set>
const char* kindOf() {
  return kIsStringSet<Set> ? "persistent" : "mutable";
}

template <typename Set>
Set build(const std::vector<std::string>& keys) {
  if constexpr (kIsStringSet<Set>) {
    return fromList(keys);
  } else {
    return Set(keys.begin(), keys.end());
  }
}

// The keys that one benchmark of a data set works with, made once per process.
struct Inputs {
  std::vector<std::string> all;      // every key
  std::vector<std::string> half1;    // the first half of the insertion order
  std::vector<std::string> half2;    // the first half of a second, independent shuffle
  std::vector<std::string> removed;  // 50 keys that the second version lacks
  std::vector<std::string> added;    // 50 absent keys that the second version has
  std::vector<std::string> batch;    // up to 100,000 absent keys, no duplicates
  std::vector<std::string> small;    // 1,000 absent keys
};

const Inputs& inputsOf(const DataSet& data) {
  static std::optional<Inputs> words;
  static std::optional<Inputs> paths;
  std::optional<Inputs>& in = data.name == "words" ? words : paths;
  if (!in) {
    in.emplace();
    const std::size_t n = data.shuffled.size();
    in->all = data.shuffled;
    in->half1.assign(data.shuffled.begin(), data.shuffled.begin() + static_cast<std::ptrdiff_t>(n / 2));
    in->half2.assign(data.probeOrder.begin(), data.probeOrder.begin() + static_cast<std::ptrdiff_t>(n / 2));
    const StdSet present(data.shuffled.begin(), data.shuffled.end());
    StdSet absent;
    for (const std::string& miss : data.misses) {
      if (present.count(miss) == 0 && absent.insert(miss).second) {
        if (in->added.size() < 50) {
          in->added.push_back(miss);
        } else if (in->small.size() < 1'000) {
          in->small.push_back(miss);
        } else if (in->batch.size() < 100'000) {
          in->batch.push_back(miss);
        }
      }
    }
    for (std::size_t i = 0; i < 50 && i < data.probeOrder.size(); ++i)
      in->removed.push_back(data.probeOrder[n - 1 - i]);
  }
  return *in;
}

const DataSet& prepare(benchmark::State& state, const DataSpec& spec, const char* kind) {
  const DataSet& data = dataSet(spec);
  state.SetLabel(kind);
  state.counters["keys"] = static_cast<double>(data.shuffled.size());
  return data;
}

// --- diff of two versions 100 keys apart ----------------------------------------------------------------

// The second version: the first without 50 of its keys and with 50 new ones.
template <typename Set>
Set secondVersion(const Set& first, const Inputs& in) {
  Set second = first;
  for (const std::string& k : in.removed) {
    if constexpr (kIsStringSet<Set>) {
      second = remove(std::move(second), k);
    } else {
      second.erase(k);
    }
  }
  for (const std::string& k : in.added) {
    if constexpr (kIsStringSet<Set>) {
      second = insert(std::move(second), k);
    } else {
      second.insert(k);
    }
  }
  return second;
}

// An output iterator that counts what is written to it, reading each key's first byte.
struct Counter {
  using difference_type = std::ptrdiff_t;
  std::size_t* n;
  Counter& operator*() { return *this; }
  Counter& operator++() { return *this; }
  Counter operator++(int) { return *this; }
  Counter& operator=(std::string_view key) {
    benchmark::DoNotOptimize(key.data());
    ++*n;
    return *this;
  }
};

// StringSet: `diff`; "StringSet-walk": both sets walked whole in order, the way a set without diff
// finds the change (std::set_symmetric_difference over the iterators), like the peers.
template <typename Set, bool kWalk = false>
void diffVersions(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, kindOf<Set>());
  const Inputs& in = inputsOf(data);
  const Set a = build<Set>(in.all);
  const Set b = secondVersion(a, in);
  for (auto _ : state) {
    std::size_t changed = 0;
    if constexpr (kIsStringSet<Set> && !kWalk) {
      diff(a, b, [&](std::string_view key, DiffSide) {
        benchmark::DoNotOptimize(key.data());
        ++changed;
      });
    } else {
      std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), Counter{&changed});
    }
    if (changed != in.removed.size() + in.added.size()) {
      state.SkipWithError("diff found the wrong number of keys");
      break;
    }
  }
}

// --- union, intersection, difference of two unrelated halves -------------------------------------------

enum class SetOp { Union, Intersection, Difference };

template <typename Set>
Set combine(SetOp op, const Set& a, const Set& b) {
  if constexpr (kIsStringSet<Set>) {
    switch (op) {
      case SetOp::Union:
        return setUnion(a, b);
      case SetOp::Intersection:
        return setIntersection(a, b);
      case SetOp::Difference:
        return setDifference(a, b);
    }
    return {};
  } else {
    // The standard algorithms, appending to the result through a hint at its end.
    Set out;
    auto sink = std::inserter(out, out.end());
    switch (op) {
      case SetOp::Union:
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), sink);
        break;
      case SetOp::Intersection:
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), sink);
        break;
      case SetOp::Difference:
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), sink);
        break;
    }
    return out;
  }
}

template <typename Set>
std::size_t sizeOf(const Set& s) {
  return s.size();
}

template <typename Set>
void halves(benchmark::State& state, const DataSpec& spec, SetOp op) {
  const DataSet& data = prepare(state, spec, kindOf<Set>());
  const Inputs& in = inputsOf(data);
  const Set a = build<Set>(in.half1);
  const Set b = build<Set>(in.half2);
  const std::size_t expected = sizeOf(combine(op, build<StdSet>(in.half1), build<StdSet>(in.half2)));
  for (auto _ : state) {
    std::optional<Set> result;
    result.emplace(combine(op, a, b));
    benchmark::DoNotOptimize(&*result);
    state.PauseTiming();
    const bool wrong = sizeOf(*result) != expected;
    result.reset();
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("the result holds the wrong number of keys");
      break;
    }
  }
}

// --- many keys into a big set -------------------------------------------------------------------------

// How the keys go in: all at once (insertAll or a union with a set of them), or one consuming insert
// per key into a version that shares the big set's nodes; the peers insert into a copy made before
// the clock starts.
enum class Batch { InsertAll, UnionWithSet, OneByOne };

template <typename Set>
void manyInto(benchmark::State& state, const DataSpec& spec, bool few, Batch how) {
  const DataSet& data = prepare(state, spec, kindOf<Set>());
  const Inputs& in = inputsOf(data);
  const std::vector<std::string>& keys = few ? in.small : in.batch;
  state.counters["added"] = static_cast<double>(keys.size());
  const Set base = build<Set>(in.all);
  std::optional<Set> smallSet;
  if constexpr (kIsStringSet<Set>) {
    if (how == Batch::UnionWithSet) smallSet.emplace(fromList(keys));
  }
  for (auto _ : state) {
    std::optional<Set> s;
    if constexpr (kIsStringSet<Set>) {
      switch (how) {
        case Batch::InsertAll:
          s.emplace(insertAll(base, keys));
          break;
        case Batch::UnionWithSet:
          s.emplace(setUnion(base, *smallSet));
          break;
        case Batch::OneByOne:
          s.emplace(base);
          for (const std::string& k : keys) *s = insert(std::move(*s), k);
          break;
      }
    } else {
      state.PauseTiming();
      s.emplace(base);
      state.ResumeTiming();
      if (how == Batch::OneByOne) {
        for (const std::string& k : keys) s->insert(k);
      } else {
        s->insert(keys.begin(), keys.end());
      }
    }
    benchmark::DoNotOptimize(&*s);
    state.PauseTiming();
    const bool wrong = s->size() != base.size() + keys.size();
    s.reset();
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("the result holds the wrong number of keys");
      break;
    }
  }
}

template <typename Body>
void add(const std::string& op, const DataSpec& spec, const char* structure, Body body) {
  const std::string name = op + "/" + spec.name + "/" + structure;
  const DataSpec* s = &spec;
  benchmark::RegisterBenchmark(name.c_str(), [s, body](benchmark::State& state) {
    body(state, *s);
  })->Unit(benchmark::kMillisecond);
}

template <typename Set>
void addHalves(const DataSpec& spec, const char* structure) {
  add("union-halves", spec, structure,
      [](benchmark::State& st, const DataSpec& d) { halves<Set>(st, d, SetOp::Union); });
  add("intersection-halves", spec, structure,
      [](benchmark::State& st, const DataSpec& d) { halves<Set>(st, d, SetOp::Intersection); });
  add("difference-halves", spec, structure,
      [](benchmark::State& st, const DataSpec& d) { halves<Set>(st, d, SetOp::Difference); });
}

// Registered before main runs the benchmarks; the data sets load on first use.
const bool kRegistered = [] {
  for (const DataSpec* spec : {&kWords, &kPaths}) {
    add("diff-versions", *spec, "StringSet", diffVersions<StringSet>);
    add("diff-versions", *spec, "StringSet-walk", diffVersions<StringSet, true>);
    add("diff-versions", *spec, "std::set", diffVersions<StdSet>);
    add("diff-versions", *spec, "absl::btree_set", diffVersions<BtreeSet>);
    addHalves<StringSet>(*spec, "StringSet");
    addHalves<StdSet>(*spec, "std::set");
    addHalves<BtreeSet>(*spec, "absl::btree_set");
    add("insertAll-1e5", *spec, "StringSet",
        [](benchmark::State& st, const DataSpec& d) { manyInto<StringSet>(st, d, false, Batch::InsertAll); });
    add("insertAll-1e5", *spec, "StringSet-move",
        [](benchmark::State& st, const DataSpec& d) { manyInto<StringSet>(st, d, false, Batch::OneByOne); });
    add("insertAll-1e5", *spec, "std::set",
        [](benchmark::State& st, const DataSpec& d) { manyInto<StdSet>(st, d, false, Batch::InsertAll); });
    add("insertAll-1e5", *spec, "absl::btree_set",
        [](benchmark::State& st, const DataSpec& d) { manyInto<BtreeSet>(st, d, false, Batch::InsertAll); });
    add("union-1e3", *spec, "StringSet", [](benchmark::State& st, const DataSpec& d) {
      manyInto<StringSet>(st, d, true, Batch::UnionWithSet);
    });
    add("union-1e3", *spec, "StringSet-move",
        [](benchmark::State& st, const DataSpec& d) { manyInto<StringSet>(st, d, true, Batch::OneByOne); });
    add("union-1e3", *spec, "std::set",
        [](benchmark::State& st, const DataSpec& d) { manyInto<StdSet>(st, d, true, Batch::OneByOne); });
    add("union-1e3", *spec, "absl::btree_set",
        [](benchmark::State& st, const DataSpec& d) { manyInto<BtreeSet>(st, d, true, Batch::OneByOne); });
  }
  return true;
}();

}  // namespace
}  // namespace stringset::bench
