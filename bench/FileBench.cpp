// Benchmarks of sets on disk: the file's size beside the keys' bytes and marisa's saved trie; loading
// a file against building from memory; opening a mapped set at two sizes; and the mapped set's
// membership, prefix listing and walks beside the in-memory set's (in the main suite and
// ContainerBench, same run) and marisa's lookup and predictive search. Names follow the main suite:
// "<operation>/<data set>/<structure>"; one iteration covers the whole data set, except for the
// opens, which time one open each.
#include <benchmark/benchmark.h>
#include <marisa.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Data.hpp"
#include "stringset/File.hpp"
#include "stringset/StringSet.hpp"

namespace stringset::bench {
namespace {

const DataSpec kWords{"words", Source::Words, 0};
const DataSpec kPaths{"paths", Source::Paths, 0};
const DataSpec kBinary4{"binary-1e4", Source::Binary, 10'000};
const DataSpec kBinary6{"binary-1e6", Source::Binary, 1'000'000};

/// A directory for the run's files, removed when the program ends.
class Scratch {
 public:
  Scratch()
      : dir_(std::filesystem::temp_directory_path() /
             ("stringset-bench-files-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] std::filesystem::path file(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

/// What a data set's benchmarks share, made once per process: the in-memory set, its file, the file
/// mapped, and marisa's trie and its saved file.
struct Files {
  StringSet set;
  std::filesystem::path setFile;
  std::filesystem::path marisaFile;
  MappedStringSet mapped;
  marisa::Trie trie;
};

const Files& filesOf(const DataSet& data) {
  static std::map<std::string, std::unique_ptr<Files>> made;
  auto& slot = made[data.name];
  if (!slot) {
    slot = std::make_unique<Files>();
    slot->set = fromList(data.shuffled);
    slot->setFile = scratch().file(data.name + ".sset");
    saveFile(slot->set, slot->setFile);
    slot->mapped = MappedStringSet(slot->setFile);
    marisa::Keyset keyset;
    for (const std::string& key : data.shuffled) keyset.push_back(key.data(), key.size());
    slot->trie.build(keyset);
    slot->marisaFile = scratch().file(data.name + ".marisa");
    slot->trie.save(slot->marisaFile.c_str());
  }
  return *slot;
}

const DataSet& prepare(benchmark::State& state, const DataSpec& spec, const char* kind) {
  const DataSet& data = dataSet(spec);
  state.SetLabel(kind);
  state.counters["keys"] = static_cast<double>(data.shuffled.size());
  return data;
}

// --- sizes (measured once, not timed) --------------------------------------------------------------------

void sizeCounters(benchmark::State& state, const DataSet& data, std::uintmax_t bytes) {
  const auto keys = static_cast<double>(data.sorted.size());
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["file_bytes_per_key"] = static_cast<double>(bytes) / keys;
  state.counters["key_bytes_per_key"] = static_cast<double>(data.keyBytes) / keys;
  state.counters["ratio_to_key_bytes"] = static_cast<double>(bytes) / static_cast<double>(data.keyBytes);
}

void fileSize(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "file");
  const Files& f = filesOf(data);
  for (auto _ : state) benchmark::DoNotOptimize(f.mapped.size());
  sizeCounters(state, data, std::filesystem::file_size(f.setFile));
}

void marisaSize(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "static");
  const Files& f = filesOf(data);
  for (auto _ : state) benchmark::DoNotOptimize(f.trie.num_keys());
  sizeCounters(state, data, std::filesystem::file_size(f.marisaFile));
}

// --- saving and loading ----------------------------------------------------------------------------------

void saveStream(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "file");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    std::ostringstream out;
    save(f.set, out);
    benchmark::DoNotOptimize(out.tellp());
  }
}

void loadSet(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "file");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    std::optional<StringSet> loaded(loadFile(f.setFile));
    state.PauseTiming();
    const bool wrong = loaded->size() != data.sorted.size();
    loaded.reset();  // freeing is not timed
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("the loaded set has the wrong size");
      break;
    }
  }
}

// The way to load before nodes could be built from the image: the keys in order, then fromList.
void loadSetViaFromList(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "file");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    const MappedStringSet mapped(f.setFile);
    mapped.verify();
    std::vector<std::string> keys(mapped.begin(), mapped.end());
    std::optional<StringSet> loaded(fromList(keys));
    state.PauseTiming();
    const bool wrong = loaded->size() != data.sorted.size();
    loaded.reset();
    keys = {};
    state.ResumeTiming();
    if (wrong) {
      state.SkipWithError("the loaded set has the wrong size");
      break;
    }
  }
}

void loadMarisa(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "static");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    marisa::Trie trie;
    trie.load(f.marisaFile.c_str());
    benchmark::DoNotOptimize(trie.num_keys());
  }
}

// --- opening a mapped file (one open, mapping and unmapping, per iteration) --------------------------------

void mapOpen(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    const MappedStringSet mapped(f.setFile);
    benchmark::DoNotOptimize(mapped.size());
  }
}

void mapMarisa(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "static");
  const Files& f = filesOf(data);
  for (auto _ : state) {
    marisa::Trie trie;
    trie.mmap(f.marisaFile.c_str());
    benchmark::DoNotOptimize(trie.num_keys());
  }
}

// The whole-image check that opening leaves out: the checksum, the header and every record.
void verifyMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const Files& f = filesOf(data);
  for (auto _ : state) f.mapped.verify();
}

// --- queries of the mapped set
// ------------------------------------------------------------------------------

void existsMapped(benchmark::State& state, const DataSpec& spec, bool hits) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  const std::vector<std::string>& queries = hits ? data.probeOrder : data.misses;
  const std::size_t expected = hits ? queries.size() : 0;
  for (auto _ : state) {
    std::size_t found = 0;
    for (const std::string& key : queries) found += exists(s, key) ? 1 : 0;
    benchmark::DoNotOptimize(found);
    if (found != expected) {
      state.SkipWithError(hits ? "a stored key was not found" : "an absent key was found");
      break;
    }
  }
}

// Each prefix's keys into a fresh vector of strings, as the main suite's `prefix` lists them.
void prefixMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  state.counters["listed"] = static_cast<double>(data.listedTotal);
  for (auto _ : state) {
    std::size_t listed = 0;
    for (const std::string& prefix : data.prefixes) {
      const MappedStringSet::Range range = prefixRange(s, prefix);
      std::vector<std::string> keys(range.begin(), range.end());
      benchmark::DoNotOptimize(keys.data());
      listed += keys.size();
    }
    if (listed != data.listedTotal) {
      state.SkipWithError("the listings hold the wrong number of keys");
      break;
    }
  }
}

// Each prefix's keys walked in place, as ContainerBench's `prefixRange` walks them.
void prefixRangeMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  state.counters["listed"] = static_cast<double>(data.listedTotal);
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (const std::string& prefix : data.prefixes) {
      for (const std::string_view k : prefixRange(s, prefix)) {
        bytes += k.size();
        ++n;
      }
    }
    benchmark::DoNotOptimize(bytes);
    if (n != data.listedTotal) {
      state.SkipWithError("the ranges hold the wrong number of keys");
      break;
    }
  }
}

void iterateMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::size_t n = 0;
    for (const std::string_view k : s) {
      bytes += k.size();
      ++n;
    }
    benchmark::DoNotOptimize(bytes);
    if (n != data.sorted.size()) {
      state.SkipWithError("the walk missed keys");
      break;
    }
  }
}

void lowerBoundsMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  std::vector<std::string> probes;
  for (std::size_t i = 0; i < data.probeOrder.size(); ++i) {
    probes.push_back(i % 2 == 0 ? data.probeOrder[i] : data.misses[i]);
  }
  state.counters["keys"] = static_cast<double>(probes.size());
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const std::string& p : probes) {
      const auto it = lowerBound(s, p);
      if (it != s.end()) bytes += (*it).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

void countPrefixesMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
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

void ranksMapped(benchmark::State& state, const DataSpec& spec) {
  const DataSet& data = prepare(state, spec, "mapped");
  const MappedStringSet& s = filesOf(data).mapped;
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const std::string& k : data.probeOrder) sum += rank(s, k);
    benchmark::DoNotOptimize(sum);
  }
}

template <typename Body>
void add(const char* op, const DataSpec& spec, const char* structure, Body body,
         benchmark::TimeUnit unit = benchmark::kMillisecond) {
  const std::string name = std::string(op) + "/" + spec.name + "/" + structure;
  const DataSpec* s = &spec;
  benchmark::RegisterBenchmark(name.c_str(), [s, body](benchmark::State& state) {
    body(state, *s);
  })->Unit(unit);
}

// Registered before main runs the benchmarks; the data sets and files are made on first use.
const bool kRegistered = [] {
  for (const DataSpec* spec : {&kWords, &kPaths}) {
    benchmark::RegisterBenchmark(("file-size/" + std::string(spec->name) + "/StringSet").c_str(),
                                 [spec](benchmark::State& state) { fileSize(state, *spec); })
        ->Iterations(1);
    benchmark::RegisterBenchmark(("file-size/" + std::string(spec->name) + "/marisa::Trie").c_str(),
                                 [spec](benchmark::State& state) { marisaSize(state, *spec); })
        ->Iterations(1);
    add("save", *spec, "StringSet", saveStream);
    add("loadFile", *spec, "StringSet", loadSet);
    add("loadFile-via-fromList", *spec, "StringSet", loadSetViaFromList);
    add("loadFile", *spec, "marisa::Trie", loadMarisa);
    add("verify", *spec, "MappedStringSet", verifyMapped);
    add("exists-hit", *spec, "MappedStringSet",
        [](benchmark::State& s, const DataSpec& d) { existsMapped(s, d, true); });
    add("exists-miss", *spec, "MappedStringSet",
        [](benchmark::State& s, const DataSpec& d) { existsMapped(s, d, false); });
    add("prefix", *spec, "MappedStringSet", prefixMapped);
    add("prefixRange", *spec, "MappedStringSet", prefixRangeMapped);
    add("iterate", *spec, "MappedStringSet", iterateMapped);
    add("lowerBound", *spec, "MappedStringSet", lowerBoundsMapped);
    add("countPrefix", *spec, "MappedStringSet", countPrefixesMapped);
    add("rank", *spec, "MappedStringSet", ranksMapped);
  }
  for (const DataSpec* spec : {&kBinary4, &kBinary6, &kWords, &kPaths}) {
    add("map-open", *spec, "MappedStringSet", mapOpen, benchmark::kMicrosecond);
    add("map-open", *spec, "marisa::Trie", mapMarisa, benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
}  // namespace stringset::bench
