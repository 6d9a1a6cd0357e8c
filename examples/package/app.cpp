// A program that uses an installed stringset: it builds a set, asks it a few questions and
// exits with status 0 only when every answer is the expected one.
#include <iostream>
#include <string_view>
#include <stringset/StringSet.hpp>
#include <vector>

int main() {
  const std::vector<std::string_view> words{"tree", "trie", "tried", "trip", "tram"};
  const stringset::StringSet set = stringset::fromList(words);
  const stringset::StringSet smaller = stringset::remove(set, "trie");

  bool good = stringset::exists(set, "trie") && !stringset::exists(set, "tri") &&
              stringset::exists(smaller, "tried") && !stringset::exists(smaller, "trie");
  std::cout << "tri:";
  const std::vector<stringset::Key> listed = stringset::getPrefixList(set, "tri");
  for (const stringset::Key& key : listed) {
    std::cout << ' ' << key.view();
  }
  std::cout << '\n';
  good = good && listed.size() == 3 && listed[0] == "trie" && listed[1] == "tried" && listed[2] == "trip";
  std::cout << (good ? "stringset package works\n" : "stringset package gave a wrong answer\n");
  return good ? 0 : 1;
}
