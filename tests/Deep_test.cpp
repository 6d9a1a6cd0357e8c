// Deep tries and long keys: every walk and the destruction of nodes must run in bounded stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SmallStack.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"

namespace stringset {
namespace {

using stringset::testing::runWithSmallStack;

// "a", "aa", ..., "a" * depth: a trie one level per key.
std::vector<std::string> chain(std::size_t depth) {
  std::vector<std::string> keys;
  keys.reserve(depth);
  for (std::size_t i = 1; i <= depth; ++i) keys.emplace_back(i, 'a');
  return keys;
}

constexpr std::size_t kDepth = 20000;

TEST(Deep, NestedChainOnASmallStack) {
  runWithSmallStack([] {
    const std::vector<std::string> keys = chain(kDepth);
    const StringSet built = fromList(keys);

    // Inserting from the longest key down adds each key at the root: a cheap second build.
    StringSet inserted;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) inserted = insert(std::move(inserted), *it);
    EXPECT_TRUE(equal(built, inserted));
    EXPECT_EQ(detail::checkInvariants(built), "");

    for (const std::size_t n : {std::size_t{1}, kDepth / 2, kDepth}) EXPECT_TRUE(exists(built, keys[n - 1]));
    EXPECT_FALSE(exists(built, std::string(kDepth + 1, 'a')));
    EXPECT_FALSE(exists(built, std::string(kDepth - 1, 'a') + "b"));

    const std::vector<Key> all = getPrefixList(built, "a");
    ASSERT_EQ(all.size(), kDepth);
    EXPECT_EQ(all.front().size(), 1U);
    EXPECT_EQ(all.back().size(), kDepth);
    EXPECT_EQ(getPrefixList(built, keys[kDepth - 2]).size(), 2U);

    const std::string shape = dump(built);
    EXPECT_EQ(shape.rfind("Node{\"a\" -> KeyNode{", 0), 0U);
    EXPECT_EQ(shape.substr(shape.size() - kDepth - 4), "Leaf" + std::string(kDepth, '}'));

    // Copying walks: the whole chain is rebuilt once for each.
    const StringSet deeper = insert(built, std::string(kDepth + 1, 'a'));
    EXPECT_TRUE(exists(deeper, std::string(kDepth + 1, 'a')));
    EXPECT_FALSE(exists(built, std::string(kDepth + 1, 'a')));
    const StringSet lessDeep = remove(built, keys.back());
    EXPECT_FALSE(exists(lessDeep, keys.back()));
    EXPECT_TRUE(exists(lessDeep, keys[kDepth - 2]));
    EXPECT_FALSE(equal(lessDeep, built));
    const StringSet noTop = remove(std::move(inserted), keys.front());
    EXPECT_FALSE(exists(noTop, keys.front()));
    EXPECT_TRUE(exists(noTop, keys.back()));
    // Every set here, and every chain of nodes, is freed on this small stack when the scope ends.
  });
}

TEST(Deep, ChainOfPlainNodesAfterRemovals) {
  runWithSmallStack([] {
    constexpr std::size_t depth = 3000;
    const std::vector<std::string> keys = chain(depth);
    StringSet s = fromList(keys);
    // Removing all but the deepest key leaves a chain of single-entry Nodes.
    for (std::size_t i = 0; i + 1 < depth; ++i) s = remove(std::move(s), keys[i]);
    EXPECT_EQ(detail::checkInvariants(s), "");
    EXPECT_EQ(getPrefixList(s, "").size(), 1U);
    EXPECT_TRUE(exists(s, keys.back()));
    EXPECT_FALSE(exists(s, keys[depth / 2]));
    EXPECT_FALSE(equal(s, fromList({keys.back()})));
    EXPECT_EQ(dump(s).rfind("Node{\"a\" -> Node{\"aa\" -> Node{", 0), 0U);
    const StringSet again = insert(s, keys[depth / 2]);
    EXPECT_TRUE(exists(again, keys[depth / 2]));
    EXPECT_TRUE(identical(remove(remove(s, keys.back()), keys.back()), empty()));
  });
}

TEST(LongKeys, MegabyteKeysThatShareAlmostEverything) {
  const std::string base(1 << 20, 'k');
  const std::string a = base + "a";
  const std::string b = base + "b";
  const std::string mid = base.substr(0, base.size() / 2) + "z";
  const StringSet s = fromList({a, b, base, mid});
  EXPECT_EQ(detail::checkInvariants(s), "");
  for (const std::string* k : {&a, &b, &base, &mid}) EXPECT_TRUE(exists(s, *k));
  EXPECT_FALSE(exists(s, base + "c"));
  EXPECT_FALSE(exists(s, base.substr(1)));
  const std::vector<Key> under = getPrefixList(s, base);
  ASSERT_EQ(under.size(), 3U);
  EXPECT_EQ(under[0], base);
  EXPECT_EQ(under[1], a);
  EXPECT_EQ(under[2], b);
  EXPECT_TRUE(equal(s, fromList({mid, base, b, a})));
  const StringSet r = remove(remove(s, base), a);
  EXPECT_TRUE(exists(r, b));
  EXPECT_FALSE(exists(r, base));
  EXPECT_TRUE(identical(remove(r, base), r));
  // One byte differs only at the very end of a long shared run.
  std::string late = base;
  late.back() = 'j';
  EXPECT_FALSE(exists(s, late));
  EXPECT_TRUE(exists(insert(s, late), late));
}

}  // namespace
}  // namespace stringset
