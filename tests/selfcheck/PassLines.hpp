// What standard output holds after a run in which every check held.
#pragma once

#include <string_view>

namespace stringset::selfcheck::testing {

/// The eight pass lines, in run order.
inline constexpr std::string_view kAllPassLines =
    "StringSet.exists passed all tests\n"
    "StringSet.getPrefixList passed all tests\n"
    "StringSet.remove: passed remove1\n"
    "StringSet.remove: passed remove2\n"
    "StringSet.remove: passed remove3\n"
    "StringSet.remove: passed remove4\n"
    "StringSet.remove: passed remove5\n"
    "StringSet.insert: passed add1\n";

}  // namespace stringset::selfcheck::testing
