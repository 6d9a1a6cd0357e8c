// Key data for the benchmarks: every structure reads the very same keys, in the same orders.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace stringset::bench {

/// Where a data set's keys come from.
enum class Source {
  Words,    ///< the lines of the English word list
  Paths,    ///< every line of the package manager's file lists, deduplicated
  Binary,   ///< random keys of random length, every byte value 0x00..0xFF
  Chain,    ///< "a", "aa", "aaa", ...: one key per depth
  Letters,  ///< random keys of 8 to 24 lowercase letters
};

/// How one data set is made: its name in benchmark names, its source and how many keys it keeps.
struct DataSpec {
  const char* name;   ///< as it appears in benchmark names, e.g. "words"
  Source source;      ///< where the keys come from
  std::size_t limit;  ///< keys to keep (the generated sources make this many); 0 keeps every key
};

/// One data set, built once and then only read.
struct DataSet {
  std::string name;                     ///< the name of its description, e.g. "words"
  std::vector<std::string> shuffled;    ///< the unique keys in insertion order (a fixed-seed shuffle)
  std::vector<std::string> sorted;      ///< the same keys, ascending by unsigned bytes
  std::vector<std::string> probeOrder;  ///< the same keys in a second shuffle: lookup and removal order
  std::vector<std::string> misses;      ///< one absent key per key: a byte appended or the last byte changed
  std::vector<std::string> prefixes;  ///< prefixes to list: leading parts of keys, each at least half the key
  std::size_t listedTotal = 0;        ///< how many keys the prefixes list together
  std::size_t keyBytes = 0;           ///< total bytes of the keys
  bool hasNul = false;                ///< some key holds a 0x00 byte
};

/// Caps every data set at `cap` keys (0: no cap). Call before the first `dataSet`.
void setKeyCap(std::size_t cap);

/// The data set made from `spec`, built on first use and kept for the rest of the run. A source
/// that cannot be read ends the process with a message on standard error.
const DataSet& dataSet(const DataSpec& spec);

}  // namespace stringset::bench
