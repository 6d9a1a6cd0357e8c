// A program that uses an installed stringset: it builds sets, asks them a few questions and exits
// with status 0 only when every answer is the expected one.
//
// Built with STRINGSET_EXPECT_VERSION="x.y.z" it also checks the version macros against the version
// that the package manager reported; with STRINGSET_EXPECT_NEWER_THAN_CXX20 it checks that the
// language level the program asked for (C++23) was not lowered by the package's flags.
#include <algorithm>
#include <concepts>
#include <iostream>
#include <ranges>
#include <string_view>
#include <stringset/StringSet.hpp>
#include <stringset/Version.hpp>
#include <vector>

#if defined(STRINGSET_EXPECT_NEWER_THAN_CXX20) && __cplusplus <= 202002L
#error "built as C++23, but the compiler runs as C++20 or older: a flag from the package lowered the level"
#endif

namespace {

bool failed = false;

void expect(bool ok, std::string_view what) {
  if (!ok) {
    std::cout << "wrong: " << what << '\n';
    failed = true;
  }
}

// A listing searched and ordered with the standard algorithms, which need Key's comparisons: an
// ambiguous or missing one fails to compile here (under -Werror, a warning too).
template <typename K>
void compareKeys(const std::vector<K>& listed) {
  if constexpr (std::totally_ordered<K>) {
    expect(std::ranges::is_sorted(listed), "a listing is in ascending order");
    expect(std::ranges::find(listed, listed.back()) == listed.end() - 1, "find locates a key");
    expect(std::ranges::find(listed, std::string_view("trip")) != listed.end(), "find by string");
    expect(listed.front() < listed.back() && listed.front() != listed.back(), "keys compare");
  }
}

}  // namespace

int main() {
  std::vector<std::string_view> words{"tree", "trie", "tried", "trip", "tram", "apple"};
#if !(defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__))
  // A view that cannot be read through a const reference.
  auto startsWithT = words | std::views::filter([](std::string_view w) { return w.front() == 't'; });
  const stringset::StringSet set = stringset::fromList(startsWithT);
#else
  // clang before 15 cannot build the views of libstdc++ 12.
  std::erase(words, "apple");
  const stringset::StringSet set = stringset::fromList(words);
#endif
  const stringset::StringSet smaller = stringset::remove(set, "trie");

  expect(stringset::exists(set, "trie") && !stringset::exists(set, "tri"), "membership");
  expect(!stringset::exists(set, "apple"), "the filter dropped apple");
  expect(stringset::exists(smaller, "tried") && !stringset::exists(smaller, "trie"), "removal");
  std::cout << "tri:";
  const std::vector<stringset::Key> listed = stringset::getPrefixList(set, "tri");
  for (const stringset::Key& key : listed) {
    std::cout << ' ' << key.view();
  }
  std::cout << '\n';
  expect(listed.size() == 3 && listed[0].view() == "trie" && listed[1].view() == "tried" &&
             listed[2].view() == "trip",
         "the listing of tri");
  compareKeys(listed);

  std::cout << "stringset " << STRINGSET_VERSION_STRING << ", C++ " << __cplusplus << '\n';
  expect(STRINGSET_VERSION ==
             STRINGSET_VERSION_MAJOR * 10000 + STRINGSET_VERSION_MINOR * 100 + STRINGSET_VERSION_PATCH,
         "the version number");
#ifdef STRINGSET_EXPECT_VERSION
  expect(std::string_view(STRINGSET_VERSION_STRING) == STRINGSET_EXPECT_VERSION,
         "Version.hpp says the version that the package says");
#endif
  std::cout << (failed ? "stringset package gave a wrong answer\n" : "stringset package works\n");
  return failed ? 1 : 0;
}
