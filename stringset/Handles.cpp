// The handles: `Key` and `StringSet` own one reference each, to a string and to a root node.
#include <string_view>

#include "stringset/StringSet.hpp"
#include "stringset/detail/Node.hpp"

namespace stringset {

using detail::Access;
using detail::gEmptyNode;

// --- Key ---------------------------------------------------------------------------------------------

Key::Key(std::string_view bytes) : rep_(detail::newStr(bytes)), size_(bytes.size()) {}

// Copies no bytes: both keys point at the same string, and the new one takes its own reference to
// it.
Key::Key(const Key& other) noexcept : rep_(other.rep_), size_(other.size_) { detail::retainStr(rep_); }

Key& Key::operator=(const Key& other) noexcept {
  // Retained before the old string is released, so that self-assignment, or two keys on one
  // string, cannot drop the last reference midway.
  detail::retainStr(other.rep_);
  detail::releaseStr(rep_);
  rep_ = other.rep_;
  size_ = other.size_;
  return *this;
}

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    detail::releaseStr(rep_);
    rep_ = other.rep_;
    size_ = other.size_;
    // The reference has moved here; the null left behind keeps the source's destructor from giving
    // it up again, and view() reads it as empty.
    other.rep_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

Key::~Key() { detail::releaseStr(rep_); }

std::string_view Key::view() const noexcept {
  return rep_ == nullptr ? std::string_view() : std::string_view(detail::strData(rep_), size_);
}

// --- StringSet ---------------------------------------------------------------------------------------

StringSet::StringSet() noexcept : root_(&gEmptyNode) {}

StringSet::StringSet(const StringSet& other) noexcept : root_(other.root_) { detail::retainRoot(root_); }

// Takes over the reference without touching a count; the source is left on the shared empty node,
// not null, and so is an empty set.
StringSet::StringSet(StringSet&& other) noexcept : root_(other.root_) { other.root_ = &gEmptyNode; }

StringSet& StringSet::operator=(const StringSet& other) noexcept {
  detail::retainRoot(other.root_);
  detail::releaseRoot(root_);
  root_ = other.root_;
  return *this;
}

StringSet& StringSet::operator=(StringSet&& other) noexcept {
  // Without this test, a self-move would release the root and leave the set empty.
  if (this != &other) {
    detail::releaseRoot(root_);
    root_ = other.root_;
    other.root_ = &gEmptyNode;
  }
  return *this;
}

StringSet::~StringSet() { detail::releaseRoot(root_); }

StringSet empty() noexcept { return {}; }

// Compares root addresses and reads no keys: a fresh copy is identical to its source.
bool identical(const StringSet& a, const StringSet& b) noexcept { return Access::root(a) == Access::root(b); }

}  // namespace stringset
