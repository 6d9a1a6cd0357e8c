// One run of the fuzz target over one input: the live versions, the step loop, and the checks.
//
// Every version is mirrored twice: by its keys (oracle::KeyModel) and by the shape the operations
// must give (oracle::ReferenceTrie), so removals that leave single-entry nodes are checked too, not
// only membership. After each step the versions it stored, and the source of a step that changed
// something, are checked in depth; every kFullCheckEvery steps and at the end every version is, so a
// version that a step changed by mistake without storing it is found there. Any mismatch aborts with
// a message, which libFuzzer records as a crash.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz/Input.hpp"
#include "fuzz/Operations.hpp"
#include "stringset/StringSet.hpp"
#include "tests/oracle/KeyModel.hpp"
#include "tests/oracle/ReferenceTrie.hpp"

namespace stringset::fuzz {

/// The number of live versions.
inline constexpr std::size_t kSlots = 6;
/// Steps past this many are not read.
inline constexpr std::size_t kMaxSteps = 400;
/// Every version is checked in depth after this many steps, and at the end.
inline constexpr std::size_t kFullCheckEvery = 64;

/// One live version: the set under test, its keys and its reference shape.
struct Version {
  StringSet set;
  oracle::KeyModel keys;
  oracle::ReferenceTrie shape;
  bool insertsOnly = true;  ///< built by fromList and insert alone, so it has the one canonical shape
};

/// Makes the keys and shape of `v` those that inserting `key` must give (its set is left alone).
void expectInserted(Version& v, std::string_view key);
/// Makes the keys and shape of `v` those that removing `key` must give (its set is left alone).
void expectRemoved(Version& v, std::string_view key);

/// Whether `set` has the shape `shape`, compared node by node (as its dump would be, for less work).
bool hasShape(const StringSet& set, const oracle::ReferenceTrie& shape);

/// For each operation, how many of its steps did something (added, removed, listed or found a key),
/// summed over every run of the process, so that a corpus that stopped exercising one is noticed.
std::array<std::size_t, kOpCount>& effectCounts();

/// The run of one input.
class Run {
 public:
  /// A run over `in`, with every version empty.
  explicit Run(Input in) : in_(in) {}

  /// Runs every step of the input, then checks every version; aborts on the first mismatch.
  void execute();

  // What an operation works with.

  /// The input, positioned at the step's operands.
  Input& input() { return in_; }
  /// The step's flag (the high bit of its operation byte).
  [[nodiscard]] bool flag() const { return flag_; }
  /// The slot the step reads.
  [[nodiscard]] std::size_t src() const { return src_; }
  /// The slot the step writes.
  [[nodiscard]] std::size_t dst() const { return dst_; }
  /// The version in `slot`.
  Version& version(std::size_t slot) { return slots_[slot]; }
  /// The version the step reads.
  Version& source() { return slots_[src_]; }

  /// Reads the step's key, picking or editing stored keys of `from`; failures name it.
  const std::string& readKey(const oracle::KeyModel& from);
  /// Reads the step's key from the keys of the source.
  const std::string& readKey() { return readKey(slots_[src_].keys); }
  /// Reads a byte that names a version: its slot.
  std::size_t readSlot() { return in_.next() % kSlots; }
  /// Sets the key that failures name (for steps that work through several).
  void nameKey(std::string key) { key_ = std::move(key); }

  /// Puts `v` in `slot`; the slot is checked after the step.
  void store(std::size_t slot, Version v);
  /// Checks `slot` after the step although the step stored nothing there (a source it changed).
  void touch(std::size_t slot) { touched_.set(slot); }
  /// The step did something; see `effectCounts`.
  void noteEffect() { ++effectCounts()[static_cast<std::size_t>(op_)]; }

  /// Aborts with a description of the step and `what`.
  [[noreturn]] void fail(const std::string& what) const;

  /// Aborts when `ok` is false. `what` is a message, or a function that makes it (so that passing
  /// checks build no text).
  template <typename What>
  void expect(bool ok, const What& what) const {
    if (ok) return;
    if constexpr (std::is_invocable_v<What>) {
      fail(what());
    } else {
      fail(std::string(what));
    }
  }

  /// Checks the invariants of `v` and its shape against its reference shape (node by node: the text of
  /// `dump` is compared in the deep checks).
  void checkShape(const Version& v, std::string_view who) const;

 private:
  void checkTouched(std::size_t slot);
  void checkAll(bool last);
  void checkDeep(std::size_t slot, bool last);
  void checkListing(const Version& v, const std::string& who, std::string_view prefix) const;
  void checkListings(const Version& v, const std::string& who) const;
  void checkMembers(const Version& v, const std::string& who) const;
  void checkFromList(const Version& v, const std::string& who) const;
  void checkInsertOrder(const Version& v, const std::string& who) const;

  Input in_;
  std::array<Version, kSlots> slots_;
  std::bitset<kSlots> touched_;         // stored or changed by this step
  std::bitset<kSlots> checkedInDepth_;  // checked in depth, and not stored since
  std::size_t step_ = 0;
  Op op_ = Op::Insert;
  bool flag_ = false;
  std::size_t src_ = 0;
  std::size_t dst_ = 0;
  std::string key_;
};

}  // namespace stringset::fuzz
