// The operations of the fuzz target: their numbers in the input, their names, and what each does.
//
// The input is read as a sequence of steps until it runs out (bytes past the end read as 0, see
// Input.hpp for keys). A step is
//   op src dst <operands>
// where the low seven bits of op, modulo kOpCount (27 operations today), pick the operation in the
// order of STRINGSET_FUZZ_OPERATIONS, and its high bit is the operation's flag; src and dst are taken
// modulo kSlots. Each operation reads version src and writes version dst; a third version, where one
// is read, is named by a byte `slot` (modulo kSlots), and a list of keys is `count <count keys>` with
// count = next % 8:
//   Insert      <key>: dst = insert(src, key)
//   InsertMove  <key>: insert(&&); src == dst: in place; flag set: src is consumed and left empty;
//               flag clear: a copy of src is consumed, so src's nodes are shared and must not change
//   Remove      <key>: dst = remove(src, key)
//   RemoveMove  <key>: remove(&&), as for InsertMove
//   Exists      <key> <byte>: exists(src, key), and the same for the key with one byte more and less
//   Prefix      <key>: getPrefixList(src, key) against the keys
//   FromList    <list>: dst = fromList of the keys (a vector of strings, a vector of views, or with the
//               flag and count <= 3 an initializer list)
//   Equal       equal(src, dst) against the reference shapes, both ways round
//   Assign      dst = src
//   Drain       count turn: removes the first (count % (n + 1)) of the n keys of src, in key order
//               rotated by turn % n, checking every intermediate value; dst takes the result
//   Failing     form countdown <key>: one of insert (const&), insert (&&) in place, remove (const&),
//               remove (&&) in place or fromList of the key and its extension (form % 5) runs with
//               the library's (countdown % 24 + 1)-th allocation failing; on std::bad_alloc every
//               version must be as it was, the in-place source included; otherwise the operation
//               counts as usual. Needs the program linked with --wrap=malloc (FailingMalloc.hpp);
//               without it the operation runs with no failure.
//   Iterate     at: walks src from begin() to end() (flag: from end() back to begin(), with --) against
//               the keys, with size() and empty(); at position at % (n + 1), a copy of the iterator
//               steps back one key and forward again
//   Bounds      <key>: lowerBound and upperBound against the keys' positions; from each, one step back
//               and one forward
//   CountPrefix <key>: countPrefix of the key and of the key without its last byte
//   PrefixRange <key>: prefixRange(src, key): its size, and its keys walked forward (flag: backward);
//               its end is the key after the range
//   LongestPrefixOf <key> tail: longestPrefixOf(src, text), the text being the key followed by
//               tail % 4 symbols of the alphabet (symbol i is alpha(tail >> (2 + i)))
//   PrefixesOf  <key> tail: prefixesOf(src, text), the same text, against every stored prefix of it
//   Rank        <key>: rank(src, key) against the key's position
//   Nth         index: nth(src, index % (n + 1)) (flag: index + n), std::out_of_range past the end;
//               and the rank of the key it gives
//   EqualKeys   src == dst (contents) against the keys, both ways round
//   Diff        stop: diff(src, dst) against the keys of one and not the other; with the flag, the
//               visitor stops the walk at report stop % (reports) + 1
//   Union, Intersection, Difference  slot: dst = setUnion / setIntersection / setDifference of src
//               and version slot: the keys, the result's identity with an input or empty(), its
//               invariants and its shape (the largest subtrees of the inputs that pass whole, the
//               shape of the keys around them: ReferenceTrie::combined)
//   InsertAll, RemoveAll  <list>: dst = insertAll / removeAll(src, the keys), as a vector of strings,
//               a vector of views, a single-pass range (by count % 3), or with the flag and count <= 3 an
//               initializer list; checked as the set operations
//   FailingCombine  form countdown slot [<list>]: one of the five set operations above (form % 5;
//               Union, Intersection and Difference with version slot, InsertAll and RemoveAll of the
//               list, which only they read) with the library's (countdown % 24 + 1)-th allocation
//               failing: on std::bad_alloc both inputs must be as they were; otherwise it counts as
//               the operation does
//
// Adding an operation takes three lines of code and a name: X(Name) at the end of
// STRINGSET_FUZZ_OPERATIONS (at the end, so the numbers of the others stay), its function
// `template <> void perform<Op::Name>(Run& run)` in Operations.cpp, and "Name" at the end of
// OPERATIONS in make_corpus.py. The function reads its operands from `run.input()`, stores the
// versions it makes with `run.store`, and calls `run.noteEffect()` when it did something; the checks
// after the step and the periodic checks cover every version it stored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The operations, in the order of their numbers in the input.
#define STRINGSET_FUZZ_OPERATIONS(X) \
  X(Insert)                          \
  X(InsertMove)                      \
  X(Remove)                          \
  X(RemoveMove)                      \
  X(Exists)                          \
  X(Prefix)                          \
  X(FromList)                        \
  X(Equal)                           \
  X(Assign)                          \
  X(Drain)                           \
  X(Failing)                         \
  X(Iterate)                         \
  X(Bounds)                          \
  X(CountPrefix)                     \
  X(PrefixRange)                     \
  X(LongestPrefixOf)                 \
  X(PrefixesOf)                      \
  X(Rank)                            \
  X(Nth)                             \
  X(EqualKeys)                       \
  X(Diff)                            \
  X(Union)                           \
  X(Intersection)                    \
  X(Difference)                      \
  X(InsertAll)                       \
  X(RemoveAll)                       \
  X(FailingCombine)

namespace stringset::fuzz {

/// An operation of the input; the names are make_corpus.py's.
enum class Op : std::uint8_t {
#define STRINGSET_FUZZ_ENUMERATOR(name) name,
  STRINGSET_FUZZ_OPERATIONS(STRINGSET_FUZZ_ENUMERATOR)
#undef STRINGSET_FUZZ_ENUMERATOR
};

/// The operations' names, by number.
inline constexpr std::array kOpNames = {
#define STRINGSET_FUZZ_NAME(name) std::string_view(#name),
    STRINGSET_FUZZ_OPERATIONS(STRINGSET_FUZZ_NAME)
#undef STRINGSET_FUZZ_NAME
};

/// The number of operations.
inline constexpr std::size_t kOpCount = kOpNames.size();

/// The name of `op`.
constexpr std::string_view name(Op op) { return kOpNames[static_cast<std::size_t>(op)]; }

class Run;

/// Runs one step of operation `op` on `run`: reads its operands, checks what it can check at once,
/// stores the versions it makes. One specialization each, in Operations.cpp.
template <Op op>
void perform(Run& run);

/// Runs one step of `op` on `run`.
void perform(Op op, Run& run);

}  // namespace stringset::fuzz
