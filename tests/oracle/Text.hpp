// Keys as text for messages and shape dumps: dump's quoting, and a listing in brackets.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace stringset::oracle {

/// Appends `s` in double quotes as dump writes it: bytes 0x20..0x7E as they are, `"` and `\` after a
/// backslash, every other byte as \xHH (lower-case hex). `Out` is a std::string or any type that takes
/// `+= char` and `+= std::string_view` the same way.
template <typename Out>
void appendEscaped(Out& out, std::string_view s) {
  out += '"';
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u <= 0x7e) {
      out += c;
    } else {
      constexpr std::string_view kHex = "0123456789abcdef";
      out += std::string_view("\\x");
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  out += '"';
}

/// Compares the text written to it with a given text, piece by piece, without building it.
class TextMatcher {
 public:
  /// A matcher for `text`, which must outlive it.
  explicit TextMatcher(std::string_view text) : text_(text) {}
  /// Takes the next piece.
  TextMatcher& operator+=(std::string_view piece) {
    for (const char c : piece) *this += c;
    return *this;
  }
  /// Takes the next byte.
  TextMatcher& operator+=(char c) {
    same_ = same_ && pos_ < text_.size() && text_[pos_] == c;
    ++pos_;
    return *this;
  }
  /// Whether the pieces taken make up the whole text.
  [[nodiscard]] bool matched() const { return same_ && pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool same_ = true;
};

/// `s` as appendEscaped writes it.
inline std::string escaped(std::string_view s) {
  std::string out;
  appendEscaped(out, s);
  return out;
}

/// The keys as `["a", "b"]`.
inline std::string listText(std::span<const std::string> keys) {
  std::string out = "[";
  for (const std::string& k : keys) {
    if (out.size() > 1) out += ", ";
    out += escaped(k);
  }
  return out + "]";
}

}  // namespace stringset::oracle
