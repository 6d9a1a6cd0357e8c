// Versions meet: equality by contents, diff, union, intersection, difference and the batch updates,
// checked against std::set and its algorithms over many live versions that share nodes, among them
// versions shaped by removals; plus the identities the header promises, the shapes of results, the
// reuse of shared subtrees, deep chains on a small stack and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <list>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SmallStack.hpp"
#include "stringset/StringSet.hpp"
#include "stringset/detail/Alloc.hpp"
#include "stringset/detail/Invariants.hpp"
#include "stringset/detail/Node.hpp"
#include "tests/oracle/Inputs.hpp"

// Allocation failures on demand for the tests below: while gNewsUntilFailure counts down from n, the
// n-th allocation throws std::bad_alloc, counting operator new and the library's blocks alike. Zero (the
// default) never fails, so every other test of the program allocates as usual. ThreadSanitizer's runtime
// defines operator new itself, so under it the replacement is left out and the tests that need it skip.
#if defined(__SANITIZE_THREAD__)
#define STRINGSET_TEST_NO_NEW_REPLACEMENT 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define STRINGSET_TEST_NO_NEW_REPLACEMENT 1
#endif
#endif

namespace {
thread_local long gNewsUntilFailure = 0;

bool allocationFails() noexcept { return gNewsUntilFailure > 0 && --gNewsUntilFailure == 0; }
}  // namespace

#if !defined(STRINGSET_TEST_NO_NEW_REPLACEMENT)
// Out of line, so that the compiler does not pair a malloc it sees with a delete it sees.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (allocationFails()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;  // NOLINT(cppcoreguidelines-no-malloc)
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);  // NOLINT(cppcoreguidelines-no-malloc)
}
[[gnu::noinline]] void operator delete[](void* p) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace stringset {
namespace {

using Model = std::set<std::string>;
using detail::NodeRep;
using oracle::randomKey;
using oracle::ReadOnce;

// Three letters so that keys share prefixes; 0x00, 0x7F, 0x80 and 0xFF for unsigned byte order.
constexpr oracle::KeyDraw kLetterKeys{"abc", 1, 6};
constexpr oracle::KeyDraw kByteKeys{std::string_view("a\x00\x7f\x80\xff", 5), 1, 4};

Model modelOf(const StringSet& s) {
  Model m;
  for (const Key& k : getPrefixList(s, "")) m.emplace(k.view());
  return m;
}

std::vector<std::string> listOf(const Model& m) { return {m.begin(), m.end()}; }

// What diff reports, one string per key: "<" for a key only in a, ">" for one only in b.
std::vector<std::string> diffOf(const StringSet& a, const StringSet& b) {
  std::vector<std::string> out;
  diff(a, b, [&](std::string_view key, DiffSide side) {
    out.push_back((side == DiffSide::OnlyInA ? "<" : ">") + std::string(key));
  });
  return out;
}

std::vector<std::string> expectedDiff(const Model& a, const Model& b) {
  std::vector<std::string> onlyA;
  std::vector<std::string> onlyB;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
  std::vector<std::pair<std::string, char>> merged;
  for (const std::string& k : onlyA) merged.emplace_back(k, '<');
  for (const std::string& k : onlyB) merged.emplace_back(k, '>');
  std::sort(merged.begin(), merged.end());
  std::vector<std::string> out;
  for (const auto& [k, side] : merged) out.push_back(side + k);
  return out;
}

// Every inner node of a trie, the root included.
std::unordered_set<const NodeRep*> nodesOf(const StringSet& s) {
  std::unordered_set<const NodeRep*> out;
  std::vector<const NodeRep*> work{detail::Access::root(s)};
  while (!work.empty()) {
    const NodeRep* n = work.back();
    work.pop_back();
    out.insert(n);
    for (std::size_t i = 0; i < n->size; ++i) {
      if (!detail::isLeaf(n->slots()[i])) work.push_back(detail::slotNode(n->slots()[i]));
    }
  }
  return out;
}

// The nodes of `result` that neither input holds: the ones the operation built.
std::vector<const NodeRep*> builtNodes(const StringSet& result, const StringSet& a, const StringSet& b) {
  const auto inA = nodesOf(a);
  const auto inB = nodesOf(b);
  std::vector<const NodeRep*> out;
  for (const NodeRep* n : nodesOf(result)) {
    if (n != &detail::gEmptyNode && inA.count(n) == 0 && inB.count(n) == 0) out.push_back(n);
  }
  return out;
}

// The entry of the root, or of a node below it, whose path is `path`; 0 when there is none.
detail::Slot entryAt(const StringSet& s, std::string_view path) {
  const NodeRep* n = detail::Access::root(s);
  for (;;) {
    const std::size_t i = detail::findChild(n, static_cast<std::uint8_t>(path[n->depth]));
    if (i == detail::kNone) return 0;
    const detail::Slot e = n->slots()[i];
    if (detail::slotPath(e) == path) return e;
    if (detail::isLeaf(e) || detail::slotDepth(e) >= path.size()) return 0;
    n = detail::slotNode(e);
  }
}

struct Version {
  StringSet set;
  Model model;
  bool canonical = true;  // built by fromList and insert alone
};

// Live versions: random sets, versions derived from them by a few inserts and removes (so they share
// most nodes), consuming edits of copies, and versions shaped by many removals.
std::vector<Version> versions(unsigned seed, bool bytes) {
  std::mt19937 rng(seed);
  std::vector<Version> out{{empty(), {}, true}};
  for (int round = 0; round < 36; ++round) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0 || out.size() < 3) {
      std::vector<std::string> keys(rng() % 50);
      for (std::string& k : keys) k = randomKey(rng, bytes ? kByteKeys : kLetterKeys);
      Version v{fromList(keys), {keys.begin(), keys.end()}, true};
      out.push_back(std::move(v));
      continue;
    }
    Version next = out[rng() % out.size()];
    const int edits =
        kind == 3 ? 1 + static_cast<int>(next.model.size()) * 2 / 3 : 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const bool removing = kind == 3 || (rng() % 2 == 0 && !next.model.empty());
      std::string key = randomKey(rng, bytes ? kByteKeys : kLetterKeys);
      if (removing && !next.model.empty()) {
        auto it = next.model.begin();
        std::advance(it, static_cast<long>(rng() % next.model.size()));
        key = *it;
        next.set = rng() % 2 == 0 ? remove(next.set, key) : remove(std::move(next.set), key);
        next.model.erase(key);
        next.canonical = false;
      } else if (!removing) {
        next.set = rng() % 2 == 0 ? insert(next.set, key) : insert(std::move(next.set), key);
        next.model.insert(key);
      }
    }
    out.push_back(std::move(next));
  }
  return out;
}

// The checks every result of a set operation passes: its keys, its invariants, the identities, its
// shape, and the shape of every node it built.
void checkResult(const char* op, const StringSet& r, const Model& expected, const Version& a,
                 const Version& b, bool mayBeB) {
  SCOPED_TRACE(op);
  ASSERT_EQ(detail::checkInvariants(r), "");
  ASSERT_EQ(listOf(modelOf(r)), listOf(expected));
  EXPECT_EQ(r.size(), expected.size());
  if (expected == a.model) {
    EXPECT_TRUE(identical(r, a.set)) << "a result with the keys of a is a itself";
  } else if (mayBeB && expected == b.model) {
    EXPECT_TRUE(identical(r, b.set)) << "a result with the keys of b is b itself";
  } else if (expected.empty()) {
    EXPECT_TRUE(identical(r, empty()));
  }
  if (a.canonical && b.canonical) {
    EXPECT_TRUE(equal(r, fromList(listOf(expected)))) << dump(r);
  }
  // Built nodes are placed where the result's keys call for a node: a Node below the root where two
  // keys part (two entries at least), a KeyNode where a key goes on.
  for (const NodeRep* n : builtNodes(r, a.set, b.set)) {
    if (n != detail::Access::root(r) && n->kind == detail::Kind::Node) {
      EXPECT_GE(n->size, 2U) << "a built Node with one entry in " << dump(r);
    }
  }
}

void checkPair(const Version& a, const Version& b) {
  ASSERT_EQ(diffOf(a.set, b.set), expectedDiff(a.model, b.model));
  EXPECT_EQ(a.set == b.set, a.model == b.model);
  EXPECT_EQ(b.set == a.set, a.model == b.model);

  Model u;
  Model i;
  Model d;
  std::set_union(a.model.begin(), a.model.end(), b.model.begin(), b.model.end(), std::inserter(u, u.end()));
  std::set_intersection(a.model.begin(), a.model.end(), b.model.begin(), b.model.end(),
                        std::inserter(i, i.end()));
  std::set_difference(a.model.begin(), a.model.end(), b.model.begin(), b.model.end(),
                      std::inserter(d, d.end()));
  checkResult("setUnion", setUnion(a.set, b.set), u, a, b, true);
  checkResult("setIntersection", setIntersection(a.set, b.set), i, a, b, true);
  checkResult("setDifference", setDifference(a.set, b.set), d, a, b, false);
}

class AlgebraModel : public ::testing::TestWithParam<unsigned> {};

TEST_P(AlgebraModel, EveryPairOfLiveVersionsAgreesWithStdSet) {
  for (const bool bytes : {false, true}) {
    const std::vector<Version> vs = versions(GetParam(), bytes);
    for (std::size_t x = 0; x < vs.size(); ++x) {
      for (std::size_t y = 0; y < vs.size(); ++y) {
        SCOPED_TRACE(::testing::Message() << "versions " << x << " and " << y << (bytes ? " (bytes)" : ""));
        checkPair(vs[x], vs[y]);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    // Every version still holds the keys it was made with.
    for (const Version& v : vs) ASSERT_EQ(listOf(modelOf(v.set)), listOf(v.model));
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AlgebraModel, ::testing::Values(1U, 2U, 3U, 4U));

// --- small cases where the walk's branches part -------------------------------------------------------

struct PairCase {
  const char* name;
  std::vector<std::string> a;
  std::vector<std::string> b;
};

TEST(Algebra, CasesAtEveryKindOfMeeting) {
  const PairCase cases[] = {
      {"disjoint first bytes", {"apple", "apricot"}, {"banana", "blueberry"}},
      {"a key is the other's path", {"ab"}, {"abc", "abd"}},
      {"a leaf below the other's leaf", {"ab"}, {"abc"}},
      {"KeyNode against leaf", {"ab", "abc"}, {"ab"}},
      {"KeyNode against Node", {"ab", "abc", "abd"}, {"abc", "abd"}},
      {"the same path, different children", {"abc", "abd"}, {"abd", "abe"}},
      {"parting inside a path", {"abcx", "abcy"}, {"abdx", "abdy"}},
      {"one path a prefix of the other's path", {"ab1", "ab2"}, {"abcd1", "abcd2"}},
      {"chain against chain", {"a", "aa", "aaa", "aaaa"}, {"aa", "aaaa", "aaaaa"}},
      {"unsigned bytes",
       {std::string("a\x00", 2), "a\x7f", "a\x80"},
       {"a\xff", std::string("a\x00", 2), "a"}},
      {"one set empty", {"x", "xy"}, {}},
      {"same keys", {"k1", "k2", "k3"}, {"k3", "k2", "k1"}},
  };
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Version a{fromList(c.a), {c.a.begin(), c.a.end()}, true};
    const Version b{fromList(c.b), {c.b.begin(), c.b.end()}, true};
    checkPair(a, b);
    checkPair(b, a);
  }
}

TEST(Algebra, DiffReportsAscendingKeysWithTheirSides) {
  const StringSet a = fromList({"pear", "apple", "fig", "peach"});
  const StringSet b = remove(insert(insert(a, "plum"), "banana"), "fig");
  EXPECT_EQ(diffOf(a, b), (std::vector<std::string>{">banana", "<fig", ">plum"}));
  EXPECT_EQ(diffOf(b, a), (std::vector<std::string>{"<banana", ">fig", "<plum"}));
  EXPECT_TRUE(diffOf(a, a).empty());
  EXPECT_TRUE(diffOf(a, fromList({"apple", "fig", "peach", "pear"})).empty());
  EXPECT_EQ(diffOf(empty(), fromList({"b", "a"})), (std::vector<std::string>{">a", ">b"}));
}

TEST(Algebra, DiffStopsWhenVisitReturnsFalseAndPassesExceptionsOn) {
  const StringSet a = fromList({"a", "b", "c", "d"});
  const StringSet b = fromList({"b"});
  std::vector<std::string> seen;
  diff(a, b, [&](std::string_view key, DiffSide) {
    seen.emplace_back(key);
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "c"}));

  int calls = 0;
  EXPECT_THROW(diff(a, b,
                    [&](std::string_view, DiffSide) {
                      if (++calls == 2) throw std::runtime_error("enough");
                    }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(diffOf(a, b), (std::vector<std::string>{"<a", "<c", "<d"}));

  // A const function object is called as const.
  struct Counter {
    int* n;
    void operator()(std::string_view, DiffSide) const { ++*n; }
  };
  int n = 0;
  const Counter counter{&n};
  diff(a, b, counter);
  EXPECT_EQ(n, 3);
}

TEST(Algebra, EqualityByContentsIsNotEqualityOfShapes) {
  const StringSet shrunk = remove(fromList({"abc", "abd"}), "abd");
  const StringSet fresh = fromList({"abc"});
  EXPECT_TRUE(shrunk == fresh);
  EXPECT_FALSE(equal(shrunk, fresh));
  EXPECT_FALSE(shrunk != fresh);
  EXPECT_TRUE(fromList({"abc", "abd"}) != fresh);
  EXPECT_TRUE(remove(fresh, "abc") == empty());
  // The same count under the same path, different keys.
  EXPECT_FALSE(fromList({"ab1", "ab2"}) == fromList({"ab1", "ab3"}));
  EXPECT_FALSE(fromList({"x", "ab1", "ab2"}) == fromList({"ab1", "ab2", "ab3"}));
  // The same keys, one set a chain of single-entry Nodes left by removals.
  StringSet chain = fromList({"q", "qq", "qqq", "qqqq"});
  for (const char* k : {"q", "qq", "qqq"}) chain = remove(chain, k);
  EXPECT_TRUE(chain == fromList({"qqqq"}));
  EXPECT_FALSE(equal(chain, fromList({"qqqq"})));
}

// --- identities and reuse -----------------------------------------------------------------------------

TEST(Algebra, IdentitiesHandBackAnInput) {
  const StringSet a = fromList({"apple", "apricot", "banana", "cherry"});
  const StringSet sub = remove(a, "banana");  // shares a's nodes
  const StringSet other = fromList({"kiwi"});
  EXPECT_TRUE(identical(setUnion(a, empty()), a));
  EXPECT_TRUE(identical(setUnion(empty(), a), a));
  EXPECT_TRUE(identical(setUnion(a, a), a));
  EXPECT_TRUE(identical(setUnion(a, sub), a));
  EXPECT_TRUE(identical(setUnion(sub, a), a));
  EXPECT_TRUE(identical(setIntersection(a, a), a));
  EXPECT_TRUE(identical(setIntersection(a, sub), sub));
  EXPECT_TRUE(identical(setIntersection(sub, a), sub));
  EXPECT_TRUE(identical(setIntersection(a, other), empty()));
  EXPECT_TRUE(identical(setIntersection(a, empty()), empty()));
  EXPECT_TRUE(identical(setDifference(a, empty()), a));
  EXPECT_TRUE(identical(setDifference(a, other), a));
  EXPECT_TRUE(identical(setDifference(a, a), empty()));
  EXPECT_TRUE(identical(setDifference(sub, a), empty()));
  EXPECT_TRUE(identical(setDifference(empty(), a), empty()));
  // The same keys in another shape: the first input comes back.
  const StringSet shrunk = remove(fromList({"abc", "abd"}), "abd");
  const StringSet fresh = fromList({"abc"});
  EXPECT_TRUE(identical(setUnion(shrunk, fresh), shrunk));
  EXPECT_TRUE(identical(setIntersection(fresh, shrunk), fresh));
}

TEST(Algebra, SubtreesThatPassWholeAreReused) {
  // b's keys under "ab" are a subset of a's, held by other nodes: a's node for "ab" is reused.
  const StringSet a = fromList({"ab", "abc", "abd", "x1", "x2"});
  const StringSet b = fromList({"abc", "y"});
  const StringSet u = setUnion(a, b);
  EXPECT_EQ(entryAt(u, "ab"), entryAt(a, "ab"));
  EXPECT_EQ(entryAt(u, "x"), entryAt(a, "x"));
  EXPECT_NE(entryAt(u, "ab"), 0U);
  // Intersection: b's "abc" leaf is all that both have under "ab".
  const StringSet i = setIntersection(a, fromList({"abc", "abd", "ab", "q"}));
  EXPECT_EQ(entryAt(i, "ab"), entryAt(a, "ab"));
  // Difference: a's subtree under "x" has no key of b.
  const StringSet d = setDifference(a, b);
  EXPECT_EQ(entryAt(d, "x"), entryAt(a, "x"));
}

TEST(Algebra, OfTwoSubtreesThatBothPassTheHigherIsReused) {
  // Shaped by removals: a holds "abcdx" and "abcdy" below a Node of one entry at "abc", b the same
  // keys below one at "ab". Both pass into the union and the intersection whole; b's, the higher,
  // stands for both, in either order of the inputs.
  const StringSet a = remove(fromList({"abcdx", "abcdy", "abce", "q"}), "abce");
  const StringSet b = remove(fromList({"abcdx", "abcdy", "abz", "z"}), "abz");
  ASSERT_NE(entryAt(a, "abc"), 0U);
  ASSERT_NE(entryAt(b, "ab"), 0U);
  EXPECT_EQ(entryAt(setUnion(a, b), "ab"), entryAt(b, "ab"));
  EXPECT_EQ(entryAt(setUnion(b, a), "ab"), entryAt(b, "ab"));
  EXPECT_EQ(entryAt(setIntersection(a, b), "ab"), entryAt(b, "ab"));
  EXPECT_EQ(entryAt(setIntersection(b, a), "ab"), entryAt(b, "ab"));
  // A difference reuses subtrees of its first input alone.
  EXPECT_EQ(entryAt(setDifference(a, fromList({"q"})), "abc"), entryAt(a, "abc"));
  // At one path the first input's subtree is reused.
  const StringSet c = remove(fromList({"abcdx", "abcdy", "abcz", "r"}), "abcz");
  EXPECT_EQ(entryAt(setUnion(a, c), "abc"), entryAt(a, "abc"));
  EXPECT_EQ(entryAt(setUnion(c, a), "abc"), entryAt(c, "abc"));
}

TEST(Algebra, VersionsAFewChangesApartShareAlmostEverything) {
  std::mt19937 rng(7);
  std::vector<std::string> keys(3000);
  for (std::string& k : keys) k = randomKey(rng, kLetterKeys) + randomKey(rng, kLetterKeys);
  const StringSet base = fromList(keys);
  StringSet changed = base;
  std::vector<std::string> edits;
  for (int e = 0; e < 5; ++e) {
    edits.push_back(randomKey(rng, kLetterKeys) + "!");
    changed = insert(changed, edits.back());
    changed = remove(changed, keys[rng() % keys.size()]);
  }
  std::size_t levels = 0;  // the depth of the deepest node, in nodes
  {
    std::vector<std::pair<const NodeRep*, std::size_t>> work{{detail::Access::root(changed), 1}};
    while (!work.empty()) {
      const auto [n, level] = work.back();
      work.pop_back();
      levels = std::max(levels, level);
      for (std::size_t i = 0; i < n->size; ++i) {
        if (!detail::isLeaf(n->slots()[i])) work.emplace_back(detail::slotNode(n->slots()[i]), level + 1);
      }
    }
  }
  // Ten changes: at most the nodes on the walks to them are new.
  const std::size_t bound = 10 * levels;
  for (const StringSet& r :
       {setUnion(base, changed), setIntersection(base, changed), setDifference(base, changed),
        setDifference(changed, base), setUnion(changed, base)}) {
    EXPECT_LE(builtNodes(r, base, changed).size(), bound);
  }
  EXPECT_EQ(diffOf(base, changed), expectedDiff(modelOf(base), modelOf(changed)));
}

// --- batch updates ----------------------------------------------------------------------------------

TEST(Algebra, InsertAllAndRemoveAllTakeEveryKindOfRange) {
  const StringSet set = fromList({"tram", "tree", "trie"});
  const std::vector<std::string> strings{"trip", "", "tree", "tried", "trip"};
  const std::vector<std::string_view> views{"trip", "tried"};
  const std::list<const char*> cStrings{"tried", "trip", "tree"};
  StringSet oneByOne = set;
  for (const char* k : {"trip", "tried"}) oneByOne = insert(oneByOne, k);

  for (const StringSet& r :
       {insertAll(set, strings), insertAll(set, views), insertAll(set, cStrings),
        insertAll(set, {"tried", "trip"}), insertAll(set, std::vector<std::string>(strings))}) {
    EXPECT_EQ(listOf(modelOf(r)), (std::vector<std::string>{"tram", "tree", "trie", "tried", "trip"}));
    EXPECT_TRUE(equal(r, oneByOne)) << dump(r);
    EXPECT_EQ(detail::checkInvariants(r), "");
  }
  EXPECT_TRUE(identical(insertAll(set, {"tree", "tram"}), set));
  EXPECT_TRUE(identical(insertAll(set, std::vector<std::string>{}), set));

  // Single-pass ranges that cannot be read through a const reference, as lvalues and rvalues.
  ReadOnce once({"tried", "trip"});
  EXPECT_TRUE(equal(insertAll(set, once), oneByOne));
  EXPECT_TRUE(equal(insertAll(set, ReadOnce({"trip", "tried", "tree"})), oneByOne));
  ReadOnce gone({"tree", "trie", "kiwi"});
  EXPECT_TRUE(equal(removeAll(set, gone), fromList({"tram"})));
  EXPECT_TRUE(identical(removeAll(set, ReadOnce({"kiwi"})), set));

  for (const StringSet& r : {removeAll(oneByOne, views), removeAll(oneByOne, {"trip", "tried", "kiwi"}),
                             removeAll(oneByOne, std::vector<std::string>{"tried", "trip"})}) {
    EXPECT_TRUE(equal(r, set)) << dump(r);
  }
  EXPECT_TRUE(identical(removeAll(set, {"kiwi", "tr"}), set));
  EXPECT_TRUE(removeAll(set, cStrings) == fromList({"tram", "trie"}));
  EXPECT_TRUE(identical(removeAll(set, {"trie", "tram", "tree"}), empty()));
}

TEST(Algebra, BatchUpdatesAgreeWithOneKeyAtATime) {
  std::mt19937 rng(11);
  for (const Version& v : versions(5, true)) {
    std::vector<std::string> batch(rng() % 30);
    for (std::string& k : batch) k = randomKey(rng, kByteKeys);
    for (int i = 0; i < 5 && !v.model.empty(); ++i) {
      batch.push_back(*std::next(v.model.begin(), static_cast<long>(rng() % v.model.size())));
    }
    StringSet inserted = v.set;
    StringSet removed = v.set;
    for (const std::string& k : batch) {
      inserted = insert(std::move(inserted), k);
      removed = remove(std::move(removed), k);
    }
    const StringSet all = insertAll(v.set, batch);
    const StringSet less = removeAll(v.set, batch);
    EXPECT_TRUE(all == inserted);
    EXPECT_TRUE(less == removed);
    EXPECT_EQ(detail::checkInvariants(all), "");
    EXPECT_EQ(detail::checkInvariants(less), "");
    if (v.canonical) {
      EXPECT_TRUE(equal(all, inserted));
      EXPECT_TRUE(equal(less, fromList(listOf(modelOf(removed)))));
    }
  }
}

// --- depth and failure --------------------------------------------------------------------------------

TEST(Algebra, DeepChainsOnASmallStack) {
  testing::runWithSmallStack([] {
    constexpr std::size_t depth = 20000;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i <= depth; ++i) keys.emplace_back(i, 'a');
    const StringSet chain = fromList(keys);
    const std::string deeper(depth + 1, 'a');
    const StringSet longer = insert(chain, deeper);
    const StringSet gap = remove(chain, keys[depth / 2]);
    // Another shape of the same keys: a chain inserted from the longest key down.
    StringSet other;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) other = insert(std::move(other), *it);

    EXPECT_EQ(diffOf(chain, longer), (std::vector<std::string>{">" + deeper}));
    EXPECT_EQ(diffOf(gap, chain), (std::vector<std::string>{">" + keys[depth / 2]}));
    EXPECT_TRUE(diffOf(chain, other).empty());
    EXPECT_TRUE(chain == other);
    EXPECT_FALSE(chain == gap);

    const StringSet u = setUnion(gap, longer);
    EXPECT_TRUE(u == longer);
    EXPECT_TRUE(identical(u, longer));
    const StringSet i = setIntersection(gap, longer);
    EXPECT_TRUE(identical(i, gap));
    const StringSet d = setDifference(longer, gap);
    EXPECT_EQ(listOf(modelOf(d)), (std::vector<std::string>{keys[depth / 2], deeper}));
    const StringSet odd =
        setDifference(chain, fromList(std::vector<std::string>(keys.begin() + 1, keys.end())));
    EXPECT_EQ(listOf(modelOf(odd)), (std::vector<std::string>{"a"}));
    const StringSet both = setUnion(chain, fromList({std::string(depth, 'b')}));
    EXPECT_EQ(both.size(), depth + 1);
    EXPECT_EQ(detail::checkInvariants(both), "");

    // Single-entry Nodes left by removals, deep down, against the canonical chain.
    StringSet thin = chain;
    for (const std::size_t k : {std::size_t{100}, depth / 2, depth - 2})
      thin = remove(std::move(thin), keys[k]);
    EXPECT_TRUE(identical(setIntersection(thin, chain), thin));
    EXPECT_EQ(listOf(modelOf(setDifference(chain, thin))),
              (std::vector<std::string>{keys[100], keys[depth / 2], keys[depth - 2]}));
    EXPECT_EQ(detail::checkInvariants(setDifference(chain, thin)), "");
    EXPECT_TRUE(insertAll(thin, keys) == chain);
    EXPECT_TRUE(identical(removeAll(chain, keys), empty()));
  });
}

// Runs `op` with the n-th allocation failing, for n = 1, 2, ... until it succeeds; each failure must
// throw std::bad_alloc and leave the inputs as they were.
template <typename Op>
void failEveryAllocation(const char* what, const std::vector<std::pair<StringSet, Model>>& inputs, Op op) {
  SCOPED_TRACE(what);
  detail::setBlockFailureHook(allocationFails);
  struct Unhook {
    ~Unhook() { detail::setBlockFailureHook(nullptr); }
  } unhook;
  for (long n = 1;; ++n) {
    bool failed = false;
    StringSet result;
    try {
      gNewsUntilFailure = n;
      result = op();
      gNewsUntilFailure = 0;
    } catch (const std::bad_alloc&) {
      gNewsUntilFailure = 0;
      failed = true;
    }
    for (const auto& [set, model] : inputs) {
      ASSERT_EQ(detail::checkInvariants(set), "");
      ASSERT_EQ(modelOf(set), model);
    }
    if (!failed) {
      EXPECT_GT(n, 1) << "the operation allocated nothing";
      return;
    }
  }
}

TEST(Algebra, AllocationFailuresLeaveTheInputsUntouched) {
#if defined(STRINGSET_TEST_NO_NEW_REPLACEMENT)
  GTEST_SKIP() << "operator new is the thread sanitizer's own";
#endif
  std::mt19937 rng(3);
  std::vector<std::string> keys(300);
  for (std::string& k : keys) k = randomKey(rng, kByteKeys);
  const StringSet a = fromList(keys);
  StringSet b = a;
  for (int e = 0; e < 40; ++e) b = insert(remove(b, keys[rng() % keys.size()]), randomKey(rng, kLetterKeys));
  // A chain deeper than the work stacks' first room.
  std::vector<std::string> chainKeys;
  for (std::size_t i = 1; i <= 200; ++i) chainKeys.emplace_back(i, 'c');
  const StringSet chain = fromList(chainKeys);
  const StringSet chainGap = remove(chain, chainKeys[150]);
  // As many keys as the chain, and as many under each path down to where the gap is.
  const StringSet chainSwap = insert(chainGap, std::string(160, 'c') + "d");
  // A wide root, and a copy of it that borrows its entries.
  std::vector<std::string> wideKeys;
  for (char c = 'A'; c < 'A' + 40; ++c) wideKeys.push_back(std::string(1, c) + "xy");
  const StringSet wide = fromList(wideKeys);
  const StringSet wideCopy = insert(wide, "Bz");
  const std::vector<std::pair<StringSet, Model>> inputs{
      {a, modelOf(a)},         {wide, modelOf(wide)},         {wideCopy, modelOf(wideCopy)},  {b, modelOf(b)},
      {chain, modelOf(chain)}, {chainGap, modelOf(chainGap)}, {chainSwap, modelOf(chainSwap)}};

  failEveryAllocation("union", inputs, [&] { return setUnion(a, b); });
  failEveryAllocation("intersection", inputs, [&] { return setIntersection(a, b); });
  failEveryAllocation("difference", inputs, [&] { return setDifference(a, b); });
  failEveryAllocation("union with a deeper chain", inputs,
                      [&] { return setUnion(chain, fromList({std::string(300, 'c')})); });
  failEveryAllocation("difference of chains", inputs, [&] { return setDifference(chain, chainGap); });
  failEveryAllocation("insertAll", inputs, [&] {
    return insertAll(a, std::vector<std::string>(keys.begin(), keys.begin() + 50));
  });
  failEveryAllocation("removeAll", inputs, [&] {
    return removeAll(b, std::vector<std::string>(keys.begin(), keys.begin() + 50));
  });
  failEveryAllocation("diff of chains", inputs, [&] {
    std::size_t n = 0;
    diff(chainGap, chain, [&](std::string_view, DiffSide) { ++n; });
    return n == 1 ? chain : empty();
  });
  failEveryAllocation("== of chains", inputs, [&] { return chain == chainSwap ? a : chain; });
  // The single edits, copying and in place, keep their sets as they were too.
  failEveryAllocation("insert", inputs, [&] { return insert(b, "abc\x80new"); });
  failEveryAllocation("insert in place", inputs, [&] {
    StringSet own = fromList({"ab", "abc", "abd"});
    return insert(std::move(own), "abce");
  });
  failEveryAllocation("remove", inputs, [&] { return remove(a, keys[7]); });
  failEveryAllocation("insert into a chain", inputs,
                      [&] { return insert(chain, std::string(120, 'c') + "d"); });
  failEveryAllocation("fromList", inputs, [&] { return fromList(keys); });
  failEveryAllocation("insert into a borrowing copy", inputs, [&] { return insert(wideCopy, "Cz"); });
  failEveryAllocation("remove from a borrowing copy", inputs, [&] { return remove(wideCopy, "Dxy"); });
  failEveryAllocation("insert in place into a borrowing copy", inputs, [&] {
    StringSet own = insert(wideCopy, "Ez");
    return insert(std::move(own), "Exyz");
  });
  failEveryAllocation("canonical", inputs, [&] { return canonical(chainGap); });
  failEveryAllocation("canonical of a churned set", inputs, [&] {
    StringSet thin = b;
    for (std::size_t k = 0; k < keys.size(); k += 3) thin = remove(std::move(thin), keys[k]);
    return canonical(thin);
  });
}

// ---------------------------------------------------------------------------------------------------
// canonical

std::vector<std::string> keysOf(const StringSet& s) { return {s.begin(), s.end()}; }

struct ShapeCase {
  const char* name;
  std::function<StringSet()> make;
  bool kept;  // canonical hands back the set itself
};

const std::vector<ShapeCase>& shapeCases() {
  static const std::vector<ShapeCase> kCases = {
      {"the empty set", [] { return empty(); }, true},
      {"every key removed",
       [] {
         return remove(remove(fromList({"ab", "abc"}), "ab"), "abc");
       },
       true},
      {"random keys from fromList",
       [] {
         std::mt19937 rng(11);
         std::vector<std::string> keys(400);
         for (std::string& k : keys) k = randomKey(rng, kByteKeys);
         return fromList(keys);
       },
       true},
      {"random keys by inserts, copying and consuming",
       [] {
         std::mt19937 rng(13);
         StringSet s;
         for (int i = 0; i < 3000; ++i) {
           const StringSet before = s;
           s = i % 2 == 0 ? insert(s, randomKey(rng, kByteKeys))
                          : insert(std::move(s), randomKey(rng, kLetterKeys));
         }
         return s;
       },
       true},
      {"a wide node copied borrowing",
       [] {
         std::vector<std::string> keys;
         for (int c = 0; c < 200; ++c) keys.push_back(std::string(1, static_cast<char>(c + 1)) + "xy");
         const StringSet wide = fromList(keys);
         return insert(wide, "\x05z");
       },
       false},
      {"the union of two versions",
       [] {
         const StringSet a = fromList({"alpha", "beta", "gamma", "gammas"});
         return setUnion(insert(a, "delta"), insert(a, "epsilon"));
       },
       true},
      {"a key node's key removed",
       [] {
         return remove(fromList({"ab", "abc", "b"}), "ab");
       },
       false},
      {"a leaf removed beside a deeper node",
       [] {
         return remove(fromList({"abc", "abd", "abz", "b"}), "abz");
       },
       true},
      {"chains of one-entry nodes",
       [] {
         std::vector<std::string> keys;
         for (std::size_t i = 1; i <= 60; ++i) keys.emplace_back(i, 'q');
         StringSet s = fromList(keys);
         for (std::size_t i = 10; i < 50; ++i) s = remove(std::move(s), keys[i]);
         return s;
       },
       false},
      {"95 percent of random keys removed, copying and consuming",
       [] {
         std::mt19937 rng(12);
         std::vector<std::string> keys(2000);
         for (std::string& k : keys) k = randomKey(rng, kLetterKeys);
         StringSet s = fromList(keys);
         const StringSet kept = s;  // shares nodes, so the first removals copy
         for (std::size_t i = 0; i < keys.size(); ++i) {
           if (i % 20 != 0) s = i % 2 == 0 ? remove(s, keys[i]) : remove(std::move(s), keys[i]);
         }
         return s;
       },
       false},
      {"inserts after removals",
       [] {
         StringSet s = remove(remove(fromList({"car", "cart", "carts", "cat", "dog"}), "cart"), "cat");
         return insert(insert(s, "cartwheel"), "do");
       },
       false},
  };
  return kCases;
}

TEST(Canonical, TheShapeOfTheKeysWhateverTheHistory) {
  for (const ShapeCase& c : shapeCases()) {
    SCOPED_TRACE(c.name);
    const StringSet s = c.make();
    const StringSet before = s;
    const StringSet fresh = fromList(keysOf(s));
    const StringSet result = canonical(s);
    EXPECT_TRUE(equal(result, fresh)) << dump(result) << "\n" << dump(fresh);
    EXPECT_TRUE(result == s);
    EXPECT_EQ(detail::checkInvariants(result), "");
    EXPECT_TRUE(identical(s, before));
    EXPECT_EQ(dump(s), dump(before));
    // A set with nothing to remake is handed back itself, and so is every result.
    EXPECT_EQ(identical(result, s), c.kept);
    EXPECT_TRUE(identical(canonical(result), result));
  }
}

TEST(Canonical, SubtreesThatHaveTheirShapeAreShared) {
  std::vector<std::string> keys;
  for (int i = 0; i < 200; ++i) keys.push_back("kept/" + std::to_string(i));
  for (int i = 0; i < 200; ++i) keys.push_back("thin/" + std::to_string(i));
  StringSet s = fromList(keys);
  for (int i = 0; i < 200; ++i) {
    if (i != 7 && i != 150) s = remove(std::move(s), "thin/" + std::to_string(i));
  }
  const StringSet result = canonical(s);
  EXPECT_TRUE(equal(result, fromList(keysOf(s))));
  // The subtree under "kept/" is the very same node; what was built lies on the walks to the nodes
  // that went: the root and the node where the two sides part.
  EXPECT_EQ(entryAt(result, "kept/"), entryAt(s, "kept/"));
  EXPECT_NE(entryAt(s, "kept/"), detail::Slot{0});
  EXPECT_LE(builtNodes(result, s, s).size(), 3U);
}

TEST(Canonical, ADeepChurnedChainOnASmallStack) {
  testing::runWithSmallStack([] {
    constexpr std::size_t kDepth = 4000;
    std::vector<std::string> keys;
    for (std::size_t i = 1; i <= kDepth; ++i) keys.emplace_back(i, 'c');
    StringSet s = fromList(keys);
    for (std::size_t i = 0; i + 1 < kDepth; i += 2) s = remove(std::move(s), keys[i]);
    const StringSet result = canonical(s);
    EXPECT_EQ(result.size(), kDepth / 2);
    EXPECT_TRUE(equal(result, fromList(keysOf(s))));
  });
}

}  // namespace
}  // namespace stringset
