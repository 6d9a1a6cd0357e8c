// Benchmarks of the container operations: a whole in-order walk, prefix ranges, lower bounds, prefix
// counts, rank, and equality by contents of two versions a few keys apart; StringSet beside std::set
// and absl::btree_set where they have the operation. Names follow the main suite:
// "<operation>/<data set>/<structure>", one iteration covering the whole data set.
#include <absl/container/btree_set.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Data.hpp"
#include "stringset/StringSet.hpp"

namespace stringset::bench {
namespace {

const DataSpec kWords{"words", Source::Words, 0};
const DataSpec kPaths{"paths", Source::Paths, 0};

using StdSet = std::set<std::string>;
using BtreeSet = absl::btree_set<std::string>;

const DataSet& prepare(benchmark::State& state, const DataSpec& spec, const char* kind) {
  const DataSet& data = dataSet(spec);
  state.SetLabel(kind);
  state.counters["keys"] = static_cast<double>(data.shuffled.size());
  return data;
}

// The sets of one data set, built once per process.
template <typename Set>
const Set& built(const DataSet& data) {
  if constexpr (std::is_same_v<Set, StringSet>) {
    static const StringSet* words = nullptr;
    static const StringSet* paths = nullptr;
    const StringSet*& s = data.name == "words" ? words : paths;
    if (s == nullptr) s = new StringSet(fromList(data.shuffled));
    return *s;
  } else {
    static const Set* words = nullptr;
    static const Set* paths = nullptr;
    const Set*& s = data.name == "words" ? words : paths;
    if (s == nullptr) s = new Set(data.shuffled.begin(), data.shuffled.end());
    return *s;
  }
}

const char* kindOf(const StringSet*) { return "persistent"; }
const char* kindOf(const void*) { return "mutable"; }

// --- the whole set in order ---------------------------------------------------------------------------

template <typename Set>
void iterate(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, kindOf(static_cast<const Set*>(nullptr)));
  const Set& s = built<Set>(data);
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (const auto& k : s) {
      bytes += std::string_view(k).size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    if (n != data.sorted.size()) {
      state.SkipWithError("the walk missed keys");
      break;
    }
  }
}

// --- the keys under each prefix, walked in place --------------------------------------------------------

template <typename Set>
std::size_t walkPrefix(const Set& s, const std::string& prefix, std::size_t& bytes) {
  std::size_t n = 0;
  if constexpr (std::is_same_v<Set, StringSet>) {
    for (const std::string_view k : prefixRange(s, prefix)) {
      bytes += k.size();
      ++n;
    }
  } else {
    for (auto it = s.lower_bound(prefix); it != s.end() && it->starts_with(prefix); ++it) {
      bytes += it->size();
      ++n;
    }
  }
  return n;
}

template <typename Set>
void prefixWalk(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, kindOf(static_cast<const Set*>(nullptr)));
  state.counters["listed"] = static_cast<double>(data.listedTotal);
  const Set& s = built<Set>(data);
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (const std::string& prefix : data.prefixes) n += walkPrefix(s, prefix, bytes);
    benchmark::DoNotOptimize(bytes);
    if (n != data.listedTotal) {
      state.SkipWithError("the ranges hold the wrong number of keys");
      break;
    }
  }
}

// --- lower bounds of stored and absent keys -------------------------------------------------------------

template <typename Set>
void lowerBounds(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, kindOf(static_cast<const Set*>(nullptr)));
  const Set& s = built<Set>(data);
  std::vector<std::string> probes;
  for (std::size_t i = 0; i < data.probeOrder.size(); ++i) {
    probes.push_back(i % 2 == 0 ? data.probeOrder[i] : data.misses[i]);
  }
  state.counters["keys"] = static_cast<double>(probes.size());
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& p : probes) {
      if constexpr (std::is_same_v<Set, StringSet>) {
        const auto it = lowerBound(s, p);
        if (it != s.end()) bytes += (*it).size();
      } else {
        const auto it = s.lower_bound(p);
        if (it != s.end()) bytes += it->size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}

// --- counts: under a prefix, and below a key ----------------------------------------------------------

void countPrefixes(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "persistent");
  const StringSet& s = built<StringSet>(data);
  state.counters["keys"] = static_cast<double>(data.prefixes.size());
  for (auto _ : state) {
    std::size_t n = 0;
    for (const std::string& prefix : data.prefixes) n += countPrefix(s, prefix);
    benchmark::DoNotOptimize(n);
    if (n != data.listedTotal) {
      state.SkipWithError("the counts are wrong");
      break;
    }
  }
}

// The same prefixes with std::set: the distance between two bounds, O(keys counted).
void countPrefixesStd(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mutable");
  const StdSet& s = built<StdSet>(data);
  state.counters["keys"] = static_cast<double>(data.prefixes.size());
  for (auto _ : state) {
    std::size_t n = 0;
    for (const std::string& prefix : data.prefixes) {
      auto it = s.lower_bound(prefix);
      while (it != s.end() && it->starts_with(prefix)) {
        ++it;
        ++n;
      }
    }
    benchmark::DoNotOptimize(n);
  }
}

void ranks(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "persistent");
  const StringSet& s = built<StringSet>(data);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& k : data.probeOrder) sum += rank(s, k);
    benchmark::DoNotOptimize(sum);
  }
}

// --- equality by contents of two versions 100 keys apart ----------------------------------------------

template <typename Set>
void equalVersions(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, kindOf(static_cast<const Set*>(nullptr)));
  const Set& a = built<Set>(data);
  // b: a without 100 keys and with them back, so the two hold the same keys but b's walks to them
  // are new nodes.
  Set b = a;
  for (std::size_t i = 0; i < 100 && i < data.probeOrder.size(); ++i) {
    if constexpr (std::is_same_v<Set, StringSet>) {
      b = insert(remove(b, data.probeOrder[i]), data.probeOrder[i]);
    } else {
      b.erase(data.probeOrder[i]);
      b.insert(data.probeOrder[i]);
    }
  }
  for (auto _ : state) {
    const bool same = a == b;
    benchmark::DoNotOptimize(same);
    if (!same) {
      state.SkipWithError("the versions differ");
      break;
    }
  }
}

template <typename Body>
void add(const char* op, const DataSpec& spec, const char* structure, Body body) {
  const std::string name = std::string(op) + "/" + spec.name + "/" + structure;
  const DataSpec* s = &spec;
  benchmark::RegisterBenchmark(name.c_str(), [s, body](benchmark::State& state) {
    body(state, *s);
  })->Unit(benchmark::kMillisecond);
}

// Registered before main runs the benchmarks; the data sets load on first use.
const bool kRegistered = [] {
  for (const DataSpec* spec : {&kWords, &kPaths}) {
    add("iterate", *spec, "StringSet", iterate<StringSet>);
    add("iterate", *spec, "std::set", iterate<StdSet>);
    add("iterate", *spec, "absl::btree_set", iterate<BtreeSet>);
    add("prefixRange", *spec, "StringSet", prefixWalk<StringSet>);
    add("prefixRange", *spec, "std::set", prefixWalk<StdSet>);
    add("prefixRange", *spec, "absl::btree_set", prefixWalk<BtreeSet>);
    add("lowerBound", *spec, "StringSet", lowerBounds<StringSet>);
    add("lowerBound", *spec, "std::set", lowerBounds<StdSet>);
    add("lowerBound", *spec, "absl::btree_set", lowerBounds<BtreeSet>);
    add("countPrefix", *spec, "StringSet", countPrefixes);
    add("countPrefix", *spec, "std::set", countPrefixesStd);
    add("rank", *spec, "StringSet", ranks);
    add("equal-versions", *spec, "StringSet", equalVersions<StringSet>);
    add("equal-versions", *spec, "std::set", equalVersions<StdSet>);
  }
  return true;
}();

}  // namespace
}  // namespace stringset::bench
