// Fuzz target: the input bytes drive a sequence of operations over a handful of live set values at
// once. Every value is mirrored twice: by a std::set<std::string> (its keys) and by a small reference
// trie that rebuilds the shape the operations must give (so removals that leave single-entry nodes
// are checked too, not only membership). After every step the values that the step read or wrote are
// checked in depth and every value's full listing is compared with its keys; any mismatch aborts with
// a message, which libFuzzer records as a crash.
//
// Input format. The input is read as a sequence of steps until it runs out (bytes past the end read
// as 0). A step is
//   op src dst <operands>
// with op % 10 choosing the operation and (op / 10) % 2 a flag, src and dst taken modulo kSlots. A key
// is encoded by a head byte h:
//   h % 4 == 0  literal: (h >> 2) bytes follow, taken as they are;
//   h % 4 == 1  alphabet: n = h >> 2; n < 16: n bytes follow, each mapping to kAlphabet[b % 8];
//               n >= 16: a long key of 16 + (n - 16) * 8 bytes from one pattern byte p:
//               kAlphabet[p % 8] repeated, ending in kAlphabet[(p / 8) % 8];
//   h % 4 == 2  a stored key of the source value, picked by the next byte, then edited by e = h >> 2:
//               e % 4 == 0 as it is, 1 shortened by (e / 4) % 4 + 1 bytes, 2 extended by one byte
//               kAlphabet[next % 8], 3 its last byte replaced by kAlphabet[next % 8];
//   h % 4 == 3  a stored key of the source value, picked by the next byte, exactly.
// A picked key of a value with no keys is "a".
//
// Operations (op % 10), each reading version src and writing version dst:
//   0 insert (const&)     dst = insert(src, key)
//   1 insert (&&)         src == dst: in place; flag set: src is consumed and left empty; flag clear:
//                         a copy of src is consumed, so src's nodes are shared and must not change
//   2 remove (const&)     dst = remove(src, key)
//   3 remove (&&)         as for insert (&&)
//   4 exists              exists(src, key), and the same for the key with one byte more and less
//   5 getPrefixList       getPrefixList(src, key) against the keys
//   6 fromList            count = next % 8 keys follow; dst = fromList of them (a vector of strings,
//                         a vector of views, or with flag and count <= 3 an initializer list)
//   7 equal               equal(src, dst) against the reference shapes, both ways round
//   8 assign              dst = src
//   9 drain               count turn: removes the first (count % (n + 1)) of the n keys of src, in
//                         key order rotated by turn % n, checking every intermediate value; dst takes
//                         the result
//  10 failing allocation  form countdown <key>: one of insert (const&), insert (&&) in place, remove
//                         (const&), remove (&&) in place or fromList of the key and its extension
//                         (form % 5) runs with the library's (countdown % 24 + 1)-th allocation
//                         failing; on std::bad_alloc every version must be as it was, the in-place
//                         source included; otherwise the operation counts as usual. Needs the
//                         program linked with --wrap=malloc (STRINGSET_FUZZ_WRAP_MALLOC); without
//                         it the operation runs with no failure.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Invariants.hpp"

namespace {

using stringset::StringSet;

constexpr std::size_t kSlots = 6;
constexpr std::size_t kMaxSteps = 400;
constexpr std::size_t kOps = 11;
// A small alphabet forces shared prefixes; 0x00, 0x7F, 0x80 and 0xFF test unsigned byte order.
constexpr std::array<char, 8> kAlphabet = {'a', 'b', 'c', 'd', '\x00', '\x7f', '\x80', '\xff'};
constexpr std::array<const char*, kOps> kOpNames = {"insert", "insert(&&)",    "remove",      "remove(&&)",
                                                    "exists", "getPrefixList", "fromList",    "equal",
                                                    "assign", "drain",         "failed alloc"};

char alpha(std::uint8_t b) { return kAlphabet[b % kAlphabet.size()]; }

// Counts of operations that did something (added, removed, listed or found a key), summed over a
// replay so that a corpus that stopped exercising an operation is noticed.
struct Effects {
  std::array<std::size_t, kOps> count{};
};
Effects gEffects;

// 0: no allocation fails; n: the n-th from now fails (read only when malloc is wrapped).
thread_local int gAllocationsUntilFailure = 0;
#ifdef STRINGSET_FUZZ_WRAP_MALLOC
// The program is linked with --wrap=malloc, so the library's calls of malloc come here first.
[[maybe_unused]] constexpr bool kWrapsMalloc = true;
#else
[[maybe_unused]] constexpr bool kWrapsMalloc = false;
#endif

/// While it lives, the library's n-th allocation from now fails (when the program is linked for it).
class FailingAllocations {
 public:
  explicit FailingAllocations(int n) { gAllocationsUntilFailure = n; }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  ~FailingAllocations() { gAllocationsUntilFailure = 0; }
};

/// The input bytes, read front to back; reads past the end give 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool done() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::string escaped(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u <= 0x7e && c != '"' && c != '\\') {
      out += c;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Reference trie: the shape rules written out naively, with shared_ptr nodes and whole-path strings.

struct Ref;
using RefPtr = std::shared_ptr<const Ref>;

struct Ref {
  enum class Kind : std::uint8_t { Leaf, Node, KeyNode };
  Kind kind = Kind::Node;
  std::vector<RefPtr> children;
  std::vector<std::string> paths;
};

const RefPtr& refLeaf() {
  static const RefPtr leaf = std::make_shared<const Ref>(Ref{Ref::Kind::Leaf, {}, {}});
  return leaf;
}

const RefPtr& refEmpty() {
  static const RefPtr root = std::make_shared<const Ref>(Ref{});
  return root;
}

auto byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

std::optional<std::size_t> refFind(const Ref& node, std::size_t depth, unsigned char b) {
  for (std::size_t m = 0; m < node.paths.size(); ++m) {
    if (byteAt(node.paths[m], depth) == b) return m;
  }
  return std::nullopt;
}

// The first position from `start` on where `path` and `key` differ or one of them ends.
std::size_t mismatchFrom(std::size_t start, std::string_view path, std::string_view key) {
  std::size_t j = start;
  while (j < key.size() && j < path.size() && path[j] == key[j]) ++j;
  return j;
}

RefPtr refInsertAt(const RefPtr& node, std::size_t depth, const std::string& key) {
  if (node->kind == Ref::Kind::Leaf) {
    return std::make_shared<const Ref>(Ref{Ref::Kind::KeyNode, {refLeaf()}, {key}});
  }
  Ref out = *node;
  const unsigned char b = byteAt(key, depth);
  const std::optional<std::size_t> found = refFind(out, depth, b);
  if (!found) {
    std::size_t q = 0;
    while (q < out.paths.size() && byteAt(out.paths[q], depth) < b) ++q;
    out.paths.insert(out.paths.begin() + static_cast<std::ptrdiff_t>(q), key);
    out.children.insert(out.children.begin() + static_cast<std::ptrdiff_t>(q), refLeaf());
    return std::make_shared<const Ref>(std::move(out));
  }
  const std::size_t m = *found;
  const std::string s = out.paths[m];
  const RefPtr old = out.children[m];
  const std::size_t j = mismatchFrom(depth + 1, s, key);
  if (j < key.size() && j < s.size()) {  // the keys branch at j
    Ref x{Ref::Kind::Node, {}, {}};
    if (byteAt(key, j) < byteAt(s, j)) {
      x.children = {refLeaf(), old};
      x.paths = {key, s};
    } else {
      x.children = {old, refLeaf()};
      x.paths = {s, key};
    }
    out.paths[m] = s.substr(0, j);
    out.children[m] = std::make_shared<const Ref>(std::move(x));
  } else if (j == key.size() && j < s.size()) {  // the key ends inside the path
    out.paths[m] = key;
    out.children[m] = std::make_shared<const Ref>(Ref{Ref::Kind::KeyNode, {old}, {s}});
  } else if (j == key.size()) {  // the key is the path
    if (old->kind == Ref::Kind::Node) {
      out.children[m] = std::make_shared<const Ref>(Ref{Ref::Kind::KeyNode, old->children, old->paths});
    }
  } else {  // the path ends first
    out.children[m] = refInsertAt(old, s.size(), key);
  }
  return std::make_shared<const Ref>(std::move(out));
}

RefPtr refInsert(const RefPtr& set, const std::string& key) {
  return key.empty() ? set : refInsertAt(set, 0, key);
}

struct RefOutcome {
  enum class What : std::uint8_t { NotFound, Emptied, Replaced } what = What::NotFound;
  RefPtr node;
};

RefOutcome refDropEntry(const RefPtr& node, std::size_t k) {
  if (node->paths.size() <= 1) {
    if (node->kind == Ref::Kind::KeyNode) return {RefOutcome::What::Replaced, refLeaf()};
    return {RefOutcome::What::Emptied, nullptr};
  }
  Ref out = *node;
  out.paths.erase(out.paths.begin() + static_cast<std::ptrdiff_t>(k));
  out.children.erase(out.children.begin() + static_cast<std::ptrdiff_t>(k));
  return {RefOutcome::What::Replaced, std::make_shared<const Ref>(std::move(out))};
}

RefPtr refReplaceChild(const RefPtr& node, std::size_t k, RefPtr child) {
  Ref out = *node;
  out.children[k] = std::move(child);
  return std::make_shared<const Ref>(std::move(out));
}

RefOutcome refRemoveAt(const RefPtr& node, std::size_t depth, const std::string& key) {
  if (node->kind == Ref::Kind::Leaf) return {};
  const std::optional<std::size_t> found = refFind(*node, depth, byteAt(key, depth));
  if (!found) return {};
  const std::size_t k = *found;
  const std::string& path = node->paths[k];
  const RefPtr& child = node->children[k];
  const std::size_t j = mismatchFrom(depth + 1, path, key);
  if (j < key.size() && j == path.size()) {  // the path ends first
    RefOutcome below = refRemoveAt(child, path.size(), key);
    if (below.what == RefOutcome::What::Emptied) return refDropEntry(node, k);
    if (below.what == RefOutcome::What::Replaced) {
      return {RefOutcome::What::Replaced, refReplaceChild(node, k, std::move(below.node))};
    }
    return {};
  }
  if (j != key.size() || j != path.size()) return {};  // differs, or the key ends inside the path
  switch (child->kind) {
    case Ref::Kind::Leaf:
      return refDropEntry(node, k);
    case Ref::Kind::Node:
      return {};
    case Ref::Kind::KeyNode:
      return {RefOutcome::What::Replaced,
              refReplaceChild(
                  node, k, std::make_shared<const Ref>(Ref{Ref::Kind::Node, child->children, child->paths}))};
  }
  return {};
}

RefPtr refRemove(const RefPtr& set, const std::string& key) {
  if (set->paths.empty() || key.empty()) return set;
  RefOutcome out = refRemoveAt(set, 0, key);
  switch (out.what) {
    case RefOutcome::What::NotFound:
      return set;
    case RefOutcome::What::Emptied:
      return refEmpty();
    case RefOutcome::What::Replaced:
      return out.node;
  }
  return set;
}

void refDumpTo(std::string& out, const Ref& node) {
  out += node.kind == Ref::Kind::KeyNode ? "KeyNode{" : "Node{";
  for (std::size_t m = 0; m < node.paths.size(); ++m) {
    if (m > 0) out += ", ";
    out += escaped(node.paths[m]);
    out += " -> ";
    if (node.children[m]->kind == Ref::Kind::Leaf) {
      out += "Leaf";
    } else {
      refDumpTo(out, *node.children[m]);
    }
  }
  out += '}';
}

std::string refDump(const RefPtr& set) {
  std::string out;
  refDumpTo(out, *set);
  return out;
}

// ---------------------------------------------------------------------------------------------------
// The run

using Model = std::set<std::string>;

/// One live version: the set under test, its keys and its reference shape.
struct Version {
  StringSet set;
  Model model;
  RefPtr ref = refEmpty();
  bool insertsOnly = true;  // built by fromList and insert alone, so it has the one canonical shape
};

std::vector<std::string> modelList(const Model& model, std::string_view prefix) {
  std::vector<std::string> out;
  // std::string compares through char_traits<char>, which orders bytes as unsigned char.
  for (auto it = model.lower_bound(std::string(prefix)); it != model.end() && it->starts_with(prefix); ++it) {
    out.push_back(*it);
  }
  return out;
}

std::vector<std::string> listOf(const StringSet& set, std::string_view prefix) {
  std::vector<std::string> out;
  for (const stringset::Key& k : stringset::getPrefixList(set, prefix)) out.emplace_back(k.view());
  return out;
}

std::string listText(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += escaped(keys[i]);
  }
  return out + "]";
}

class Run {
 public:
  explicit Run(Input in) : in_(in) {}

  void execute() {
    while (!in_.done() && step_ < kMaxSteps) {
      const std::uint8_t op = in_.next();
      src_ = in_.next() % kSlots;
      dst_ = in_.next() % kSlots;
      opIndex_ = op % kOps;
      const bool flag = (op / kOps) % 2 == 1;
      key_.clear();
      perform(flag);
      // A const& operation leaves its source alone; the listings below would show it if not.
      if (opIndex_ == 1 || opIndex_ == 3 || opIndex_ >= 9) checkDeep(src_, false);
      checkDeep(dst_, false);
      for (std::size_t i = 0; i < kSlots; ++i) checkListing(i);
      ++step_;
    }
    for (std::size_t i = 0; i < kSlots; ++i) checkDeep(i, true);
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    std::fprintf(stderr, "stringset fuzz: step %zu, %s src=%zu dst=%zu key=%s: %s\n", step_,
                 kOpNames[opIndex_], src_, dst_, escaped(key_).c_str(), what.c_str());
    std::abort();
  }

  // `what` is a message, or a function that makes it (so passing checks build no text).
  template <typename What>
  void expect(bool ok, const What& what) const {
    if (ok) return;
    if constexpr (std::is_invocable_v<What>) {
      fail(what());
    } else {
      fail(what);
    }
  }

  void note() { ++gEffects.count[opIndex_]; }

  std::string readKey(const Model& from) {
    const std::uint8_t h = in_.next();
    const unsigned n = h >> 2U;
    std::string key;
    switch (h % 4) {
      case 0:
        for (unsigned i = 0; i < n; ++i) key += static_cast<char>(in_.next());
        return key;
      case 1:
        if (n < 16) {
          for (unsigned i = 0; i < n; ++i) key += alpha(in_.next());
        } else {
          const std::uint8_t p = in_.next();
          key.assign(16 + (n - 16) * 8 - 1, alpha(p));
          key += alpha(p / 8);
        }
        return key;
      default:
        break;
    }
    key = pick(from);
    if (h % 4 == 3) return key;
    switch (n % 4) {
      case 1:
        key.resize(key.size() - std::min<std::size_t>(key.size(), (n / 4) % 4 + 1));
        break;
      case 2:
        key += alpha(in_.next());
        break;
      case 3:
        key.back() = alpha(in_.next());
        break;
      default:
        break;
    }
    return key;
  }

  std::string pick(const Model& from) {
    const std::uint8_t i = in_.next();
    if (from.empty()) return "a";
    return *std::next(from.begin(), static_cast<std::ptrdiff_t>(i % from.size()));
  }

  void perform(bool flag) {
    switch (opIndex_) {
      case 0:
        insertCopy();
        break;
      case 1:
        insertMove(flag);
        break;
      case 2:
        removeCopy();
        break;
      case 3:
        removeMove(flag);
        break;
      case 4:
        queryExists();
        break;
      case 5:
        queryPrefix();
        break;
      case 6:
        build(flag);
        break;
      case 7:
        compare();
        break;
      case 8:
        slots_[dst_] = slots_[src_];
        break;
      case 9:
        drain();
        break;
      default:
        failingAllocation();
        break;
    }
  }

  // The expected version after inserting `key_` into `from`.
  [[nodiscard]] Version inserted(const Version& from) const {
    Version v;
    v.model = from.model;
    if (!key_.empty()) v.model.insert(key_);
    v.ref = refInsert(from.ref, key_);
    v.insertsOnly = from.insertsOnly;
    return v;
  }

  // The expected version after removing `key_` from `from`.
  [[nodiscard]] Version removed(const Version& from) const {
    Version v;
    v.model = from.model;
    const bool hit = v.model.erase(key_) == 1;
    v.ref = refRemove(from.ref, key_);
    v.insertsOnly = v.model.empty() || (from.insertsOnly && !hit);
    return v;
  }

  void insertCopy() {
    const Version& from = slots_[src_];
    key_ = readKey(from.model);
    Version next = inserted(from);
    next.set = stringset::insert(from.set, key_);
    if (key_.empty())
      expect(stringset::identical(next.set, from.set), "inserting the empty key made a new set");
    if (from.model.count(key_) == 1) {
      expect(stringset::equal(next.set, from.set), "inserting a stored key changed the shape");
    }
    if (next.model.size() > from.model.size()) note();
    slots_[dst_] = std::move(next);
  }

  void insertMove(bool consume) {
    key_ = readKey(slots_[src_].model);
    Version next = inserted(slots_[src_]);
    const bool grows = next.model.size() > slots_[src_].model.size();
    const std::string before = stringset::dump(slots_[src_].set);
    if (src_ == dst_ || consume) {
      next.set = stringset::insert(std::move(slots_[src_].set), key_);
      slots_[src_] = Version{};
    } else {
      StringSet copy = slots_[src_].set;
      next.set = stringset::insert(std::move(copy), key_);
      if (key_.empty())
        expect(stringset::identical(next.set, slots_[src_].set), "inserting the empty key made a new set");
    }
    if (grows) {
      note();
    } else {
      expect(stringset::dump(next.set) == before,
             "inserting the empty key or a stored key changed the shape");
    }
    slots_[dst_] = std::move(next);
  }

  void removeCopy() {
    const Version& from = slots_[src_];
    key_ = readKey(from.model);
    Version next = removed(from);
    next.set = stringset::remove(from.set, key_);
    checkRemoval(next, from.model.size(), [&] { return stringset::identical(next.set, from.set); });
    slots_[dst_] = std::move(next);
  }

  void removeMove(bool consume) {
    key_ = readKey(slots_[src_].model);
    Version next = removed(slots_[src_]);
    const std::size_t sizeBefore = slots_[src_].model.size();
    const std::string before = stringset::dump(slots_[src_].set);
    if (src_ == dst_ || consume) {
      next.set = stringset::remove(std::move(slots_[src_].set), key_);
      slots_[src_] = Version{};
      checkRemoval(next, sizeBefore, [&] { return stringset::dump(next.set) == before; });
    } else {
      StringSet copy = slots_[src_].set;
      next.set = stringset::remove(std::move(copy), key_);
      checkRemoval(next, sizeBefore, [&] { return stringset::identical(next.set, slots_[src_].set); });
    }
    slots_[dst_] = std::move(next);
  }

  // A miss gives back the set it was given (`unchanged`), the last key gives `empty()` itself.
  template <typename Unchanged>
  void checkRemoval(const Version& next, std::size_t sizeBefore, Unchanged unchanged) {
    if (next.model.size() == sizeBefore) {
      expect(unchanged(), "removing a key that is not stored did not give back the same set");
      return;
    }
    note();
    if (next.model.empty()) {
      expect(stringset::identical(next.set, stringset::empty()),
             "removing the last key did not give empty()");
    }
  }

  void queryExists() {
    const Version& v = slots_[src_];
    key_ = readKey(v.model);
    std::vector<std::string> probes = {key_, key_ + alpha(in_.next())};
    if (!key_.empty()) probes.push_back(key_.substr(0, key_.size() - 1));
    for (const std::string& k : probes) {
      const bool stored = v.model.count(k) == 1;
      expect(stringset::exists(v.set, k) == stored,
             [&] { return "exists(" + escaped(k) + ") disagrees with the model"; });
      if (stored) note();
    }
  }

  void queryPrefix() {
    const Version& v = slots_[src_];
    key_ = readKey(v.model);
    const std::vector<std::string> got = listOf(v.set, key_);
    const std::vector<std::string> want = modelList(v.model, key_);
    expect(got == want,
           [&] { return "getPrefixList gave " + listText(got) + ", expected " + listText(want); });
    if (!got.empty()) note();
  }

  void build(bool useInitList) {
    const std::size_t count = in_.next() % 8;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(readKey(slots_[src_].model));
    Version next;
    for (const std::string& k : keys) next.ref = refInsert(next.ref, k);
    for (const std::string& k : keys) {
      if (!k.empty()) next.model.insert(k);
    }
    if (useInitList && count <= 3) {
      switch (count) {
        case 0:
          next.set = stringset::fromList({});
          break;
        case 1:
          next.set = stringset::fromList({keys[0]});
          break;
        case 2:
          next.set = stringset::fromList({keys[0], keys[1]});
          break;
        default:
          next.set = stringset::fromList({keys[0], keys[1], keys[2]});
          break;
      }
    } else if (count % 2 == 0) {
      next.set = stringset::fromList(keys);
    } else {
      const std::vector<std::string_view> views(keys.begin(), keys.end());
      next.set = stringset::fromList(views);
    }
    if (next.model.empty())
      expect(stringset::identical(next.set, stringset::empty()), "fromList of no key is not empty()");
    if (!next.model.empty()) note();
    slots_[dst_] = std::move(next);
  }

  void compare() {
    const Version& a = slots_[src_];
    const Version& b = slots_[dst_];
    const bool ab = stringset::equal(a.set, b.set);
    expect(ab == stringset::equal(b.set, a.set), "equal is not symmetric");
    expect(ab == (refDump(a.ref) == refDump(b.ref)), [&] {
      return std::string("equal gave ") + (ab ? "true" : "false") + " for " + refDump(a.ref) + " and " +
             refDump(b.ref);
    });
    if (stringset::identical(a.set, b.set)) expect(ab, "equal is false for the very same set");
    if (a.model != b.model) expect(!ab, "equal is true for sets with different keys");
    if (a.insertsOnly && b.insertsOnly)
      expect(ab == (a.model == b.model), "canonical sets with the same keys differ");
    if (ab) note();
  }

  void drain() {
    const Version& from = slots_[src_];
    std::vector<std::string> order(from.model.begin(), from.model.end());
    const std::size_t count = in_.next() % (order.size() + 1);
    const std::uint8_t turn = in_.next();
    if (!order.empty()) {
      std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(turn % order.size()),
                  order.end());
    }
    Version cur = from;
    for (std::size_t i = 0; i < count; ++i) {
      key_ = order[i];
      Version next = removed(cur);
      next.set = i % 2 == 0 ? stringset::remove(cur.set, key_) : stringset::remove(std::move(cur.set), key_);
      expect(next.model.size() + 1 == cur.model.size(), "drain picked a key twice");
      checkShape(next, "draining");
      cur = std::move(next);
      note();
    }
    if (cur.model.empty())
      expect(stringset::identical(cur.set, stringset::empty()), "a drained set is not empty()");
    slots_[dst_] = std::move(cur);
  }

  // Runs one operation with an allocation failing part way. A failure must leave every version as
  // it was (the checks after the step compare them all with their models); the source of an in-place
  // form too, since in-place changes are made only once nothing is left to allocate.
  void failingAllocation() {
    const std::uint8_t form = in_.next() % 5;
    const int countdown = in_.next() % 24 + 1;
    Version& from = slots_[src_];
    key_ = readKey(from.model);
    const bool inPlace = form == 1 || form == 3;
    Version next = form < 2 ? inserted(from) : removed(from);
    if (form == 4) {
      next = Version{};
      for (const std::string& k : {key_, key_ + 'z'}) {
        next.ref = refInsert(next.ref, k);
        if (!k.empty()) next.model.insert(k);
      }
    }
    const std::string before = stringset::dump(from.set);
    try {
      const FailingAllocations failing(countdown);
      switch (form) {
        case 0:
          next.set = stringset::insert(from.set, key_);
          break;
        case 1:
          next.set = stringset::insert(std::move(from.set), key_);
          break;
        case 2:
          next.set = stringset::remove(from.set, key_);
          break;
        case 3:
          next.set = stringset::remove(std::move(from.set), key_);
          break;
        default:
          next.set = stringset::fromList({std::string_view(key_), std::string_view(key_ + 'z')});
          break;
      }
    } catch (const std::bad_alloc&) {
      note();
      expect(stringset::dump(from.set) == before, [&] {
        return "after a failed allocation the source reads " + stringset::dump(from.set) + ", was " + before;
      });
      return;
    }
    if (inPlace) from = Version{};
    slots_[dst_] = std::move(next);
  }

  void checkShape(const Version& v, const char* what) const {
    const std::string inv = stringset::detail::checkInvariants(v.set);
    expect(inv.empty(), [&] { return std::string(what) + ": broken invariant: " + inv; });
    const std::string got = stringset::dump(v.set);
    const std::string want = refDump(v.ref);
    expect(got == want, [&] { return std::string(what) + ": shape " + got + ", expected " + want; });
  }

  void checkListing(std::size_t i) const {
    const Version& v = slots_[i];
    const std::vector<std::string> got = listOf(v.set, "");
    const std::vector<std::string> want = modelList(v.model, "");
    expect(got == want, [&] {
      return "version " + std::to_string(i) + " lists " + listText(got) + ", expected " + listText(want);
    });
  }

  // `last`: the end of the run, where the costlier cross-checks run too.
  void checkDeep(std::size_t i, bool last) {
    const Version& v = slots_[i];
    const std::string who = "version " + std::to_string(i);
    checkShape(v, who.c_str());
    checkListing(i);
    expect(!stringset::exists(v.set, ""), [&] { return who + ": the empty key is a member"; });
    // Every key is found; next to a sample of them, keys one byte longer or shorter answer as stored.
    const std::size_t probeStride = v.model.size() / 16 + 1;
    std::size_t probed = 0;
    for (const std::string& k : v.model) {
      expect(stringset::exists(v.set, k), [&] { return who + ": " + escaped(k) + " is missing"; });
      if (probed++ % probeStride != 0) continue;
      for (const std::string& probe : {k + '\x00', k + '\xff', k.substr(0, k.size() - 1)}) {
        expect(stringset::exists(v.set, probe) == (v.model.count(probe) == 1),
               [&] { return who + ": exists(" + escaped(probe) + ") disagrees with the model"; });
      }
    }
    // Prefix listings at two of the keys: the key itself, its first byte, all but its last byte, and
    // the key with one byte more.
    const std::size_t stride = v.model.size() / 2 + 1;
    std::size_t n = 0;
    for (const std::string& k : v.model) {
      if (n++ % stride != 0) continue;
      for (const std::string& prefix : {k, k.substr(0, 1), k.substr(0, k.size() - 1), k + '\x80'}) {
        const std::vector<std::string> got = listOf(v.set, prefix);
        const std::vector<std::string> want = modelList(v.model, prefix);
        expect(got == want, [&] {
          return who + ": getPrefixList(" + escaped(prefix) + ") gave " + listText(got) + ", expected " +
                 listText(want);
        });
      }
    }
    if (v.model.empty()) {
      expect(stringset::identical(v.set, stringset::empty()),
             [&] { return who + ": a set without keys is not empty()"; });
    } else {
      expect(!stringset::equal(v.set, stringset::empty()),
             [&] { return who + ": a set with keys is equal to empty()"; });
    }
    if (v.insertsOnly) checkCanonical(v, who, last);
  }

  // A set built by inserts alone has the shape that fromList gives for its keys in any order.
  void checkCanonical(const Version& v, const std::string& who, bool last) {
    std::vector<std::string> keys(v.model.begin(), v.model.end());
    std::minstd_rand rng(static_cast<std::minstd_rand::result_type>(step_ + 1));
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<std::string_view> views(keys.begin(), keys.end());
    views.emplace_back();
    if (!keys.empty()) views.push_back(keys.front());
    const StringSet built = stringset::fromList(views);
    expect(stringset::equal(built, v.set),
           [&] { return who + ": fromList of a permutation of its keys is not equal to it"; });
    expect(stringset::dump(built) == stringset::dump(v.set),
           [&] { return who + ": fromList of its keys has another shape"; });
    if (!last) return;
    StringSet chain;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) chain = stringset::insert(std::move(chain), *it);
    expect(stringset::equal(chain, v.set),
           [&] { return who + ": inserting its keys in another order gives another shape"; });
  }

  Input in_;
  std::array<Version, kSlots> slots_;
  std::size_t step_ = 0;
  std::size_t src_ = 0;
  std::size_t dst_ = 0;
  std::size_t opIndex_ = 0;
  std::string key_;
};

}  // namespace

#ifdef STRINGSET_FUZZ_WRAP_MALLOC
// The linker's names for the real and the wrapped malloc.
extern "C" void* __real_malloc(std::size_t size);  // NOLINT(bugprone-reserved-identifier)

/// malloc as the library sees it: fails once when a FailingAllocations count runs out.
extern "C" void* __wrap_malloc(std::size_t size) {  // NOLINT(bugprone-reserved-identifier)
  if (gAllocationsUntilFailure > 0 && --gAllocationsUntilFailure == 0) return nullptr;
  return __real_malloc(size);
}
#endif

/// libFuzzer's entry: runs one input as a sequence of operations, aborting on the first mismatch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(Input(data, size)).execute();
  return 0;
}

#ifndef STRINGSET_LIBFUZZER

namespace {

bool replayFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "stringset fuzz replay: cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(data.data(), data.size());
  return true;
}

}  // namespace

/// Replays every file named on the command line (directories: every regular file in them, in name
/// order) through the fuzz target, so the committed corpus runs as an ordinary test with any compiler.
/// Fails when an input cannot be read, when there is none, or when some operation never had an effect.
int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> inDir;
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) inDir.push_back(entry.path());
      }
      std::sort(inDir.begin(), inDir.end());
      files.insert(files.end(), inDir.begin(), inDir.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIR...  (no input given)\n", argv[0]);
    return 1;
  }
  std::size_t failed = 0;
  for (const std::filesystem::path& file : files) {
    if (!replayFile(file)) ++failed;
  }
  bool vacuous = false;
  for (std::size_t op = 0; op < kOps; ++op) {
    // Assignment has nothing to show; allocation failures need the wrapped malloc.
    const bool needsEffect = op != 8 && (op != 10 || kWrapsMalloc);
    std::printf("%-14s %zu with effect\n", kOpNames[op], gEffects.count[op]);
    if (needsEffect && gEffects.count[op] == 0) vacuous = true;
  }
  std::fflush(stdout);
  if (vacuous) std::fprintf(stderr, "stringset fuzz replay: some operation never had an effect\n");
  std::printf("%zu passed, %zu failed\n", files.size() - failed, failed);
  return failed == 0 && !vacuous ? 0 : 1;
}

#endif
