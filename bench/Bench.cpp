// Benchmarks of StringSet against the sets C++ programs usually pick, on the same keys.
//
// Every benchmark is named "<operation>/<data set>/<structure>", so one of them, or one operation on
// one data set for every structure, runs alone with --benchmark_filter, e.g.
//   stringset-bench --benchmark_filter='^exists-hit/words/'
// One iteration does the whole operation over the data set (every key inserted, looked up, removed;
// every prefix listed); the counters give the number of keys ("keys") or listed keys ("listed") it
// covered, to turn the iteration's time into a time per key. Building and freeing the structure that
// an operation starts from or leaves behind is not timed. Single-threaded, fixed seeds throughout.
//
// Extra flag: --key_cap=N keeps at most N keys of every data set (a quick smoke run).

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Data.hpp"
#include "Peers.hpp"
#include "stringset/detail/Alloc.hpp"

namespace stringset::bench {
namespace {

template <typename P>
concept CanInsert = requires(typename P::Set& s, const std::string& key) {
  P::insert(s, key);
};
template <typename P>
concept CanRemove = requires(typename P::Set& s, const std::string& key) {
  P::remove(s, key);
};
template <typename P>
concept CanBuild = requires(typename P::Set& s, const std::vector<std::string>& keys) {
  P::build(s, keys);
};
template <typename P>
concept CanExists = requires(const typename P::Set& s, const std::string& key) {
  { P::exists(s, key) } -> std::same_as<bool>;
};
template <typename P>
concept CanList = requires(const typename P::Set& s, const std::string& prefix) {
  { P::list(s, prefix) } -> std::same_as<std::size_t>;
};

template <typename P>
constexpr bool isQuadratic() {
  if constexpr (requires { P::quadratic; }) {
    return P::quadratic;
  } else {
    return false;
  }
}

template <typename P>
constexpr bool needsNulFree() {
  if constexpr (requires { P::needsNulFree; }) {
    return P::needsNulFree;
  } else {
    return false;
  }
}

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Persistent:
      return "persistent";
    case Kind::Mutable:
      return "mutable";
    case Kind::Static:
      return "static";
  }
  return "";
}

/// Bytes of the heap in use: what malloc has handed out and not yet taken back (mmapped blocks
/// included), less, when the library keeps its nodes and strings in its pool, the bytes the pool holds
/// from malloc with no block in use on them (freed blocks it caches, the uncut rest of its chunk). A
/// freed node thus stops counting whether it went back to malloc or to the pool.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  std::size_t bytes = info.uordblks + info.hblkhd;
  if (detail::pooledBlocks()) {
    bytes -= detail::pool::freeBytes();
  }
  return bytes;
}

/// Membership for checking results, also for structures whose lookups are not measured.
template <typename P>
bool holds(const typename P::Set& s, const std::string& key) {
  if constexpr (CanExists<P>) {
    return P::exists(s, key);
  } else if constexpr (std::same_as<typename P::Set, StringSet>) {
    return stringset::exists(s, key);
  } else {
    return s.contains(key);
  }
}

template <typename P>
bool holdsAll(const typename P::Set& s, const DataSet& data) {
  for (const std::string& key : data.sorted) {
    if (!holds<P>(s, key)) {
      return false;
    }
  }
  return true;
}

/// Fills `s` with every key of `data` the quickest way the structure has.
template <typename P>
void fill(typename P::Set& s, const DataSet& data) {
  if constexpr (CanBuild<P>) {
    P::build(s, data.shuffled);
  } else if constexpr (std::same_as<typename P::Set, StringSet>) {
    s = fromList(data.shuffled);
  } else {
    s = typename P::Set(data.shuffled.begin(), data.shuffled.end());
  }
}

/// Fills `s` by inserting every key of `data` one at a time, in shuffled order (for StringSet, the
/// form of its peer: `s = insert(s, k)` or `s = insert(std::move(s), k)`).
template <typename P>
void fillByInserts(typename P::Set& s, const DataSet& data) {
  for (const std::string& key : data.shuffled) {
    P::insert(s, key);
  }
}

/// How the set that lookups run on was built.
enum class Built {
  FromList,  ///< from the whole shuffled list, as `fill` builds it
  Inserts,   ///< by repeated insertion in shuffled order, as `fillByInserts` builds it
};

/// The set that the lookups of `data` run on, built the way `built` says. The last one made is kept
/// for each structure, so that the hit and the miss benchmarks share one build: on the largest data
/// set a build takes longer than the lookups measured on it.
template <typename P>
const typename P::Set& lookupSet(const DataSet& data, Built built) {
  static std::unique_ptr<typename P::Set> set;
  static const DataSet* madeFrom = nullptr;
  static Built madeBy = Built::FromList;
  if (!set || madeFrom != &data || madeBy != built) {
    set.reset();  // the old set goes before the new one is built
    set = std::make_unique<typename P::Set>();
    if (built == Built::FromList) {
      fill<P>(*set, data);
    } else {
      if constexpr (CanInsert<P>) {
        fillByInserts<P>(*set, data);
      }
    }
    madeFrom = &data;
    madeBy = built;
  }
  return *set;
}

template <typename P>
const DataSet& prepare(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = dataSet(spec);
  state.SetLabel(kindName(P::kind));
  state.counters["keys"] = static_cast<double>(data.shuffled.size());
  return data;
}

/// Builds the whole set by repeated insertion in shuffled order.
template <typename P>
void benchInsert(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare<P>(state, spec);
  bool checked = false;
  for (auto _ : state) {
    std::optional<typename P::Set> s;
    s.emplace();
    for (const std::string& key : data.shuffled) {
      P::insert(*s, key);
    }
    benchmark::DoNotOptimize(&*s);
    state.PauseTiming();
    const bool wrong = !checked && !holdsAll<P>(*s, data);
    checked = true;
    s.reset();
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("a key inserted is missing");
      break;
    }
  }
}

/// Removes every key, in probe order, from the full set, down to the empty set: a set built from the
/// list (`built` FromList) or by repeated insertion in shuffled order, whose nodes lie wherever the
/// insertions left them and borrow from one another.
template <typename P>
void benchRemove(benchmark::State& state, const DataSpec& spec, Built built) {
  const DataSet& data = prepare<P>(state, spec);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<typename P::Set> s;
    s.emplace();
    if (built == Built::FromList) {
      fill<P>(*s, data);
    } else if constexpr (CanInsert<P>) {
      fillByInserts<P>(*s, data);
    }
    state.ResumeTiming();
    for (const std::string& key : data.probeOrder) {
      P::remove(*s, key);
    }
    benchmark::DoNotOptimize(&*s);
    state.PauseTiming();
    const bool wrong = !P::isEmpty(*s);
    s.reset();
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("keys are left after removing every key");
      break;
    }
  }
}

/// Builds the whole set from one list: `fromList` for StringSet, the range constructor for the std
/// and Abseil containers, a key set for marisa, insertions for Judy.
template <typename P>
void benchBuild(benchmark::State& state, const DataSpec& spec, bool sorted) {
  const DataSet& data = prepare<P>(state, spec);
  const std::vector<std::string>& keys = sorted ? data.sorted : data.shuffled;
  bool checked = false;
  for (auto _ : state) {
    std::optional<typename P::Set> s;
    s.emplace();
    P::build(*s, keys);
    benchmark::DoNotOptimize(&*s);
    state.PauseTiming();
    const bool wrong = !checked && !holdsAll<P>(*s, data);
    checked = true;
    s.reset();
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("a key of the list is missing");
      break;
    }
  }
}

/// Looks up every key once (hits) or one absent variant of every key (misses), in a set built from
/// the list or by insertions (shared with the other lookups of the same set: see `lookupSet`).
template <typename P>
void benchExists(benchmark::State& state, const DataSpec& spec, bool hits, Built built) {
  const DataSet& data = prepare<P>(state, spec);
  const typename P::Set& s = lookupSet<P>(data, built);
  const std::vector<std::string>& queries = hits ? data.probeOrder : data.misses;
  const std::size_t expected = hits ? queries.size() : 0;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& key : queries) {
      found += P::exists(s, key) ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
    if (found != expected) {
      state.SkipWithError(hits ? "a stored key was not found" : "an absent key was found");
      break;
    }
  }
}

/// Lists the keys under each prefix of the data set into a fresh vector.
template <typename P>
void benchPrefix(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare<P>(state, spec);
  state.counters["listed"] = static_cast<double>(data.listedTotal);
  state.counters["prefixes"] = static_cast<double>(data.prefixes.size());
  typename P::Set s;
  fill<P>(s, data);
  for (auto _ : state) {
    std::size_t listed = 0;
    for (const std::string& prefix : data.prefixes) {
      listed += P::list(s, prefix);
    }
    benchmark::DoNotOptimize(listed);
    if (listed != data.listedTotal) {
      state.SkipWithError("the listings hold the wrong number of keys");
      break;
    }
  }
}

/// Builds `s` from the shuffled list, or, for a structure without such a build, by repeated
/// insertion: the set whose heap is measured.
template <typename P>
void buildForHeap(typename P::Set& s, const DataSet& data) {
  if constexpr (CanBuild<P>) {
    P::build(s, data.shuffled);
  } else {
    fillByInserts<P>(s, data);
  }
}

/// Heap bytes per key held by the full set, after a build from the shuffled list (or, for a
/// structure without one, after repeated insertion), beside the key bytes themselves: the bytes in
/// use (`heapInUse`) after the build less those before it. The same set is built and dropped once
/// first, so that the measured build meets the heap and the pool as a build of this set leaves them,
/// whatever ran before it; blocks it takes from the pool's cache count as much as new ones.
template <typename P>
void benchHeap(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare<P>(state, spec);
  const auto keys = static_cast<double>(data.shuffled.size());
  {
    std::optional<typename P::Set> warmUp;
    warmUp.emplace();
    buildForHeap<P>(*warmUp, data);
    benchmark::DoNotOptimize(&*warmUp);
  }
  for (auto _ : state) {
    std::optional<typename P::Set> s;
    const std::size_t before = heapInUse();
    s.emplace();
    buildForHeap<P>(*s, data);
    const std::size_t after = heapInUse();
    benchmark::DoNotOptimize(&*s);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    state.counters["heap_bytes_per_key"] = (static_cast<double>(after) - static_cast<double>(before)) / keys;
  }
  state.counters["key_bytes_per_key"] = static_cast<double>(data.keyBytes) / keys;
}

enum Op : unsigned {
  kInsert = 1u << 0,
  kBuildShuffled = 1u << 1,
  kBuildSorted = 1u << 2,
  kExistsHit = 1u << 3,
  kExistsMiss = 1u << 4,
  kExistsHitInserted = 1u << 5,
  kExistsMissInserted = 1u << 6,
  kPrefix = 1u << 7,
  kRemove = 1u << 8,
  kRemoveInserted = 1u << 9,
  kHeap = 1u << 10,  // the last operation
  kEveryOp = (1u << 11) - 1,
};

/// A data set and the operations measured on it.
struct Plan {
  DataSpec spec;
  unsigned ops;
  bool hasNul;      // known before loading, so that registration need not read the data
  bool small;       // few enough keys for the quadratic copy-per-version peer
  bool fewPeers;    // StringSet in both forms and std::set alone: the data set is too large for more
  int repetitions;  // repetitions of each timed benchmark; 0 takes --benchmark_repetitions
};

// The four data sets of the main comparison, then the size sweep on random keys, then two small
// data sets on which copying a std::set per version is still affordable, and last random letter
// keys at 10^5 and 10^7, for the growth of the ratios to std::set. 10^7 keys take a few GiB and one
// pass over them tens of seconds, so that data set runs last, on StringSet and std::set alone, with
// the inserts and the lookups only, once.
const Plan kPlans[] = {
    {{"words", Source::Words, 0}, kEveryOp, false, false, false, 0},
    {{"paths", Source::Paths, 0}, kEveryOp, false, false, false, 0},
    {{"binary-1e5", Source::Binary, 100'000}, kEveryOp, true, false, false, 0},
    {{"chain-2000", Source::Chain, 2'000}, kEveryOp, false, true, false, 0},
    {{"binary-1e4", Source::Binary, 10'000},
     kInsert | kBuildShuffled | kExistsHit | kExistsMiss | kHeap,
     true,
     false,
     false,
     0},
    {{"binary-1e6", Source::Binary, 1'000'000},
     kInsert | kBuildShuffled | kExistsHit | kExistsMiss | kHeap,
     true,
     false,
     false,
     0},
    {{"words-2e3", Source::Words, 2'000}, kInsert | kRemove, false, true, false, 0},
    {{"paths-2e3", Source::Paths, 2'000}, kInsert | kRemove, false, true, false, 0},
    {{"letters-1e5", Source::Letters, 100'000},
     kInsert | kExistsHit | kExistsMiss | kHeap,
     false,
     false,
     true,
     0},
    {{"letters-1e7", Source::Letters, 10'000'000}, kInsert | kExistsHit | kExistsMiss, false, false, true, 1},
};

template <typename P, typename Body>
void add(const char* op, const Plan& plan, Body body) {
  const std::string name = std::string(op) + "/" + plan.spec.name + "/" + P::name;
  const DataSpec* spec = &plan.spec;
  benchmark::internal::Benchmark* b =
      benchmark::RegisterBenchmark(name.c_str(), [spec, body](benchmark::State& state) {
        body(state, *spec);
      })->Unit(benchmark::kMillisecond);
  if (plan.repetitions > 0) {
    b->Repetitions(plan.repetitions);
  }
}

template <typename P>
constexpr bool isCorePeer() {
  return std::same_as<P, StringSetPeer> || std::same_as<P, StringSetMovePeer> || std::same_as<P, StdSetPeer>;
}

template <typename P>
void registerPeer(const Plan& plan, unsigned op) {
  if ((needsNulFree<P>() && plan.hasNul) || (isQuadratic<P>() && !plan.small) ||
      (plan.fewPeers && !isCorePeer<P>())) {
    return;
  }
  if constexpr (CanInsert<P>) {
    if (op == kInsert) {
      add<P>("insert", plan, benchInsert<P>);
    }
  }
  if constexpr (CanBuild<P>) {
    if (op == kBuildShuffled) {
      add<P>("fromList-shuffled", plan,
             [](benchmark::State& s, const DataSpec& d) { benchBuild<P>(s, d, false); });
    }
    if (op == kBuildSorted) {
      add<P>("fromList-sorted", plan,
             [](benchmark::State& s, const DataSpec& d) { benchBuild<P>(s, d, true); });
    }
  }
  if constexpr (CanExists<P>) {
    if (op == kExistsHit) {
      add<P>("exists-hit", plan,
             [](benchmark::State& s, const DataSpec& d) { benchExists<P>(s, d, true, Built::FromList); });
    }
    if (op == kExistsMiss) {
      add<P>("exists-miss", plan,
             [](benchmark::State& s, const DataSpec& d) { benchExists<P>(s, d, false, Built::FromList); });
    }
  }
  if constexpr (CanExists<P> && CanInsert<P>) {
    if (op == kExistsHitInserted) {
      add<P>("exists-hit-inserted", plan,
             [](benchmark::State& s, const DataSpec& d) { benchExists<P>(s, d, true, Built::Inserts); });
    }
    if (op == kExistsMissInserted) {
      add<P>("exists-miss-inserted", plan,
             [](benchmark::State& s, const DataSpec& d) { benchExists<P>(s, d, false, Built::Inserts); });
    }
  }
  if constexpr (CanList<P>) {
    if (op == kPrefix) {
      add<P>("prefix", plan, benchPrefix<P>);
    }
  }
  if constexpr (CanRemove<P>) {
    if (op == kRemove) {
      add<P>("remove", plan,
             [](benchmark::State& s, const DataSpec& d) { benchRemove<P>(s, d, Built::FromList); });
    }
    if (op == kRemoveInserted) {
      add<P>("remove-inserted", plan,
             [](benchmark::State& s, const DataSpec& d) { benchRemove<P>(s, d, Built::Inserts); });
    }
  }
  if (op == kHeap && !isQuadratic<P>()) {
    const std::string name = std::string("heap/") + plan.spec.name + "/" + P::name;
    const DataSpec* spec = &plan.spec;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [spec](benchmark::State& state) { benchHeap<P>(state, *spec); })
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
  }
}

template <typename... Peers>
void registerAll() {
  for (const Plan& plan : kPlans) {
    for (unsigned op = 1; op <= kHeap; op <<= 1) {
      if ((plan.ops & op) != 0) {
        (registerPeer<Peers>(plan, op), ...);
      }
    }
  }
}

}  // namespace
}  // namespace stringset::bench

int main(int argc, char** argv) {
  using namespace stringset::bench;
  // Take out this program's own flag before Google Benchmark reads the rest.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr std::string_view kCapFlag = "--key_cap=";
    const std::string_view arg = argv[i];
    if (arg.starts_with(kCapFlag)) {
      char* end = nullptr;
      const unsigned long long cap = std::strtoull(argv[i] + kCapFlag.size(), &end, 10);
      if (end == argv[i] + kCapFlag.size() || *end != '\0') {
        std::fprintf(stderr, "stringset-bench: bad %s\n", argv[i]);
        return 1;
      }
      setKeyCap(static_cast<std::size_t>(cap));
      benchmark::AddCustomContext("key_cap", std::to_string(cap));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
#ifdef STRINGSET_BENCH_BUILD_TYPE
  benchmark::AddCustomContext("stringset_build_type", STRINGSET_BENCH_BUILD_TYPE);
#endif
#ifdef __clang__
  benchmark::AddCustomContext("compiler", "clang++ " __clang_version__);
#else
  benchmark::AddCustomContext("compiler", "g++ " __VERSION__);
#endif
  registerAll<StringSetPeer, StringSetMovePeer, StdSetPeer, StdSetCopyPeer, StdUnorderedSetPeer,
              AbslBtreeSetPeer, AbslFlatHashSetPeer, MarisaPeer, JudySLPeer>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
