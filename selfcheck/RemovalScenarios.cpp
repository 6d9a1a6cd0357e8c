// The five removal groups. Each builds its own set, takes keys out, and checks what is left. Sets never
// change: `r = remove(r, key)` goes on with the new value, a result only compared leaves `r` as it was.
#include "selfcheck/Scenarios.hpp"

namespace stringset::selfcheck {

void remove1(const RunContext& run) {
  StringSet r = fromList({"a", "ab", "abc"});
  run.check("a exists before remove1", exists(r, "a"));
  r = remove(r, "a");
  run.check("a does not exist after remove1", !exists(r, "a"));
  run.check("ab still exists after remove1", exists(r, "ab"));
  run.check("abc still exists after remove1", exists(r, "abc"));
  run.writeOut("StringSet.remove: passed remove1\n");
}

void remove2(const RunContext& run) {
  StringSet r = fromList({"a", "ab", "abc", "abd"});
  run.check("ab exists before remove2", exists(r, "ab"));
  r = remove(r, "ab");
  run.check("ab no longer exists after remove2", !exists(r, "ab"));
  run.check("remove2 contains a", exists(r, "a"));
  run.check("remove2 contains abc", exists(r, "abc"));
  run.check("remove2 contains abd", exists(r, "abd"));
  run.writeOut("StringSet.remove: passed remove2\n");
}

void remove3(const RunContext& run) {
  StringSet r = fromList({"abc"});
  run.check("abc exists before remove3", exists(r, "abc"));
  r = remove(r, "abc");
  run.check("abc no longer exists after remove3", !exists(r, "abc"));
  run.check("trie is empty after remove3", equal(run.empty, r));
  r = insert(r, "abc");
  run.check("abc exists after insertion in remove3", exists(r, "abc"));
  run.writeOut("StringSet.remove: passed remove3\n");
}

void remove4(const RunContext& run) {
  StringSet r = fromList({"abc", "abcd"});
  run.check("abc exists before remove4", exists(r, "abc"));
  r = remove(r, "abc");
  run.check("abcd still exists after removing abc in remove4", exists(r, "abcd"));
  run.check("abc doesn't exist after remove in remove4", !exists(r, "abc"));
  run.writeOut("StringSet.remove: passed remove4\n");
}

void remove5(const RunContext& run) {
  StringSet r = fromList({"abc", "ab", "ade", "abcde", "x"});
  // "xy" runs past the key "x"; "abcd" ends inside the path of "abcde". Neither is stored.
  run.check("removing key (xy) which doesn't exist in trie returns same trie", equal(remove(r, "xy"), r));
  run.check("removing key (abcd) which doesn't exist in trie returns same trie", equal(remove(r, "abcd"), r));
  run.check("abcde exists before remove in remove5", exists(r, "abcde"));
  r = remove(r, "abcde");
  run.check("abcde does not exist after remove in remove5", !exists(r, "abcde"));
  run.check("x exists before remove in remove5", exists(r, "x"));
  r = remove(r, "x");
  run.check("x does not exist after remove in remove5", !exists(r, "x"));
  run.check("abc exists before remove in remove5", exists(r, "abc"));
  r = remove(r, "abc");
  run.check("abc does not exist after remove in remove5", !exists(r, "abc"));
  run.check("trie still contains ab after removals in remove5", exists(r, "ab"));
  run.check("trie still contains ade after removals in remove5", exists(r, "ade"));
  run.writeOut("StringSet.remove: passed remove5\n");
}

}  // namespace stringset::selfcheck
