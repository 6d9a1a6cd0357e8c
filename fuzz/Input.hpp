// The fuzz input read front to back: bytes, and keys in the input's key encoding.
//
// A key is encoded by a head byte h:
//   h % 4 == 0  literal: (h >> 2) bytes follow, taken as they are;
//   h % 4 == 1  alphabet: n = h >> 2; n < 16: n bytes follow, each mapping to kAlphabet[b % 8];
//               n >= 16: a long key of 16 + (n - 16) * 8 bytes from one pattern byte p:
//               kAlphabet[p % 8] repeated, ending in kAlphabet[(p / 8) % 8];
//   h % 4 == 2  a stored key of the source value, picked by the next byte, then edited by e = h >> 2:
//               e % 4 == 0 as it is, 1 shortened by (e / 4) % 4 + 1 bytes, 2 extended by one byte
//               kAlphabet[next % 8], 3 its last byte replaced by kAlphabet[next % 8];
//   h % 4 == 3  a stored key of the source value, picked by the next byte, exactly.
// A picked key of a value with no keys is "a".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/oracle/KeyModel.hpp"

namespace stringset::fuzz {

/// A small alphabet forces shared prefixes; 0x00, 0x7F, 0x80 and 0xFF test unsigned byte order.
inline constexpr std::array<char, 8> kAlphabet = {'a', 'b', 'c', 'd', '\x00', '\x7f', '\x80', '\xff'};

/// The alphabet symbol that byte `b` stands for.
inline char alpha(std::uint8_t b) { return kAlphabet[b % kAlphabet.size()]; }

/// The input bytes, read front to back; reads past the end give 0.
class Input {
 public:
  /// Reads `size` bytes at `data`, which must outlive the reader.
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  /// Whether every byte has been read.
  [[nodiscard]] bool done() const { return pos_ >= size_; }

  /// The next byte, or 0 past the end.
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

  /// The next key; the stored keys it may pick or edit are those of `from`.
  std::string key(const oracle::KeyModel& from) {
    const std::uint8_t h = next();
    const unsigned n = h >> 2U;
    std::string key;
    switch (h % 4) {
      case 0:
        for (unsigned i = 0; i < n; ++i) key += static_cast<char>(next());
        return key;
      case 1:
        if (n < 16) {
          for (unsigned i = 0; i < n; ++i) key += alpha(next());
        } else {
          const std::uint8_t p = next();
          key.assign(16 + (n - 16) * 8 - 1, alpha(p));
          key += alpha(p / 8);
        }
        return key;
      default:
        break;
    }
    key = pick(from);
    if (h % 4 == 3) return key;
    switch (n % 4) {
      case 1:
        key.erase(key.size() - std::min<std::size_t>(key.size(), (n / 4) % 4 + 1));
        break;
      case 2:
        key += alpha(next());
        break;
      case 3:
        key.back() = alpha(next());
        break;
      default:
        break;
    }
    return key;
  }

 private:
  std::string pick(const oracle::KeyModel& from) {
    const std::uint8_t i = next();
    if (from.empty()) return "a";
    return from.keys()[i % from.size()];
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace stringset::fuzz
