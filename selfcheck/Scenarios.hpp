// The eight scenario groups of the self-check run, in run order, and the list comparison they use.
#pragma once

#include <span>
#include <string_view>

#include "selfcheck/Run.hpp"
#include "stringset/StringSet.hpp"

namespace stringset::selfcheck {

/// Seven membership questions on the set of "abc" and "abde"; pass line
/// "StringSet.exists passed all tests".
void existsTests(const RunContext& run);

/// Six prefix listings on the set of "abc", "abde", "abx" and "abxx", each compared in order with its
/// expected list; pass line "StringSet.getPrefixList passed all tests".
void getPrefixListTests(const RunContext& run);

/// Removing "a" from the set of "a", "ab", "abc" keeps the longer keys.
void remove1(const RunContext& run);

/// Removing "ab" from the set of "a", "ab", "abc", "abd" keeps the shorter key and the two longer ones.
void remove2(const RunContext& run);

/// Removing the only key gives the empty set; inserting it again makes it a member.
void remove3(const RunContext& run);

/// Removing "abc" from the set of "abc", "abcd" keeps "abcd".
void remove4(const RunContext& run);

/// Removing absent keys gives the same set; a chain of removals keeps the untouched keys.
void remove5(const RunContext& run);

/// Inserting "abc" into the empty set makes it a member; the last group of the run.
void add1(const RunContext& run);

/// True when the two ordered lists hold the same strings in the same order, compared element by
/// element from the front; a list that ends first makes them differ.
[[nodiscard]] bool sameList(std::span<const std::string_view> expected, std::span<const Key> actual) noexcept;

}  // namespace stringset::selfcheck
