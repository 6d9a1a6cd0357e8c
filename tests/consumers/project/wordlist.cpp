#include "wordlist.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace wordlist {

stringset::StringSet words(std::string_view text) {
  std::vector<std::string_view> found;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t space = std::min(text.find(' ', start), text.size());
    found.push_back(text.substr(start, space - start));
    start = space + 1;
  }
  return stringset::fromList(found);
}

}  // namespace wordlist
