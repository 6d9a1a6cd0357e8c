// The membership group: what `exists` answers on the set of "abc" and "abde".
#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {

void existsTests(const RunContext& run) {
  const StringSet s = fromList({"abc", "abde"});
  run.check("abc should exist", exists(s, "abc"));
  run.check("abde should exist", exists(s, "abde"));
  // Proper prefixes of both members, and keys that run one byte past "abc", are not members.
  run.check("a should not exist", !exists(s, "a"));
  run.check("ab should not exist", !exists(s, "ab"));
  run.check("abcd should not exist", !exists(s, "abcd"));
  run.check("abce should not exist", !exists(s, "abce"));
  run.check("x should not exist", !exists(s, "x"));
  run.writeOut("StringSet.exists passed all tests\n");
}

}  // namespace stringset::selfcheck
