/// @file
/// The export macro of the stringset library.
///
/// A shared build of the library (BUILD_SHARED_LIBS=ON) compiles with hidden visibility, so only the
/// names marked STRINGSET_EXPORT form its interface; everything else stays inside the library, and
/// a static build is made from the same marked sources. The rule for a public header:
///
/// - Every non-inline function at namespace scope carries STRINGSET_EXPORT before its return type:
///   `STRINGSET_EXPORT StringSet insert(const StringSet& set, std::string_view key);`
/// - Every class with members defined out of line in the library carries it after `class`:
///   `class STRINGSET_EXPORT Key { ... };`. That exports all its members and its nested classes, so
///   its own members need no macro. A class that inline or template code of a public header calls
///   into (as `fromList` calls `detail::ListBuilder`) needs it even when it lives in `detail`.
/// - Inline functions, templates, and classes whose members are all inline need nothing.
///
/// A missing mark does not go unnoticed: the consumer tests build the library shared and compare
/// what it exports with what its public headers declare, naming every function that lacks the macro,
/// and they link programs against the installed shared library.
#pragma once

/// Marks a public function or class for export from the shared library. Expands to the visibility
/// attribute of GCC and Clang; empty for compilers without one. (The library builds on POSIX systems
/// alone, so there is no DLL import or export to mark.)
#if defined(__GNUC__)
#define STRINGSET_EXPORT __attribute__((visibility("default")))
#else
#define STRINGSET_EXPORT
#endif
