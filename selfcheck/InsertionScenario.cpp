// The insertion group, last of the run: one key added to the shared empty set.
#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {

void add1(const RunContext& run) {
  run.check("abc does not exist before it is added to trie", !exists(run.empty, "abc"));
  const StringSet a = insert(run.empty, "abc");
  run.check("abc exists after being addedd to trie", exists(a, "abc"));
  run.writeOut("StringSet.insert: passed add1\n");
}

}  // namespace stringset::selfcheck
