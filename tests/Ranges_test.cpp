// fromList over every kind of range of keys: containers of strings, of C strings and of keys, as
// lvalues, const lvalues and rvalues; ranges that cannot be read through a const reference (as
// std::views::filter); single-pass ranges (as std::views::istream); ranges that make each key as a
// temporary (as std::views::transform). Each gives the set that the same keys give as an initializer
// list. The ranges are written out here, so that they run under every compiler; the standard views
// themselves run where the compiler can build them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <list>
#include <optional>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "stringset/StringSet.hpp"

// clang before 15 cannot instantiate the views of libstdc++ 12 (their view_interface).
#if !(defined(__clang__) && __clang_major__ < 15 && defined(__GLIBCXX__))
#define STRINGSET_TEST_STD_VIEWS 1
#endif

namespace stringset {
namespace {

// Walks the words of a vector that begin with 't' (outside TWords, which holds one in an optional:
// clang 14 cannot default-construct a nested class while its enclosing class is incomplete).
class TWordsIterator {
 public:
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  TWordsIterator() = default;
  TWordsIterator(const std::string* at, const std::string* end) : at_(at), end_(end) { skip(); }
  const std::string& operator*() const { return *at_; }
  TWordsIterator& operator++() {
    ++at_;
    skip();
    return *this;
  }
  TWordsIterator operator++(int) {
    TWordsIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TWordsIterator& other) const { return at_ == other.at_; }

 private:
  void skip() {
    while (at_ != end_ && !at_->starts_with('t')) ++at_;
  }
  const std::string* at_ = nullptr;
  const std::string* end_ = nullptr;
};

// The words of a vector that begin with 't'. Like std::views::filter, it finds the first one in
// begin() and caches it there, so begin() is not const and the range is read through a non-const
// reference only.
class TWords {
 public:
  explicit TWords(const std::vector<std::string>& words) : words_(&words) {}
  TWordsIterator begin() {
    if (!first_) first_ = TWordsIterator(words_->data(), words_->data() + words_->size());
    return *first_;
  }
  TWordsIterator end() { return {words_->data() + words_->size(), words_->data() + words_->size()}; }

 private:
  const std::vector<std::string>* words_;
  std::optional<TWordsIterator> first_;
};

// The words of a stream: a single-pass range, as std::views::istream.
struct StreamWords {
  std::istream* in;
  [[nodiscard]] std::istream_iterator<std::string> begin() const {
    return std::istream_iterator<std::string>(*in);
  }
  [[nodiscard]] std::istream_iterator<std::string> end() const { return {}; }
};

// Keys made on demand: each element is a temporary std::string, as std::views::transform gives.
class MadeKeys {
 public:
  class iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(int i) : i_(i) {}
    std::string operator*() const { return key(i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) { return iterator(i_++); }
    bool operator==(const iterator& other) const { return i_ == other.i_; }

   private:
    int i_ = 0;
  };
  // Longer than a string's inline buffer, so each temporary's bytes are on the heap and freed right
  // after the key is read.
  static std::string key(int i) { return std::string(40, 'k') + std::to_string(i); }
  explicit MadeKeys(int n) : n_(n) {}
  [[nodiscard]] iterator begin() const { return iterator(0); }
  [[nodiscard]] iterator end() const { return iterator(n_); }

 private:
  int n_;
};

static_assert(!std::ranges::range<const TWords> && !std::ranges::forward_range<StreamWords>);
static_assert(KeyRange<TWords> && KeyRange<TWords&> && KeyRange<StreamWords&> && KeyRange<const MadeKeys&>);
static_assert(KeyRange<std::vector<std::string>> && KeyRange<std::vector<std::string>&> &&
              KeyRange<const std::vector<std::string>&> && KeyRange<std::vector<Key>&&>);
// A string is a range of bytes, not of keys; numbers are not keys.
static_assert(!KeyRange<std::string> && !KeyRange<std::vector<int>> && !KeyRange<int>);

// Unsorted, with a duplicate and the empty key, which is never a member.
const std::vector<std::string> kWords{"trip", "tram", "", "trie", "tree", "tried", "trie"};
const std::vector<std::string> kListed{"tram", "tree", "trie", "tried", "trip"};

std::vector<std::string> listing(const StringSet& set) {
  std::vector<std::string> out;
  for (const Key& key : getPrefixList(set, "")) out.emplace_back(key.view());
  return out;
}

// The set of kListed, in the one shape that its keys have.
void expectWords(const StringSet& set) {
  EXPECT_EQ(listing(set), kListed);
  EXPECT_TRUE(equal(set, fromList({"tram", "tree", "trie", "tried", "trip"})));
}

TEST(FromListRanges, ContainersAsLvaluesAndRvalues) {
  std::vector<std::string> words = kWords;
  const std::vector<std::string>& constWords = words;
  expectWords(fromList(words));
  expectWords(fromList(constWords));
  expectWords(fromList(std::vector<std::string>(kWords)));

  const std::list<const char*> cStrings{"tried", "tree", "trip", "trie", "tram"};
  expectWords(fromList(cStrings));

  const StringSet built = fromList(kWords);
  expectWords(fromList(getPrefixList(built, "")));
  std::vector<Key> keys = getPrefixList(built, "tr");
  expectWords(fromList(keys));
}

TEST(FromListRanges, RangeThatIsNotConstIterable) {
  std::vector<std::string> words = kWords;
  words.insert(words.begin() + 2, {"apple", "zebra", "stream"});
  TWords tWords(words);
  expectWords(fromList(tWords));
  expectWords(fromList(TWords(words)));
}

TEST(FromListRanges, SinglePassRangeIsReadOnce) {
  std::istringstream in("trip tram trie\ntree  tried\ttrie\n");
  expectWords(fromList(StreamWords{&in}));
  EXPECT_TRUE(in.eof());
  std::istringstream nothing("");
  EXPECT_TRUE(identical(fromList(StreamWords{&nothing}), empty()));
}

TEST(FromListRanges, KeysMadeAsTemporariesAreCopied) {
  const StringSet built = fromList(MadeKeys(200));
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) expected.push_back(MadeKeys::key(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(built), expected);
}

#ifdef STRINGSET_TEST_STD_VIEWS
TEST(FromListRanges, StandardViews) {
  std::vector<std::string> words = kWords;
  words.insert(words.begin() + 2, {"apple", "zebra", "stream"});
  const auto startsWithT = [](std::string_view w) { return w.starts_with('t'); };
  auto filtered = words | std::views::filter(startsWithT);
  static_assert(!std::ranges::range<const decltype(filtered)>);
  expectWords(fromList(filtered));
  expectWords(fromList(words | std::views::filter(startsWithT)));

  std::istringstream in("trip tram trie\ntree  tried\ttrie\n");
  expectWords(fromList(std::views::istream<std::string>(in)));

  const std::vector<std::string_view> tails{"ip", "am", "ie", "ee", "ied"};
  expectWords(
      fromList(tails | std::views::transform([](std::string_view t) { return "tr" + std::string(t); })));
}
#endif

}  // namespace
}  // namespace stringset
