// Allocation failures on demand: the library's calls of malloc go through a wrapper (the program is
// linked with --wrap=malloc, which GNU ld and lld offer) that fails the n-th one from a chosen point.
#pragma once

namespace stringset::fuzz {

/// Whether this program was linked with the wrapper; without it no allocation ever fails.
#ifdef STRINGSET_FUZZ_WRAP_MALLOC
inline constexpr bool kWrapsMalloc = true;
#else
inline constexpr bool kWrapsMalloc = false;
#endif

/// 0: no allocation fails; n: the library's n-th allocation from now fails (read by the wrapper).
extern thread_local int gAllocationsUntilFailure;

/// While it lives, the library's n-th allocation from now fails (when the program is linked for it).
class FailingAllocations {
 public:
  /// Arms the failure of the `n`-th allocation from now (n >= 1).
  explicit FailingAllocations(int n) { gAllocationsUntilFailure = n; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  /// Disarms it, whether or not it fired.
  ~FailingAllocations() { gAllocationsUntilFailure = 0; }
};

}  // namespace stringset::fuzz
