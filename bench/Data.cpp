#include "Data.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_set>

namespace stringset::bench {
namespace {

constexpr const char* kWordsFile = "/usr/share/dict/american-english-huge";
constexpr const char* kPackageListDir = "/var/lib/dpkg/info";

// Prefix listing: this many prefixes, fewer when their listings together would pass either budget
// (the deep chain lists long keys many times over).
constexpr std::size_t kPrefixCount = 10'000;
constexpr std::size_t kListedKeysBudget = 4'000'000;
constexpr std::size_t kListedBytesBudget = std::size_t{64} << 20;

std::size_t keyCap = 0;

// mt19937_64's output is fixed by the standard; the distributions are not, so the few draws below
// are done by hand and give the same data with every standard library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  /// Uniform in [0, bound), bound > 0. The modulo bias is far below anything a benchmark sees.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(engine_() % bound); }
  /// Uniform in [lo, hi].
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }

 private:
  std::mt19937_64 engine_;
};

template <typename T>
void shuffle(std::vector<T>& items, std::uint64_t seed) {
  Random random(seed);
  for (std::size_t i = items.size(); i > 1; --i) {
    std::swap(items[i - 1], items[random.below(i)]);
  }
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "stringset-bench: %s (run bench/setup.sh)\n", message.c_str());
  std::exit(1);
}

void readLines(const std::filesystem::path& file, std::vector<std::string>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    fail("cannot read " + file.string());
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) {
      out.push_back(line);
    }
  }
}

std::vector<std::string> words() {
  std::vector<std::string> keys;
  readLines(kWordsFile, keys);
  return keys;
}

std::vector<std::string> paths() {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kPackageListDir, error)) {
    if (entry.path().extension() == ".list") {
      files.push_back(entry.path());
    }
  }
  if (error || files.empty()) {
    fail(std::string("no package file lists in ") + kPackageListDir);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> keys;
  for (const auto& file : files) {
    readLines(file, keys);
  }
  return keys;
}

// `count` distinct random keys of `minLength` to `maxLength` bytes, each byte drawn from `alphabet`
// values starting at `first`. Duplicates are dropped after sorting, then made up for, so that no set
// of all the keys is ever held twice (10^7 keys are a few hundred megabytes).
std::vector<std::string> randomKeys(std::size_t count, std::uint64_t seed, std::size_t minLength,
                                    std::size_t maxLength, unsigned first, unsigned alphabet) {
  Random random(seed);
  std::vector<std::string> keys;
  keys.reserve(count);
  while (keys.size() < count) {
    while (keys.size() < count) {
      std::string key(random.between(minLength, maxLength), '\0');
      for (char& byte : key) {
        byte = static_cast<char>(first + random.below(alphabet));
      }
      keys.push_back(std::move(key));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  return keys;
}

std::vector<std::string> binary(std::size_t count) {
  return randomKeys(count, 0xB1AB1A5EEDull, 1, 24, 0, 256);
}

std::vector<std::string> letters(std::size_t count) {
  return randomKeys(count, 0x1E77E45EEDull, 8, 24, 'a', 26);
}

std::vector<std::string> chain(std::size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t depth = 1; depth <= count; ++depth) {
    keys.emplace_back(depth, 'a');
  }
  return keys;
}

// One absent key per key: alternately the key with a byte appended and the key with its last byte
// changed. The new byte is never 0x00, so text data sets stay free of NUL bytes. When every change of
// the last byte gives another member (all 256 one-byte keys can be stored), a byte is appended instead.
void makeMisses(DataSet& data) {
  std::unordered_set<std::string_view> members(data.sorted.begin(), data.sorted.end());
  Random random(0x5EED0001ull);
  data.misses.reserve(data.probeOrder.size());
  for (std::size_t i = 0; i < data.probeOrder.size(); ++i) {
    const std::string& key = data.probeOrder[i];
    std::string miss;
    for (std::size_t attempt = 0;; ++attempt) {
      const char byte = static_cast<char>(random.between(1, 255));
      miss = key;
      if (i % 2 == 0 || attempt >= 64) {
        miss.push_back(byte);
      } else {
        miss.back() = byte;
      }
      if (!members.contains(miss)) {
        break;
      }
    }
    data.misses.push_back(std::move(miss));
  }
}

// Prefixes cut from keys in probe order, each keeping between half the key and all of it, so that
// listings range from one key to a whole subtree.
void makePrefixes(DataSet& data) {
  Random random(0x5EED0002ull);
  std::size_t listedBytes = 0;
  for (std::size_t i = 0; i < kPrefixCount && i < data.probeOrder.size(); ++i) {
    const std::string& key = data.probeOrder[i];
    std::string prefix = key.substr(0, random.between((key.size() + 1) / 2, key.size()));
    const auto first = std::lower_bound(data.sorted.begin(), data.sorted.end(), prefix);
    const auto last = std::partition_point(first, data.sorted.end(),
                                           [&](const std::string& k) { return k.starts_with(prefix); });
    std::size_t bytes = 0;
    for (auto it = first; it != last; ++it) {
      bytes += it->size();
    }
    const auto listed = static_cast<std::size_t>(last - first);
    if (!data.prefixes.empty() &&
        (data.listedTotal + listed > kListedKeysBudget || listedBytes + bytes > kListedBytesBudget)) {
      break;
    }
    data.listedTotal += listed;
    listedBytes += bytes;
    data.prefixes.push_back(std::move(prefix));
  }
}

std::unique_ptr<DataSet> make(const DataSpec& spec) {
  std::size_t limit = spec.limit;
  if (keyCap != 0 && (limit == 0 || limit > keyCap)) {
    limit = keyCap;
  }
  std::vector<std::string> keys;
  switch (spec.source) {
    case Source::Words:
      keys = words();
      break;
    case Source::Paths:
      keys = paths();
      break;
    case Source::Binary:
      keys = binary(limit);
      break;
    case Source::Chain:
      keys = chain(limit);
      break;
    case Source::Letters:
      keys = letters(limit);
      break;
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  shuffle(keys, 0x5EED0003ull);
  if (limit != 0 && keys.size() > limit) {
    keys.resize(limit);
  }

  auto data = std::make_unique<DataSet>();
  data->name = spec.name;
  data->sorted = keys;
  std::sort(data->sorted.begin(), data->sorted.end());
  data->probeOrder = keys;
  shuffle(data->probeOrder, 0x5EED0004ull);
  for (const std::string& key : keys) {
    data->keyBytes += key.size();
    data->hasNul = data->hasNul || key.find('\0') != std::string::npos;
  }
  data->shuffled = std::move(keys);
  makeMisses(*data);
  makePrefixes(*data);
  return data;
}

}  // namespace

void setKeyCap(std::size_t cap) { keyCap = cap; }

const DataSet& dataSet(const DataSpec& spec) {
  static std::map<std::string, std::unique_ptr<DataSet>> built;
  auto& slot = built[spec.name];
  if (!slot) {
    slot = make(spec);
  }
  return *slot;
}

}  // namespace stringset::bench
