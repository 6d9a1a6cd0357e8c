// The operations of the fuzz target: their numbers in the input, their names, and what each does.
//
// The input is read as a sequence of steps until it runs out (bytes past the end read as 0, see
// Input.hpp for keys). A step is
//   op src dst <operands>
// where the low seven bits of op, modulo kOpCount (eleven operations today), pick the operation in
// the order of STRINGSET_FUZZ_OPERATIONS, and its high bit is the operation's flag; src and dst are
// taken modulo kSlots. Each operation reads version src and writes version dst:
//   Insert      <key>: dst = insert(src, key)
//   InsertMove  <key>: insert(&&); src == dst: in place; flag set: src is consumed and left empty;
//               flag clear: a copy of src is consumed, so src's nodes are shared and must not change
//   Remove      <key>: dst = remove(src, key)
//   RemoveMove  <key>: remove(&&), as for InsertMove
//   Exists      <key> <byte>: exists(src, key), and the same for the key with one byte more and less
//   Prefix      <key>: getPrefixList(src, key) against the keys
//   FromList    count <count keys>: count = next % 8; dst = fromList of the keys (a vector of strings,
//               a vector of views, or with the flag and count <= 3 an initializer list)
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
  X(Failing)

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
