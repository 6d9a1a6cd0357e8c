// Structural self-check of a set, for tests and fuzzing.
#pragma once

#include <string>

#include "stringset/StringSet.hpp"

namespace stringset::detail {

/// Walks the whole trie of `set` (in bounded stack) and returns an empty string when every invariant
/// holds, or a one-line description of the first broken one and the path of the node where it broke.
std::string checkInvariants(const StringSet& set);

}  // namespace stringset::detail
