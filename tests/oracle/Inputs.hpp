// Inputs for the tests: random keys drawn from small alphabets, so that keys share prefixes, and a
// range of keys that can be read only once.
#pragma once

#include <cstddef>
#include <iterator>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stringset::oracle {

/// Keys of `minLen` to `maxLen` bytes, each byte one of `alphabet`.
struct KeyDraw {
  std::string_view alphabet;
  std::size_t minLen;
  std::size_t maxLen;
};

/// A key of `draw`: its length and then each of its bytes drawn uniformly.
inline std::string randomKey(std::mt19937& rng, const KeyDraw& draw) {
  std::uniform_int_distribution<std::size_t> len(draw.minLen, draw.maxLen);
  std::uniform_int_distribution<std::size_t> pick(0, draw.alphabet.size() - 1);
  std::string key(len(rng), '\0');
  for (char& c : key) c = draw.alphabet[pick(rng)];
  return key;
}

/// The iterator of ReadOnce (at namespace scope: clang 14 cannot default-construct a class nested in
/// an incomplete one).
class ReadOnceIterator {
 public:
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  ReadOnceIterator() = default;
  explicit ReadOnceIterator(std::vector<std::string>* keys) : keys_(keys) {}
  const std::string& operator*() const { return keys_->at(next_); }
  ReadOnceIterator& operator++() {
    ++next_;
    return *this;
  }
  void operator++(int) { ++next_; }
  bool operator==(std::default_sentinel_t) const { return next_ == keys_->size(); }

 private:
  std::vector<std::string>* keys_ = nullptr;
  std::size_t next_ = 0;
};

/// A single-pass range that is read through a non-const reference, as std::views::istream is; a
/// second begin() throws std::logic_error.
class ReadOnce {
 public:
  explicit ReadOnce(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  ReadOnceIterator begin() {
    if (begun_) throw std::logic_error("read twice");
    begun_ = true;
    return ReadOnceIterator(&keys_);
  }
  static std::default_sentinel_t end() { return {}; }

 private:
  std::vector<std::string> keys_;
  bool begun_ = false;
};
static_assert(std::ranges::input_range<ReadOnce> && !std::ranges::range<const ReadOnce>);

}  // namespace stringset::oracle
