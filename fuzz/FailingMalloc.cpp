// The malloc wrapper that FailingAllocations arms.
#include "fuzz/FailingMalloc.hpp"

#include <cstddef>

thread_local int stringset::fuzz::gAllocationsUntilFailure = 0;

#ifdef STRINGSET_FUZZ_WRAP_MALLOC
// The linker's names for the real and the wrapped malloc.
extern "C" void* __real_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

/// malloc as the library sees it: fails once when a FailingAllocations count runs out.
extern "C" void* __wrap_malloc(std::size_t size) {  // NOLINT(bugprone-reserved-identifier)
  int& left = stringset::fuzz::gAllocationsUntilFailure;
  if (left > 0 && --left == 0) return nullptr;
  return __real_malloc(size);
}
#endif
