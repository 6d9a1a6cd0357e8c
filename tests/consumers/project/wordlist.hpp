// A library of the embedding project whose interface uses stringset.
#pragma once

#include <string_view>

#include "stringset/StringSet.hpp"

namespace wordlist {

/// The words of `text`, separated by spaces, as a set.
stringset::StringSet words(std::string_view text);

}  // namespace wordlist
