// Persistence at work: every version of a set is kept while keys come and go, every old version
// still answers exactly as it did, undo is nothing more than going back to an old value, and diff and
// set algebra tell what changed between versions and carry changes from one to another.
#include <cstddef>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"

namespace {

using stringset::StringSet;

/// The keys of `set` in order, separated by blanks, or "(none)".
std::string keysOf(const StringSet& set) {
  std::string text;
  for (const stringset::Key& key : stringset::getPrefixList(set, "")) {
    if (!text.empty()) {
      text += ' ';
    }
    text += key.view();
  }
  return text.empty() ? "(none)" : text;
}

/// One change to the current version: a key added or removed.
struct Change {
  char op;  // '+' adds the key, '-' removes it
  std::string_view key;
};

}  // namespace

int main() {
  std::vector<StringSet> versions{stringset::empty()};
  std::vector<std::string> listed{keysOf(versions.back())};
  std::cout << "v0 = empty: " << listed.back() << '\n';

  const Change changes[] = {{'+', "pear"},  {'+', "peach"}, {'+', "plum"}, {'-', "pear"},
                            {'+', "apple"}, {'-', "kiwi"},  {'-', "plum"}};
  for (const Change& change : changes) {
    const StringSet& current = versions.back();
    StringSet next =
        change.op == '+' ? stringset::insert(current, change.key) : stringset::remove(current, change.key);
    std::cout << 'v' << versions.size() << " = v" << versions.size() - 1 << ' ' << change.op << ' '
              << change.key << ": " << keysOf(next);
    if (stringset::identical(next, current)) {
      std::cout << "  (nothing to remove: the very same set)";
    }
    std::cout << '\n';
    versions.push_back(std::move(next));
    listed.push_back(keysOf(versions.back()));
  }

  // Later changes made new values; none of them touched an older one.
  std::cout << "\nevery version, asked again:\n";
  bool unchanged = true;
  for (std::size_t v = 0; v < versions.size(); ++v) {
    const std::string now = keysOf(versions[v]);
    unchanged = unchanged && now == listed[v];
    std::cout << 'v' << v << "  pear? " << (stringset::exists(versions[v], "pear") ? "yes" : "no ") << "  "
              << now << '\n';
  }
  std::cout << (unchanged ? "all versions answer as they did when made\n" : "a version changed!\n");

  // Undo: the current set is whichever version we choose to hold; nothing is recomputed.
  StringSet current = versions.back();
  std::cout << "\ncurrent: " << keysOf(current) << '\n';
  current = versions[3];
  std::cout << "undo back to v3: " << keysOf(current) << '\n';
  current = stringset::insert(current, "fig");
  std::cout << "v3 + fig, a new branch: " << keysOf(current) << '\n';
  std::cout << "v3 itself: " << keysOf(versions[3]) << '\n';
  std::cout << "latest (v" << versions.size() - 1 << ") still: " << keysOf(versions.back()) << '\n';

  // What changed between two versions: diff walks both together and skips every node they share, so
  // it costs the walks to the changes, not the sizes of the sets.
  std::cout << "\nfrom v3 to v7:";
  stringset::diff(versions[3], versions[7], [](std::string_view key, stringset::DiffSide side) {
    std::cout << ' ' << (side == stringset::DiffSide::OnlyInA ? '-' : '+') << key;
  });
  std::cout << '\n';
  // The branch's own change, carried over to the latest version by set algebra.
  const StringSet branchOnly = stringset::setDifference(current, versions[3]);
  std::cout << "the branch added: " << keysOf(branchOnly) << '\n';
  std::cout << "latest with the branch merged in: "
            << keysOf(stringset::setUnion(versions.back(), branchOnly)) << '\n';
  return unchanged ? 0 : 1;
}
