// The step loop and the checks of a version.
#include "fuzz/Run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stringset/detail/Invariants.hpp"
#include "stringset/detail/Node.hpp"
#include "tests/oracle/Text.hpp"

namespace stringset::fuzz {

using oracle::escaped;
using oracle::listText;

namespace {

// A node of a set's trie as ReferenceTrie::sameShape reads it.
class TrieView {
 public:
  explicit TrieView(const detail::NodeRep* node) : node_(node) {}
  [[nodiscard]] bool keyNode() const { return node_->kind == detail::Kind::KeyNode; }
  [[nodiscard]] std::size_t size() const { return node_->size; }
  [[nodiscard]] std::string_view path(std::size_t i) const { return detail::slotPath(node_->slots()[i]); }
  [[nodiscard]] bool leaf(std::size_t i) const { return detail::isLeaf(node_->slots()[i]); }
  [[nodiscard]] TrieView child(std::size_t i) const { return TrieView(detail::slotNode(node_->slots()[i])); }

 private:
  const detail::NodeRep* node_;
};

}  // namespace

bool hasShape(const StringSet& set, const oracle::ReferenceTrie& shape) {
  return shape.sameShape(TrieView(detail::Access::root(set)));
}

void expectInserted(Version& v, std::string_view key) {
  v.keys.insert(key);
  v.shape = v.shape.inserted(key);
}

void expectRemoved(Version& v, std::string_view key) {
  const bool hit = v.keys.erase(key);
  v.shape = v.shape.removed(key);
  v.insertsOnly = v.keys.empty() || (v.insertsOnly && !hit);
}

std::array<std::size_t, kOpCount>& effectCounts() {
  static std::array<std::size_t, kOpCount> counts{};
  return counts;
}

void Run::execute() {
  while (!in_.done() && step_ < kMaxSteps) {
    const std::uint8_t op = in_.next();
    src_ = in_.next() % kSlots;
    dst_ = in_.next() % kSlots;
    op_ = static_cast<Op>((op & 0x7FU) % kOpCount);
    flag_ = (op & 0x80U) != 0;
    key_.clear();
    touched_.reset();
    perform(op_, *this);
    for (std::size_t i = 0; i < kSlots; ++i) {
      if (touched_.test(i)) checkTouched(i);
    }
    ++step_;
    if (step_ % kFullCheckEvery == 0) checkAll(false);
  }
  checkAll(true);
}

const std::string& Run::readKey(const oracle::KeyModel& from) {
  key_ = in_.key(from);
  return key_;
}

void Run::store(std::size_t slot, Version v) {
  slots_[slot] = std::move(v);
  touched_.set(slot);
  checkedInDepth_.reset(slot);
}

void Run::fail(const std::string& what) const {
  std::fprintf(stderr, "stringset fuzz: step %zu, %.*s src=%zu dst=%zu key=%s: %s\n", step_,
               static_cast<int>(name(op_).size()), name(op_).data(), src_, dst_, escaped(key_).c_str(),
               what.c_str());
  std::abort();
}

void Run::checkShape(const Version& v, std::string_view who) const {
  const std::string inv = detail::checkInvariants(v.set);
  expect(inv.empty(), [&] { return std::string(who) + ": broken invariant: " + inv; });
  expect(hasShape(v.set, v.shape),
         [&] { return std::string(who) + ": shape " + dump(v.set) + ", expected " + v.shape.dump(); });
}

// Reads near the step's key in a version that the step stored or changed: the key itself, one byte
// longer and one shorter, and the listing of the keys that begin with it; and that a version without
// keys is empty() itself.
void Run::checkTouched(std::size_t slot) {
  const Version& v = slots_[slot];
  const std::string who = "version " + std::to_string(slot);
  if (v.keys.empty()) {
    expect(identical(v.set, empty()), [&] { return who + ": a set without keys is not empty()"; });
  }
  expect(v.set.size() == v.keys.size(), [&] {
    return who + ": size() is " + std::to_string(v.set.size()) + ", the keys are " +
           std::to_string(v.keys.size());
  });
  if (key_.empty()) return;
  std::string longer = key_;
  longer += '\x00';
  const std::string_view key = key_;
  for (const std::string_view probe : {key, std::string_view(longer), key.substr(0, key.size() - 1)}) {
    expect(exists(v.set, probe) == v.keys.contains(probe),
           [&] { return who + ": exists(" + escaped(probe) + ") disagrees with the model"; });
  }
  checkListing(v, who, key_);
}

void Run::checkListing(const Version& v, const std::string& who, std::string_view prefix) const {
  const std::vector<Key> got = getPrefixList(v.set, prefix);
  const auto want = v.keys.withPrefix(prefix);
  expect(oracle::sameKeys(got, want), [&] {
    return who + ": getPrefixList(" + escaped(prefix) + ") gave " + listText(oracle::strings(got)) +
           ", expected " + listText(want);
  });
  expect(countPrefix(v.set, prefix) == want.size(),
         [&] { return who + ": countPrefix(" + escaped(prefix) + ") disagrees with the model"; });
}

// Every version in depth; at the end (`last`) with the costlier cross-checks too. A version checked
// in depth before and not stored since needs its shape checked again, no more: a wrong change made
// in place shows there. A version that another slot holds too is checked once, and one that holds
// the very set, keys and shape of a version checked in depth before counts as checked in depth.
void Run::checkAll(bool last) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    const Version& v = slots_[i];
    const auto same = [&](const Version& w) {
      return identical(w.set, v.set) && w.keys == v.keys && hasShape(w.set, v.shape);
    };
    if (std::any_of(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
    if (!checkedInDepth_.test(i)) {
      for (std::size_t j = i + 1; j < kSlots; ++j) {
        const Version& w = slots_[j];
        if (checkedInDepth_.test(j) && (w.insertsOnly || !v.insertsOnly) && same(w)) checkedInDepth_.set(i);
      }
    }
    const std::string who = "version " + std::to_string(i);
    if (checkedInDepth_.test(i)) {
      checkShape(v, who);
      if (last && v.insertsOnly) checkInsertOrder(v, who);
      continue;
    }
    checkDeep(i, last);
    checkedInDepth_.set(i);
  }
}

// `last`: the end of the run, where the costlier cross-checks run too.
void Run::checkDeep(std::size_t slot, bool last) {
  const Version& v = slots_[slot];
  const std::string who = "version " + std::to_string(slot);
  checkShape(v, who);
  const std::string got = dump(v.set);
  expect(v.shape.printsAs(got), [&] { return who + ": dump gives " + got + ", expected " + v.shape.dump(); });
  checkMembers(v, who);
  checkListings(v, who);
  expect(std::ranges::equal(v.set, v.keys.keys()),
         [&] { return who + ": iterating it does not give its keys in order"; });
  if (v.keys.empty()) {
    expect(identical(v.set, empty()), [&] { return who + ": a set without keys is not empty()"; });
  } else {
    expect(!equal(v.set, empty()), [&] { return who + ": a set with keys is equal to empty()"; });
  }
  if (v.insertsOnly) {
    checkFromList(v, who);
    if (last) checkInsertOrder(v, who);
  }
}

// Every key is found; next to a sample of them, keys one byte longer or shorter answer as stored.
void Run::checkMembers(const Version& v, const std::string& who) const {
  expect(!exists(v.set, ""), [&] { return who + ": the empty key is a member"; });
  const std::size_t probeStride = v.keys.size() / 16 + 1;
  std::size_t probed = 0;
  std::string low;  // the key and 0x00, then the key and 0xFF
  std::string high;
  for (const std::string& k : v.keys.keys()) {
    expect(exists(v.set, k), [&] { return who + ": " + escaped(k) + " is missing"; });
    if (probed++ % probeStride != 0) continue;
    (low = k) += '\x00';
    (high = k) += '\xff';
    const std::string_view key = k;
    for (const std::string_view probe :
         {std::string_view(low), std::string_view(high), key.substr(0, key.size() - 1)}) {
      expect(exists(v.set, probe) == v.keys.contains(probe),
             [&] { return who + ": exists(" + escaped(probe) + ") disagrees with the model"; });
    }
  }
}

// The whole listing; and prefix listings at two of the keys: the key itself, its first byte, all
// but its last byte, and the key with one byte more.
void Run::checkListings(const Version& v, const std::string& who) const {
  std::vector<std::string> prefixes = {""};
  prefixes.reserve(13);
  const std::size_t stride = v.keys.size() / 2 + 1;
  std::size_t n = 0;
  for (const std::string& k : v.keys.keys()) {
    if (n++ % stride != 0) continue;
    prefixes.insert(prefixes.end(), {k, k.substr(0, 1), k.substr(0, k.size() - 1), k + '\x80'});
  }
  // Short keys give the same prefix more than once; each is listed once.
  std::sort(prefixes.begin(), prefixes.end());
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  for (const std::string& prefix : prefixes) checkListing(v, who, prefix);
}

// A set built by inserts alone has the shape that fromList gives for its keys in any order.
void Run::checkFromList(const Version& v, const std::string& who) const {
  std::vector<std::string_view> keys(v.keys.keys().begin(), v.keys.keys().end());
  std::minstd_rand rng(static_cast<std::minstd_rand::result_type>(step_ + 1));
  std::shuffle(keys.begin(), keys.end(), rng);
  keys.emplace_back();
  if (keys.size() > 1) keys.push_back(keys.front());
  const StringSet built = fromList(keys);
  expect(equal(built, v.set),
         [&] { return who + ": fromList of a permutation of its keys is not equal to it"; });
  expect(hasShape(built, v.shape), [&] { return who + ": fromList of its keys has another shape"; });
}

// ... and the shape that inserting them one by one gives, here in reverse order.
void Run::checkInsertOrder(const Version& v, const std::string& who) const {
  StringSet chain;
  const auto keys = v.keys.keys();
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) chain = insert(std::move(chain), *it);
  expect(equal(chain, v.set),
         [&] { return who + ": inserting its keys in another order gives another shape"; });
}

}  // namespace stringset::fuzz
