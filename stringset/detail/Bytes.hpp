// Comparing byte strings, inline where a loop calls it once a key. Internal.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace stringset::detail {

/// Inlines a small function that a hot loop calls, where the compiler would not on its own.
#if defined(__GNUC__) || defined(__clang__)
#define STRINGSET_INLINE inline __attribute__((always_inline))
#else
#define STRINGSET_INLINE inline
#endif

/// No index: no entry holds the byte asked for.
inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

/// Length of the longest common prefix of `a` and `b`, compared eight bytes at a time. O(that length).
inline std::size_t sharedPrefix(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  std::size_t i = 0;
  while (i + 8 <= n) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // Little-endian: the lowest differing byte is the first one in memory.
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
      }
    }
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace stringset::detail
