// A tour of StringSet: build a set, ask it questions, walk it, derive new versions, compare shapes.
#include <iostream>

#include "stringset/StringSet.hpp"

int main() {
  using namespace stringset;
  std::cout << std::boolalpha;

  // A set is built from a list of keys; the order of the list does not matter.
  const StringSet fruit = fromList({"pear", "apple", "apricot", "banana", "peach"});

  // Membership is exact: a prefix of a key is not a member.
  std::cout << exists(fruit, "apple") << ' ' << exists(fruit, "app") << '\n';  // true false

  // A set is a sorted container: range-for walks its keys in ascending byte order.
  std::cout << fruit.size() << " keys:";
  for (const std::string_view key : fruit) std::cout << ' ' << key;  // apple apricot banana peach pear
  std::cout << '\n';

  // The keys that begin with a prefix, as a lazy range, and how many there are.
  for (const std::string_view key : prefixRange(fruit, "ap")) std::cout << key << '\n';  // apple, apricot
  std::cout << countPrefix(fruit, "pe") << '\n';                                         // 2

  // The longest stored key that a text begins with.
  std::cout << longestPrefixOf(fruit, "peaches and cream").value_or(Key("none")) << '\n';  // peach

  // Adding or removing a key gives a new set; the old one is untouched and shares its nodes.
  const StringSet more = insert(fruit, "plum");
  const StringSet fewer = remove(more, "banana");
  std::cout << exists(fruit, "plum") << ' ' << exists(more, "plum") << ' '        // false true
            << exists(more, "banana") << ' ' << exists(fewer, "banana") << '\n';  // true false

  // Removing a key that is not stored hands back the very same set.
  std::cout << identical(remove(fruit, "kiwi"), fruit) << '\n';  // true

  // equal compares SHAPES, not contents. Removal never merges nodes, so a set that lost a key
  // can hold the same keys as a freshly built one and still differ from it in shape.
  const StringSet shrunk = remove(fromList({"abc", "abd"}), "abd");
  const StringSet fresh = fromList({"abc"});
  std::cout << equal(shrunk, fresh) << '\n';  // false
  std::cout << dump(shrunk) << '\n';          // Node{"ab" -> Node{"abc" -> Leaf}}
  std::cout << dump(fresh) << '\n';           // Node{"abc" -> Leaf}
}
