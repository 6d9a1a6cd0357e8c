// A stack kept inline for the usual depths and spilled to the heap beyond. Internal.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace stringset::detail {

/// A stack of up to `N` elements held inline, growing on the heap by doubling past that. The
/// elements are plain data, moved by memcpy when the stack grows. push is amortised O(1) and throws
/// std::bad_alloc when growing fails, leaving the stack as it was; everything else is O(1) and
/// never throws.
template <typename T, std::size_t N>
class InlineStack {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                "InlineStack moves its elements by memcpy");
  static_assert(N > 0);

 public:
  InlineStack() = default;
  InlineStack(const InlineStack&) = delete;
  InlineStack& operator=(const InlineStack&) = delete;
  ~InlineStack() {
    if (data_ != inline_) delete[] data_;
  }

  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  /// Adds `value` on top (taken by value, so it may be an element of this stack).
  void push(T value) {
    if (size_ == cap_) grow();
    data_[size_++] = value;
  }
  /// Drops the top element; the stack must not be empty.
  void pop() noexcept { --size_; }
  /// Keeps the first `n` elements (all of them when there are fewer).
  void truncate(std::size_t n) noexcept { size_ = n < size_ ? n : size_; }
  /// The top element; the stack must not be empty.
  T& top() noexcept { return data_[size_ - 1]; }
  [[nodiscard]] const T& top() const noexcept { return data_[size_ - 1]; }
  /// Element `i`, counted from the bottom; `i` must be below size().
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  // Doubles the room. The new block is taken before anything changes.
  void grow() {
    T* bigger = new T[cap_ * 2];
    std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
    if (data_ != inline_) delete[] data_;
    data_ = bigger;
    cap_ *= 2;
  }

  T inline_[N];
  T* data_ = inline_;
  std::size_t size_ = 0;
  std::size_t cap_ = N;
};

}  // namespace stringset::detail
