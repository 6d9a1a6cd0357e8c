// Checks of the preconditions of node edits and builders: on when the library is built with
// STRINGSET_ASSERTS (the tests' and sanitizer builds), compiled out otherwise.
#pragma once

namespace stringset::detail {

/// Reports a broken precondition on standard error and aborts.
[[noreturn]] void assertFailed(const char* condition, const char* file, int line) noexcept;

}  // namespace stringset::detail

#if defined(STRINGSET_ASSERTS)
#define STRINGSET_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::stringset::detail::assertFailed(#condition, __FILE__, __LINE__))
#else
#define STRINGSET_ASSERT(condition) static_cast<void>(0)
#endif
